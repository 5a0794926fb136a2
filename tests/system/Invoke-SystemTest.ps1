# The whole product, end to end, on one Windows machine: the test build of the
# setup program, the real installer script it carries, the registry and files it
# writes, and a CPS stand-in that finds the bridge through the COM registration
# and reads a simulated radio through it.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File Invoke-SystemTest.ps1
#       [-ComPort COM7] [-Results results.tsv] [-Direct]
#
# Runs from its bundle folder (harlune-setup-test.exe, its payload folder,
# VComESbp.dll, VComSbep.dll, gp300.exe, settings.conf, radio.json) in an
# administrator console, in Windows PowerShell 5.1 or later. It first lays out a stand-in
# Motorola world: the two stand-in libraries in %WINDIR%\SysWOW64 with their
# class registrations, and gp300.exe in the CPS folder. It refuses to run on a
# machine that has CPS, other Motorola libraries or an installation of the
# product. With -ComPort the CPS stand-in reads the radio on that port, whose far
# end must be the simulated radio (radiosim.py with radio.json); without it, the
# stand-in stops after the device's version request.
#
# -Direct is for a machine that cannot run 32-bit programs (a test host that
# runs 32-bit x86 code only under emulation): the setup program's work is done
# here as it does it (its files into a fresh temporary folder, the script started
# with its command line, the exit code passed on), the CPS stand-in's part is
# reduced to the 32-bit registrations it would find, and the interactive run
# answers the script's result box only.
#
# One line per scenario on standard output and one row per scenario in the
# results file (scenario, title, result, seconds). Exit code 0 when every
# scenario passed, 1 otherwise.
param(
    [string]$ComPort = '',
    [string]$Results = (Join-Path $PSScriptRoot 'results.tsv'),
    [switch]$Direct
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# ---- the machine as the product sees it ---------------------------------------

function Read-Settings([string]$Path) {
    $settings = @{}
    foreach ($line in [System.IO.File]::ReadAllLines($Path)) {
        if ($line -match '^([A-Z0-9_]+)=(.*)$') { $settings[$Matches[1]] = $Matches[2] }
    }
    return $settings
}

$Bundle = $PSScriptRoot
$Settings = Read-Settings (Join-Path $Bundle 'settings.conf')
$Setup = Join-Path $Bundle 'harlune-setup-test.exe'
$PayloadFolder = Join-Path $Bundle 'payload'
$Title = $Settings['PRODUCT_TITLE']
$Version = $Settings['PRODUCT_VERSION']
$Classes = @(
    @{ File = 'VComESbp.dll'; Label = 'ESBEP'; CLSID = '{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}' },
    @{ File = 'VComSbep.dll'; Label = 'SBEP'; CLSID = '{CD8D04DC-E675-11D0-8013-0060B03C8AFF}' }
)
$InstallRoot = Join-Path ${env:ProgramFiles(x86)} 'Morvask\Harlune Bridge'
$DataRoot = Join-Path $env:ProgramData 'Morvask\Harlune Bridge'
$Manifest = Join-Path $DataRoot 'installation.json'
$InstallLog = Join-Path $DataRoot 'installation.log'
$CpsFolder = Join-Path ${env:ProgramFiles(x86)} 'Motorola\Professional GP300 GM300 CPS\R03.11.16_EN'
$Gp300 = Join-Path $CpsFolder 'gp300.exe'
$UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune'
$BridgeLog = Join-Path $env:LOCALAPPDATA 'Morvask\Harlune Bridge\bridge.log'
$ConsolePowerShell = Join-Path $env:windir 'System32\WindowsPowerShell\v1.0\powershell.exe'

function Get-OriginalPath($Class) { return Join-Path $env:windir ('SysWOW64\' + $Class.File) }
function Get-OwnCopyPath($Class) { return Join-Path $InstallRoot $Class.File }
function Get-FileDigest([string]$Path) { return (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash }

# The class registration as a 32-bit program such as CPS reads it.
function Get-Registration($Class) {
    $view = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry32)
    $key = $view.OpenSubKey('SOFTWARE\Classes\CLSID\' + $Class.CLSID + '\InprocServer32')
    if ($null -eq $key) { return '(no key)' }
    try { return [string]$key.GetValue('') } finally { $key.Close(); $view.Close() }
}

# As a Motorola installer or a CPS repair writes it: the 32-bit class registrations.
function Set-Registration($Class, [string]$Value) {
    $path = 'HKLM:\SOFTWARE\Classes\WOW6432Node\CLSID\' + $Class.CLSID + '\InprocServer32'
    if (-not (Test-Path -LiteralPath $path)) { $null = New-Item -Path $path -Force }
    Set-Item -LiteralPath $path -Value $Value
}

# The uninstall entry as Windows Settings reads it; null when there is none.
function Get-UninstallEntry {
    $view = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
    $key = $view.OpenSubKey($UninstallKey)
    if ($null -eq $key) { $view.Close(); return $null }
    $entry = @{}
    foreach ($name in $key.GetValueNames()) { $entry[$name] = $key.GetValue($name) }
    $key.Close(); $view.Close()
    return $entry
}

function Get-FolderDigests([string]$Folder) {
    $lines = @()
    foreach ($item in @(Get-ChildItem -LiteralPath $Folder -Force -ErrorAction SilentlyContinue | Sort-Object Name)) {
        if ($item.PSIsContainer) { $lines += $item.Name + '\' } else { $lines += $item.Name + ' ' + (Get-FileDigest $item.FullName) }
    }
    return $lines -join '; '
}

function Get-LogLines {
    if (-not (Test-Path -LiteralPath $InstallLog)) { return @() }
    return @([System.IO.File]::ReadAllLines($InstallLog))
}

# Everything the product may change, in one comparable record.
function Get-MachineState {
    $state = [ordered]@{}
    foreach ($class in $Classes) { $state['Registration ' + $class.Label] = Get-Registration $class }
    $state['CPS folder'] = Get-FolderDigests $CpsFolder
    $state['Install folder'] = Get-FolderDigests $InstallRoot
    $entry = Get-UninstallEntry
    if ($null -eq $entry) { $state['Uninstall entry'] = '(none)' } else { $state['Uninstall entry'] = $entry['UninstallString'] }
    $state['Manifest'] = Test-Path -LiteralPath $Manifest
    $state['Archived manifests'] = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -Force -ErrorAction SilentlyContinue).Count
    $state['Log lines'] = @(Get-LogLines).Count
    return $state
}

# ---- assertions -----------------------------------------------------------------

function Assert-Equal($Actual, $Expected, [string]$What) {
    if ([string]$Actual -cne [string]$Expected) { throw ($What + ": expected '" + $Expected + "', found '" + $Actual + "'") }
}

function Assert-True([bool]$Condition, [string]$What) {
    if (-not $Condition) { throw $What }
}

# The parts of two machine states named, equal field by field.
function Assert-SameState($Before, $After, [string[]]$Fields) {
    foreach ($field in $Fields) { Assert-Equal $After[$field] $Before[$field] $field }
}

# ---- programs ---------------------------------------------------------------------

# Runs a program to its end; its exit code and standard output. The output goes
# through a file, not a pipe: a process that the program starts on its way (a
# desktop or console host) may inherit it and hold a pipe open after the end.
function Invoke-Program([string]$Path, [string]$Arguments) {
    $outputFile = [System.IO.Path]::GetTempFileName()
    try {
        $parameters = @{ FilePath = $Path; RedirectStandardOutput = $outputFile; PassThru = $true; NoNewWindow = $true; WorkingDirectory = $Bundle }
        if ($Arguments) { $parameters['ArgumentList'] = $Arguments }
        $process = Start-Process @parameters
        $null = $process.Handle
        $process.WaitForExit()
        $stream = New-Object System.IO.FileStream($outputFile, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::ReadWrite)
        $reader = New-Object System.IO.StreamReader($stream)
        $output = $reader.ReadToEnd()
        $reader.Dispose()
        return New-Object PSObject -Property @{ ExitCode = $process.ExitCode; Output = $output }
    } finally {
        Remove-Item -LiteralPath $outputFile -Force -ErrorAction SilentlyContinue
    }
}

function Start-Program([string]$Path, [string]$Arguments, [string]$Folder = $Bundle, [switch]$NoWindow) {
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Path
    $info.Arguments = $Arguments
    $info.UseShellExecute = $false
    $info.CreateNoWindow = [bool]$NoWindow
    $info.WorkingDirectory = $Folder
    return [System.Diagnostics.Process]::Start($info)
}

function Invoke-Setup([string]$Arguments) {
    return Wait-Setup (Start-Setup $Arguments)
}

# The setup's exit code once it has ended; the temporary folder of a run done
# here is removed as the setup removes its own.
function Wait-Setup($Process) {
    $Process.WaitForExit()
    $code = $Process.ExitCode
    if ($Process.PSObject.Properties['SetupFolder']) { Remove-Item -LiteralPath $Process.SetupFolder -Recurse -Force }
    return $code
}

function Start-Setup([string]$Arguments) {
    if ($Direct) { return Start-SetupWork $Arguments }
    return Start-Program $Setup $Arguments
}

# What the setup program does once it has its rights and its confirmation: its
# three files and its own copy into a fresh temporary folder, the installer
# script started there with the setup's command line. The folder is removed by
# Wait-Setup.
function Start-SetupWork([string]$Arguments) {
    $mode = 'Install'
    if ($Arguments -clike '*/check*') { $mode = 'Check' }
    if ($Arguments -clike '*/uninstall*') { $mode = 'Uninstall' }
    $quiet = ''
    if ($Arguments -clike '*/quiet*') { $quiet = '-Quiet' }
    $folder = Join-Path ([System.IO.Path]::GetTempPath()) ('MHT' + [Guid]::NewGuid().ToString('N').Substring(0, 8) + '.tmp')
    $null = New-Item -ItemType Directory -Path $folder
    foreach ($name in @('install.ps1', 'HARLUNE.dll', 'Documentation.html')) {
        Copy-Item -LiteralPath (Join-Path $PayloadFolder $name) -Destination (Join-Path $folder $name)
    }
    Copy-Item -LiteralPath $Setup -Destination (Join-Path $folder 'setup.exe')
    $command = '-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File "' + (Join-Path $folder 'install.ps1') + '" -Mode ' + $mode + ' ' + $quiet
    $process = Start-Program $ConsolePowerShell $command $folder -NoWindow
    $process | Add-Member -NotePropertyName SetupFolder -NotePropertyValue $folder
    return $process
}

# The CPS stand-in: the server it found for each class, its result word and, for
# a radio read, the replies of the blocks it read.
function Invoke-Cps {
    $run = Invoke-Program $Gp300 $ComPort
    $report = @{ ExitCode = $run.ExitCode; Output = $run.Output; Servers = @{}; Blocks = @(); Versions = @{} }
    foreach ($line in ($run.Output -split "`r?`n")) {
        if ($line -match '^server (\S+) (.+)$') { $report.Servers[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^version (\S+) ([0-9a-f]{8})$') { $report.Versions[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^block \d+ reply=([0-9a-f]+)$') { $report.Blocks += $Matches[1] }
        elseif ($line -match '^result (\S+)$') { $report.Result = $Matches[1] }
    }
    return $report
}

# The stand-in before installation: it finds the Motorola originals and stops at
# the device open, as CPS does on ARM64 without the x64 driver.
function Assert-CpsWithoutBridge {
    if ($Direct) {
        foreach ($class in $Classes) { Assert-Equal (Get-Registration $class) (Get-OriginalPath $class) ($class.Label + ' registration') }
        return
    }
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'device-open-failed' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 2 'CPS stand-in exit code'
    foreach ($class in $Classes) { Assert-Equal $cps.Servers[$class.Label] (Get-OriginalPath $class) ($class.Label + ' server') }
}

# The stand-in with the bridge installed: both classes on the private copies, the
# interface version from the bridge, and the radio read when a port is named.
function Assert-CpsThroughBridge {
    if ($Direct) {
        foreach ($class in $Classes) { Assert-Equal (Get-Registration $class) (Get-OwnCopyPath $class) ($class.Label + ' registration') }
        Assert-True (Test-Path -LiteralPath (Join-Path $InstallRoot 'HARLUNE.dll')) 'no HARLUNE.dll beside the private copies'
        return
    }
    $logBefore = 0
    if (Test-Path -LiteralPath $BridgeLog) { $logBefore = (Get-Item -LiteralPath $BridgeLog).Length }
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'ok' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 0 'CPS stand-in exit code'
    foreach ($class in $Classes) {
        Assert-Equal $cps.Servers[$class.Label] (Get-OwnCopyPath $class) ($class.Label + ' server')
        Assert-Equal $cps.Versions[$class.Label] '00020200' ($class.Label + ' interface version')
    }
    if ($ComPort) {
        Assert-Equal ($cps.Blocks -join ' ') (@($RadioReply, $RadioReply, $RadioReply) -join ' ') 'blocks read from the radio'
    }
    Assert-True (Test-Path -LiteralPath $BridgeLog) ('no communication log at ' + $BridgeLog)
    Assert-True ((Get-Item -LiteralPath $BridgeLog).Length -gt $logBefore) 'the communication log did not grow'
}

# ---- the installed product as the records show it ------------------------------------

function Assert-Installed {
    foreach ($class in $Classes) { Assert-Equal (Get-Registration $class) (Get-OwnCopyPath $class) ($class.Label + ' registration') }
    $payloadHash = Get-FileDigest (Join-Path $InstallRoot 'HARLUNE.dll')
    Assert-Equal (Get-FileDigest (Join-Path $CpsFolder 'HARLUNE.dll')) $payloadHash 'HARLUNE.dll in the CPS folder'
    foreach ($name in @('VComESbp.dll', 'VComSbep.dll', 'install.ps1', 'Documentation.html', 'Setup.exe')) {
        Assert-True (Test-Path -LiteralPath (Join-Path $InstallRoot $name)) ($name + ' missing from the install folder')
    }
    $record = [System.IO.File]::ReadAllText($Manifest) | ConvertFrom-Json
    Assert-Equal $record.Version $Version 'manifest version'
    Assert-Equal $record.BridgeHash $payloadHash 'manifest bridge digest'
    Assert-Equal @($record.Registrations).Count 2 'manifest registrations'
    Assert-Equal @($record.CpsFiles)[0].Path (Join-Path $CpsFolder 'HARLUNE.dll') 'manifest CPS file'
    $entry = Get-UninstallEntry
    Assert-True ($null -ne $entry) 'no uninstall entry'
    Assert-Equal $entry['DisplayName'] $Title 'uninstall entry name'
    Assert-Equal $entry['DisplayVersion'] $Version 'uninstall entry version'
    Assert-Equal $entry['UninstallString'] ('"' + (Join-Path $InstallRoot 'Setup.exe') + '" /uninstall') 'uninstall command'
    $installedLines = @(Get-LogLines | Where-Object { $_ -like ('Installed ' + $Version + ' at *; bridge SHA256=' + $payloadHash) })
    Assert-True ($installedLines.Count -ge 1) 'no installation line in installation.log'
}

# The installed script in Check mode, run from a console as an administrator would.
function Assert-ConsoleCheck([string]$Status, [int]$ExitCode) {
    $script = Join-Path $InstallRoot 'install.ps1'
    $run = Invoke-Program $ConsolePowerShell ('-NoProfile -ExecutionPolicy Bypass -File "' + $script + '" -Mode Check')
    Assert-Equal $run.ExitCode $ExitCode 'Check exit code'
    $report = $run.Output | ConvertFrom-Json
    Assert-Equal $report.Status $Status ('Check status (' + $run.Output + ')')
    Assert-Equal $report.Mutations $false 'Check mutations'
    Assert-Equal $report.Architecture 'ARM64' 'Check architecture'
}

# ---- message boxes ----------------------------------------------------------------------

# Reads and answers another program's message box through the window functions,
# as a person at the screen sees and presses it.
Add-Type -TypeDefinition @'
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

public static class HarluneBoxes
{
    delegate bool EnumProc(IntPtr window, IntPtr parameter);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern IntPtr FindWindowW(string className, string caption);
    [DllImport("user32.dll")] static extern bool IsWindowVisible(IntPtr window);
    [DllImport("user32.dll")] static extern bool EnumChildWindows(IntPtr window, EnumProc callback, IntPtr parameter);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern int GetClassNameW(IntPtr window, StringBuilder text, int size);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern int GetWindowTextW(IntPtr window, StringBuilder text, int size);
    [DllImport("user32.dll")] static extern int GetWindowTextLengthW(IntPtr window);
    [DllImport("user32.dll")] static extern int GetDlgCtrlID(IntPtr window);
    [DllImport("user32.dll")] static extern int GetWindowLongW(IntPtr window, int index);
    [DllImport("user32.dll")] static extern IntPtr GetDlgItem(IntPtr window, int id);
    [DllImport("user32.dll")] static extern IntPtr SendMessageW(IntPtr window, uint message, IntPtr w, IntPtr l);
    [DllImport("user32.dll")] static extern bool EnumWindows(EnumProc callback, IntPtr parameter);

    public static IntPtr Wait(string caption, int seconds)
    {
        for (int tries = 0; tries < seconds * 10; tries++) {
            IntPtr box = FindWindowW("#32770", caption);
            if (box != IntPtr.Zero && IsWindowVisible(box)) return box;
            System.Threading.Thread.Sleep(100);
        }
        return IntPtr.Zero;
    }

    // The captions of the boxes on the screen, for a failure's message.
    public static string[] Captions()
    {
        List<string> captions = new List<string>();
        EnumWindows(delegate(IntPtr window, IntPtr unused) {
            StringBuilder className = new StringBuilder(64);
            GetClassNameW(window, className, 64);
            if (className.ToString() == "#32770") captions.Add("'" + Text(window) + "'");
            return true;
        }, IntPtr.Zero);
        return captions.ToArray();
    }

    static string Text(IntPtr window)
    {
        StringBuilder text = new StringBuilder(GetWindowTextLengthW(window) + 1);
        GetWindowTextW(window, text, text.Capacity);
        return text.ToString();
    }

    // One line per item: "text=...", "icon", "button=<id> <label>".
    public static string[] Read(IntPtr box)
    {
        List<string> lines = new List<string>();
        EnumChildWindows(box, delegate(IntPtr child, IntPtr unused) {
            StringBuilder className = new StringBuilder(64);
            GetClassNameW(child, className, 64);
            int style = GetWindowLongW(child, -16);
            string text = Text(child);
            if (string.Equals(className.ToString(), "Static", StringComparison.OrdinalIgnoreCase)) {
                if ((style & 0x1F) == 0x03) lines.Add("icon");
                else if (text.Length > 0) lines.Add("text=" + text);
            } else if (string.Equals(className.ToString(), "Button", StringComparison.OrdinalIgnoreCase)) {
                lines.Add("button=" + GetDlgCtrlID(child) + " " + text.Replace("&", ""));
            }
            return true;
        }, IntPtr.Zero);
        return lines.ToArray();
    }

    public static bool Press(IntPtr box, int id)
    {
        IntPtr button = GetDlgItem(box, id);
        if (button == IntPtr.Zero) return false;
        SendMessageW(button, 0x00F5, IntPtr.Zero, IntPtr.Zero);
        return true;
    }
}
'@

# The box with this caption as a person sees it: its text, icon and buttons.
function Read-Box([string]$Caption) {
    $window = [HarluneBoxes]::Wait($Caption, 90)
    if ($window -eq [IntPtr]::Zero) { throw ('no box captioned ' + $Caption + '; boxes: ' + ([HarluneBoxes]::Captions() -join ', ')) }
    $box = @{ Window = $window; Text = ''; Icon = $false; Buttons = @{} }
    foreach ($line in [HarluneBoxes]::Read($window)) {
        if ($line -like 'text=*') { $box.Text = $line.Substring(5) }
        elseif ($line -eq 'icon') { $box.Icon = $true }
        elseif ($line -match '^button=(\d+) (.*)$') { $box.Buttons[$Matches[2]] = [int]$Matches[1] }
    }
    return $box
}

function Push-BoxButton([string]$Caption, $Box, [string]$Label) {
    Assert-True ($Box.Buttons.ContainsKey($Label)) ('no ' + $Label + ' button on the box ' + $Caption)
    Assert-True ([HarluneBoxes]::Press($Box.Window, $Box.Buttons[$Label])) ('pressing ' + $Label)
}

# ---- scenarios --------------------------------------------------------------------------

$script:Rows = New-Object System.Collections.ArrayList
$script:Failed = 0

function Invoke-Scenario([int]$Number, [string]$Name, [scriptblock]$Body) {
    if ($Direct) { $Name += ' [run direct: no 32-bit programs on this host]' }
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $result = 'passed'
    $detail = ''
    try { & $Body } catch { $result = 'failed'; $detail = $_.Exception.Message; $script:Failed++ }
    $seconds = [Math]::Round($watch.Elapsed.TotalSeconds, 1).ToString([System.Globalization.CultureInfo]::InvariantCulture)
    $null = $script:Rows.Add(($Number, $Name, $result, $seconds) -join "`t")
    $line = 'scenario ' + $Number + ' ' + $result + ' in ' + $seconds + ' s: ' + $Name
    if ($detail) { $line += "`n    " + $detail }
    Write-Output $line
}

function Test-CleanMachine {
    foreach ($class in $Classes) {
        $original = Get-OriginalPath $class
        if ((Test-Path -LiteralPath $original) -and (Get-FileDigest $original) -ne (Get-FileDigest (Join-Path $Bundle $class.File))) {
            throw ('This machine has its own ' + $original + '. Run the system test only on a disposable machine without CPS.')
        }
    }
    if ((Test-Path -LiteralPath $Gp300) -and (Get-FileDigest $Gp300) -ne (Get-FileDigest (Join-Path $Bundle 'gp300.exe'))) {
        throw ('This machine has CPS in ' + $CpsFolder + '. Run the system test only on a disposable machine without CPS.')
    }
    if (Test-Path -LiteralPath $Manifest) {
        throw ('The product is installed on this machine (' + $Manifest + '). Uninstall it first.')
    }
}

# The Motorola side as its installer leaves it: the libraries, their 32-bit class
# registrations on them, and CPS in its folder.
function Initialize-MotorolaWorld {
    foreach ($class in $Classes) {
        Copy-Item -LiteralPath (Join-Path $Bundle $class.File) -Destination (Get-OriginalPath $class) -Force
        Set-Registration $class (Get-OriginalPath $class)
    }
    $null = New-Item -ItemType Directory -Path $CpsFolder -Force
    Copy-Item -LiteralPath (Join-Path $Bundle 'gp300.exe') -Destination $Gp300 -Force
    $foreign = Join-Path $CpsFolder 'HARLUNE.dll'
    if (Test-Path -LiteralPath $foreign) { Remove-Item -LiteralPath $foreign -Force }
}

$RadioReply = ''
if ($ComPort) {
    $radio = [System.IO.File]::ReadAllText((Join-Path $Bundle 'radio.json')) | ConvertFrom-Json
    $RadioReply = $radio.default.reply.Replace(' ', '').ToLowerInvariant()
}

Test-CleanMachine
Initialize-MotorolaWorld
$Pristine = Get-MachineState
$Everything = @('Registration ESBEP', 'Registration SBEP', 'CPS folder', 'Uninstall entry', 'Manifest')

Invoke-Scenario 1 'Before installation the CPS stand-in fails at the device open' {
    Assert-CpsWithoutBridge
}

Invoke-Scenario 2 'setup /quiet installs; the CPS stand-in reads the radio through the bridge' {
    Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code'
    Assert-Installed
    Assert-CpsThroughBridge
}

Invoke-Scenario 3 'setup /check /quiet gives 0; Check from a console reports InstalledHealthy' {
    $before = Get-MachineState
    Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code'
    Assert-ConsoleCheck 'InstalledHealthy' 0
    Assert-SameState $before (Get-MachineState) ($Everything + @('Install folder', 'Log lines'))
}

Invoke-Scenario 4 'A registration set back by a CPS repair: check gives 2, setup repairs it' {
    Set-Registration $Classes[1] (Get-OriginalPath $Classes[1])
    Assert-Equal (Invoke-Setup '/check /quiet') 2 'setup /check /quiet exit code before the repair'
    Assert-ConsoleCheck 'RepairNeeded' 2
    $logLines = @(Get-LogLines).Count
    Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code (repair)'
    Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code after the repair'
    Assert-ConsoleCheck 'InstalledHealthy' 0
    Assert-Installed
    Assert-Equal @(Get-LogLines).Count $logLines 'installation.log lines after a repair'
    Assert-CpsThroughBridge
}

Invoke-Scenario 5 'Uninstall as Windows Settings starts it; a reinstall afterwards' {
    $entry = Get-UninstallEntry
    Assert-True ($null -ne $entry) 'no uninstall entry'
    Assert-True ($entry['UninstallString'] -match '^"([^"]+)"\s*(.*)$') ('unexpected uninstall command ' + $entry['UninstallString'])
    $program = $Matches[1]
    $arguments = $Matches[2] + ' /quiet'
    $archives = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -Force).Count
    Assert-Equal $program (Join-Path $InstallRoot 'Setup.exe') 'uninstall program'
    Assert-Equal (Get-FileDigest $program) (Get-FileDigest $Setup) 'installed Setup.exe'
    if ($Direct) { $process = Start-SetupWork $arguments } else { $process = Start-Program $program $arguments }
    Assert-Equal (Wait-Setup $process) 0 'uninstall exit code'
    Assert-SameState $Pristine (Get-MachineState) $Everything
    Assert-Equal @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -Force).Count ($archives + 1) 'archived manifests'
    Assert-CpsWithoutBridge
    Assert-Equal (Invoke-Setup '/quiet') 0 'reinstall exit code'
    Assert-Installed
    Assert-CpsThroughBridge
}

Invoke-Scenario 6 'Interactive: the confirmation and the result box, read and answered' {
    $confirmCaption = $Title + ' ' + $Version
    $credit = @(('Made by ' + $Settings['MAKER_NAME']), $Settings['AUTHOR_CREDIT'], $Settings['CONTACT_EMAIL'], $Settings['WEBSITE']) -join "`n"
    $confirmText = "Install the CPS communication bridge for Windows ARM?`n`nClose CPS before continuing. The installer will back up the previous configuration. It does not change radio settings or the USB driver.`n`n" + $credit
    $resultText = "The module has been verified. CPS registration is correct; it was repaired automatically if necessary.`r`n`r`n" +
        'Made by ' + $Settings['MAKER_NAME'] + ' - ' + $Settings['AUTHOR_CREDIT'] + "`r`nEmail: " + $Settings['CONTACT_EMAIL'] + "`r`nWebsite: " + $Settings['WEBSITE']
    $process = Start-Setup ''
    try {
        if (-not $Direct) {
            $box = Read-Box $confirmCaption
            Assert-Equal $box.Text $confirmText 'confirmation text'
            Assert-True $box.Icon 'confirmation without an icon'
            Assert-Equal (($box.Buttons.Keys | Sort-Object) -join ',') 'No,Yes' 'confirmation buttons'
            Push-BoxButton $confirmCaption $box 'Yes'
        }
        $box = Read-Box $Title
        Assert-Equal $box.Text $resultText 'result text'
        Assert-True $box.Icon 'result box without an icon'
        Assert-Equal (($box.Buttons.Keys | Sort-Object) -join ',') 'OK' 'result box buttons'
        Push-BoxButton $Title $box 'OK'
        Assert-True ($process.WaitForExit(120000)) 'setup did not end after its boxes were answered'
    } finally {
        if (-not $process.HasExited) { $process.Kill() }
    }
    Assert-Equal (Wait-Setup $process) 0 'interactive setup exit code'
    Assert-Installed
}

Invoke-Scenario 7 'A CPS-folder HARLUNE.dll held by another program: exit 1, the machine as before' {
    Assert-Equal (Invoke-Setup '/uninstall /quiet') 0 'uninstall exit code'
    $foreign = Join-Path $CpsFolder 'HARLUNE.dll'
    [System.IO.File]::WriteAllText($foreign, 'an earlier bridge build that another program has loaded')
    $before = Get-MachineState
    $errors = @(Get-LogLines | Where-Object { $_ -like 'ERROR *' }).Count
    # Open for reading and shared for reading only, as a loaded library is: it can
    # be backed up but not replaced.
    $holder = [System.IO.File]::Open($foreign, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read)
    try {
        Assert-Equal (Invoke-Setup '/quiet') 1 'setup /quiet exit code'
    } finally {
        $holder.Dispose()
    }
    Assert-SameState $before (Get-MachineState) ($Everything + @('Install folder', 'Archived manifests'))
    $newLines = @(Get-LogLines | Select-Object -Skip $before['Log lines'])
    Assert-Equal $newLines.Count 1 'new installation.log lines'
    Assert-True ($newLines[0] -like 'ERROR *') ('the new log line is not an ERROR line: ' + $newLines[0])
    Write-Output ('    installation.log: ' + $newLines[0])
    Assert-Equal (@(Get-LogLines | Where-Object { $_ -like 'ERROR *' }).Count) ($errors + 1) 'ERROR lines'
    Remove-Item -LiteralPath $foreign -Force
    Assert-CpsWithoutBridge
}

$header = "scenario`ttitle`tresult`tseconds"
[System.IO.File]::WriteAllLines($Results, [string[]](@($header) + @($script:Rows)))
if ($script:Failed -gt 0) { exit 1 }
exit 0
