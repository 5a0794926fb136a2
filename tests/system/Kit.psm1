# The Windows kit's shared routines, for a real machine and for the system test's
# prefix: what the product writes and where (Product.psd1); the machine as the
# product sees it; programs started and waited for, with the window helpers of
# Kit.cs; checks on the installed product; and the inventory of everything a run
# may touch, with the give-back. The kit driver (Invoke-SystemTest.ps1) and the
# real cuts' helper (Invoke-CutSystemTest.ps1) import it from the kit folder,
# where Kit.cs, Product.psd1, settings.conf and the rest of the bundle lie beside
# it. Valid Windows PowerShell 5.1: the kit runs there on real machines.

# The callers' preferences do not reach a module's functions: these are theirs.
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
$Product = Import-PowerShellDataFile (Join-Path $Bundle 'Product.psd1')
# The kit's own files beside the driver, for the digest of the driver that ran.
$KitFiles = @($PSCommandPath, (Join-Path $Bundle 'Kit.cs'), (Join-Path $Bundle 'Product.psd1'))
$Settings = Read-Settings (Join-Path $Bundle 'settings.conf')
$Setup = Join-Path $Bundle 'harlune-setup-test.exe'
$PayloadFolder = Join-Path $Bundle 'payload'
$PayloadNames = $Product.Payload
$Title = $Settings['PRODUCT_TITLE']
$Version = $Settings['PRODUCT_VERSION']
$Classes = $Product.Classes
# Registry paths below HKLM in its 64-bit view.
$UninstallKey = $Product.UninstallKey

$CpsFolder = Join-Path ${env:ProgramFiles(x86)} $Product.CpsFolder
$CpsParent = Split-Path -Parent $CpsFolder
$MotorolaRoot = Split-Path -Parent $CpsParent
$Gp300 = Join-Path $CpsFolder 'gp300.exe'
$CpsBridge = Join-Path $CpsFolder $Product.Bridge
$InstallRoot = Join-Path ${env:ProgramFiles(x86)} $Product.InstallFolder
$MakerProgramRoot = Split-Path -Parent $InstallRoot
$DataRoot = Join-Path $env:ProgramData $Product.DataFolder
$MakerDataRoot = Split-Path -Parent $DataRoot
$Manifest = Join-Path $DataRoot $Product.Manifest
$InstallLog = Join-Path $DataRoot $Product.InstallLog
$BridgeLogFolder = Join-Path $env:LOCALAPPDATA $Product.BridgeLogFolder
$MakerUserRoot = Split-Path -Parent $BridgeLogFolder
$BridgeLog = Join-Path $BridgeLogFolder $Product.BridgeLog
$TempFolder = [System.IO.Path]::GetTempPath()
$ConsolePowerShell = Join-Path $env:windir 'System32\WindowsPowerShell\v1.0\powershell.exe'

# The folders that a run may create, each chain from the outermost folder
# inwards. The outer folders may hold things that are not the run's; the last
# one of each chain is the run's (or the product's) alone.
$FolderChains = @(
    @($MotorolaRoot, $CpsParent, $CpsFolder),
    @($MakerProgramRoot, $InstallRoot),
    @($MakerDataRoot, $DataRoot),
    @($MakerUserRoot, $BridgeLogFolder)
)

# Time limits in seconds; a run's WaitSeconds replaces all of them.
$Limits = @{ Setup = 300; Box = 120; Cps = 180; Console = 180; Exit = 20 }
$script:WaitSeconds = 0
# The port of the simulated radio ('' for none) and the reply it gives to each block.
$script:ComPort = ''
$script:RadioReply = ''

# A run's settings: WaitSeconds above 0 sets every time limit to that many
# seconds; with a ComPort the CPS stand-in must read the simulated radio there.
function Initialize-Kit([int]$WaitSeconds = 0, [string]$ComPort = '') {
    $script:WaitSeconds = $WaitSeconds
    $script:ComPort = $ComPort
    $script:RadioReply = ''
    if ($ComPort) {
        $radio = [System.IO.File]::ReadAllText((Join-Path $Bundle 'radio.json')) | ConvertFrom-Json
        $script:RadioReply = $radio.default.reply.Replace(' ', '').ToLowerInvariant()
    }
}

function Get-Limit([string]$Kind) {
    if ($script:WaitSeconds -gt 0) { return $script:WaitSeconds }
    return $Limits[$Kind]
}


function Say([string]$Text) {
    [Console]::Out.WriteLine($Text)
    [Console]::Out.Flush()
}

function Get-OriginalPath($Class) { return Join-Path $env:windir ('SysWOW64\' + $Class.File) }
function Get-OwnCopyPath($Class) { return Join-Path $InstallRoot $Class.File }
function Get-ClassKey($Class) { return $Product.ClassRoot + '\' + $Class.CLSID }
function Get-FileDigest([string]$Path) { return (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash }

function Get-BytesDigest([byte[]]$Bytes) {
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { return [System.BitConverter]::ToString($sha.ComputeHash($Bytes)).Replace('-', '') } finally { $sha.Dispose() }
}

function Get-PayloadDigest([string]$Name) { return Get-FileDigest (Join-Path $PayloadFolder $Name) }

# One digest for a list of files: SHA-256 of the UTF-8 text that names each file
# with its digest, "<name> <digest>" and a line feed per file, in the list's
# order (build/system_results.py reads it so).
function Get-FilesDigest([string[]]$Paths) {
    $text = -join @(foreach ($path in $Paths) { [System.IO.Path]::GetFileName($path) + ' ' + (Get-FileDigest $path) + "`n" })
    return Get-BytesDigest ([System.Text.Encoding]::UTF8.GetBytes($text))
}

# A Motorola library as the installation's private copy must be: its one import
# of KERNEL32.dll renamed to HARLUNE.dll, nothing else changed.
function Get-PatchedDigest([string]$Path) {
    $bytes = [System.IO.File]::ReadAllBytes($Path)
    $latin = [System.Text.Encoding]::GetEncoding(28591)
    $text = $latin.GetString($bytes)
    $searched = 'KERNEL32.dll' + [char]0
    $first = $text.IndexOf($searched, [System.StringComparison]::Ordinal)
    if ($first -lt 0 -or $text.IndexOf($searched, $first + 1, [System.StringComparison]::Ordinal) -ge 0) {
        throw ('the import name KERNEL32.dll is not in ' + $Path + ' exactly once')
    }
    $written = $latin.GetBytes('HARLUNE.dll' + [char]0 + [char]0)
    [System.Array]::Copy($written, 0, $bytes, $first, $written.Length)
    return Get-BytesDigest $bytes
}

function Open-Machine64 {
    return [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
}

function Test-RegistryKey([string]$Path) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return $false }
        $key.Close()
        return $true
    } finally { $view.Close() }
}

function Get-RegistryText([string]$Path, [string]$Name) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return $null }
        try { return $key.GetValue($Name) } finally { $key.Close() }
    } finally { $view.Close() }
}

function Remove-RegistryKey([string]$Path) {
    $view = Open-Machine64
    try { $view.DeleteSubKeyTree($Path, $false) } finally { $view.Close() }
}

# The class registration as a 32-bit program such as CPS reads it.
function Get-Registration($Class) {
    $view = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry32)
    try {
        $key = $view.OpenSubKey('SOFTWARE\Classes\CLSID\' + $Class.CLSID + '\InprocServer32')
        if ($null -eq $key) { return '(no key)' }
        try { return [string]$key.GetValue('') } finally { $key.Close() }
    } finally { $view.Close() }
}

# As a Motorola installer or a CPS repair writes it: the 32-bit class registration.
function Set-Registration($Class, [string]$Value) {
    $view = Open-Machine64
    try {
        $key = $view.CreateSubKey((Get-ClassKey $Class) + '\InprocServer32')
        try { $key.SetValue('', $Value, [Microsoft.Win32.RegistryValueKind]::String) } finally { $key.Close() }
    } finally { $view.Close() }
}

# The uninstall entry as Windows Settings reads it, one "Name=Kind:Value" per
# value, sorted; '(none)' when there is no entry.
function Get-UninstallEntry {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($UninstallKey)
        if ($null -eq $key) { return '(none)' }
        try {
            $values = @(foreach ($name in $key.GetValueNames()) { $name + '=' + $key.GetValueKind($name) + ':' + $key.GetValue($name) })
        } finally { $key.Close() }
        return (@($values | Sort-Object) -join '; ')
    } finally { $view.Close() }
}

function Get-FolderDigests([string]$Folder) {
    $lines = @()
    foreach ($item in @(Get-ChildItem -LiteralPath $Folder -Force -ErrorAction SilentlyContinue | Sort-Object Name)) {
        if ($item.PSIsContainer) { $lines += $item.Name + '\' } else { $lines += $item.Name + ' ' + (Get-FileDigest $item.FullName) }
    }
    return $lines -join '; '
}

function Get-Names([string]$Folder, [string]$Filter) {
    return (@(Get-ChildItem -LiteralPath $Folder -Filter $Filter -Force -ErrorAction SilentlyContinue | ForEach-Object { $_.Name } | Sort-Object) -join ', ')
}

function Get-LogLines {
    if (-not (Test-Path -LiteralPath $InstallLog)) { return @() }
    return @([System.IO.File]::ReadAllLines($InstallLog))
}

function Get-OptionalDigest([string]$Path) {
    if (Test-Path -LiteralPath $Path -PathType Leaf) { return Get-FileDigest $Path }
    return '(none)'
}

# Everything the product may change, in one comparable record.
function Get-MachineState {
    $state = [ordered]@{}
    foreach ($class in $Classes) { $state['Registration ' + $class.Label] = Get-Registration $class }
    $state['CPS folder'] = Get-FolderDigests $CpsFolder
    $state['Install folder'] = Get-FolderDigests $InstallRoot
    $state['Uninstall entry'] = Get-UninstallEntry
    $state['Manifest'] = Get-OptionalDigest $Manifest
    $state['Data folder'] = Test-Path -LiteralPath $DataRoot
    $state['Archived manifests'] = Get-Names $DataRoot 'uninstalled-*.json'
    $state['Backup folders'] = Get-Names $DataRoot 'backup-*'
    $state['Log'] = Get-OptionalDigest $InstallLog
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

# ---- installation.log -----------------------------------------------------------

$script:LogSeen = 0

# Takes the log as read: the next Get-NewLogLines returns only the lines added after now.
function Skip-LogLines { $script:LogSeen = @(Get-LogLines).Count }

# The lines added since the last call.
function Get-NewLogLines {
    $lines = @(Get-LogLines)
    $new = @($lines | Select-Object -Skip $script:LogSeen)
    $script:LogSeen = $lines.Count
    return $new
}

# A log line with its time stamp, when it has the right form, replaced by <time>.
function ConvertTo-StampFree([string]$Line) {
    $stamp = '\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}(Z|[+-]\d\d:\d\d)'
    if ($Line -cmatch ('^Installed (\S+) at ' + $stamp + '(; .*)$')) { return 'Installed ' + $Matches[1] + ' at <time>' + $Matches[3] }
    if ($Line -cmatch ('^ERROR ' + $stamp + ' (.*)$')) { return 'ERROR <time> ' + $Matches[2] }
    return $Line
}

function Get-InstalledLine { return 'Installed ' + $Version + ' at <time>; bridge SHA256=' + (Get-PayloadDigest 'HARLUNE.dll') }

function Assert-NewLogLines([string[]]$Expected, [string]$What) {
    $new = @(foreach ($line in @(Get-NewLogLines)) { ConvertTo-StampFree $line })
    Assert-Equal ($new -join ' | ') ($Expected -join ' | ') ('installation.log lines added by ' + $What)
}


# ---- windows, boxes and processes ------------------------------------------------

# Compiles the window helpers of Kit.cs (the HarluneDesktop class). Returns ''
# when they are ready, else why they are not. Broken adds a source with a fault,
# as a machine whose Add-Type cannot compile them would see it.
function Initialize-Desktop([switch]$Broken) {
    $sources = @(Join-Path $Bundle 'Kit.cs')
    $fault = Join-Path $TempFolder 'harlune-kit-fault.cs'
    if ($Broken) {
        [System.IO.File]::WriteAllText($fault, "public static class HarluneBroken { int }`n")
        $sources += $fault
    }
    try {
        Add-Type -Path $sources
        return ''
    } catch {
        return 'the window helpers could not be compiled (Add-Type): ' + ($_.Exception.Message -replace '\s+', ' ')
    } finally {
        if ($Broken) { Remove-Item -LiteralPath $fault -Force -ErrorAction SilentlyContinue }
    }
}

# A window as a failure message names it: its title, and for a box its text.
function Format-Window($Window) {
    if ($Window.IsBox) { return "'" + $Window.Title + "': " + ([HarluneDesktop]::BoxText($Window.Handle) -replace '\s+', ' ') }
    return "'" + $Window.Title + "'"
}

function Get-WindowList {
    $named = @(foreach ($window in [HarluneDesktop]::Windows()) { if ($window.Title -or $window.IsBox) { Format-Window $window } })
    if ($named.Count -eq 0) { return '(none)' }
    return $named -join ', '
}

# The visible boxes of a program and of every program it started.
function Get-TreeBoxes([int]$ProcessId) {
    $tree = @([HarluneDesktop]::ProcessTree($ProcessId))
    return @([HarluneDesktop]::Windows() | Where-Object { $_.IsBox -and $tree -contains $_.ProcessId })
}

# The programs started and not yet waited for, each with the path it was started
# from: a process that Start-Process started does not tell it (its StartInfo is
# empty in Windows PowerShell 5.1 and throws in PowerShell 7).
$script:Running = New-Object System.Collections.ArrayList

function Add-Running($Process, [string]$Path) {
    $null = $script:Running.Add((New-Object PSObject -Property @{ Process = $Process; Path = $Path }))
}

function Remove-Running($Process) {
    foreach ($entry in @($script:Running | Where-Object { $_.Process -eq $Process })) { $script:Running.Remove($entry) }
}

function Start-Program([string]$Path, [string]$Arguments, [string]$Folder = $Bundle, [switch]$NoWindow) {
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Path
    $info.Arguments = $Arguments
    $info.UseShellExecute = $false
    $info.CreateNoWindow = [bool]$NoWindow
    $info.WorkingDirectory = $Folder
    $process = [System.Diagnostics.Process]::Start($info)
    Add-Running $process $Path
    return $process
}

# Starts a program in the bundle folder with its standard output going to a file.
# The output goes through a file, not a pipe: a process that the program starts
# on its way (a desktop or console host) may inherit it and hold a pipe open
# after the end.
function Start-CapturedProgram([string]$Path, [string]$Arguments, [string]$OutputFile) {
    $parameters = @{ FilePath = $Path; RedirectStandardOutput = $OutputFile; PassThru = $true; NoNewWindow = $true; WorkingDirectory = $Bundle }
    if ($Arguments) { $parameters['ArgumentList'] = $Arguments }
    $process = Start-Process @parameters
    $null = $process.Handle
    Add-Running $process $Path
    return $process
}

# Ends a program and every program it started; says what it did.
function Stop-ProgramTree($Process) {
    $tree = @([HarluneDesktop]::ProcessTree($Process.Id))
    [array]::Reverse($tree)
    $left = @()
    foreach ($id in $tree) {
        try {
            $running = [System.Diagnostics.Process]::GetProcessById($id)
            $running.Kill()
            if (-not $running.WaitForExit((Get-Limit 'Exit') * 1000)) { $left += $id }
        } catch {
            $null = $_
        }
    }
    Remove-Running $Process
    if ($left.Count -gt 0) { return 'could not end the programs with the ids ' + ($left -join ', ') }
    return 'ended it and the programs it started (' + ($tree.Count - 1) + ')'
}

# Ends the programs still running from a scenario that failed or was stopped;
# what it ended, for the scenario's detail.
function Stop-Running {
    $ended = @(foreach ($entry in @($script:Running)) {
            if (-not $entry.Process.HasExited) { $entry.Path + ' was still running: ' + (Stop-ProgramTree $entry.Process) }
        })
    $script:Running.Clear()
    return $ended -join '; '
}

# Waits for a program's end and returns its exit code. Unless boxes are
# expected, a box of the program or of a program it started fails the wait at
# once; at the time limit it fails naming the windows open. Either way the
# program and those it started are ended.
function Wait-Program($Process, [string]$What, [int]$Limit, [switch]$BoxesExpected) {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    while (-not $Process.HasExited) {
        if (-not $BoxesExpected) {
            $boxes = @(Get-TreeBoxes $Process.Id)
            if ($boxes.Count -gt 0) {
                $described = @(foreach ($box in $boxes) { Format-Window $box }) -join ', '
                $ended = Stop-ProgramTree $Process
                throw ($What + ': a box appeared during a run that shows none: ' + $described + '; ' + $ended)
            }
        }
        if ($watch.Elapsed.TotalSeconds -ge $Limit) {
            $windows = Get-WindowList
            $ended = Stop-ProgramTree $Process
            throw ($What + ' did not end within ' + $Limit + ' s; windows open: ' + $windows + '; ' + $ended)
        }
        # Returns at the program's end, or after a quarter second to look for boxes again.
        $null = $Process.WaitForExit(250)
    }
    $Process.WaitForExit()
    Remove-Running $Process
    return $Process.ExitCode
}

# Waits for a box with this caption from the program or one it started.
function Wait-Box($Process, [string]$Caption, [string]$What) {
    $limit = Get-Limit 'Box'
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    while ($true) {
        $found = @(Get-TreeBoxes $Process.Id | Where-Object { $_.Title -ceq $Caption })
        if ($found.Count -gt 0) { return $found[0].Handle }
        if ($Process.HasExited) {
            throw ('the program ended with exit code ' + $Process.ExitCode + " before it showed $What, captioned '" + $Caption + "'; windows open: " + (Get-WindowList))
        }
        if ($watch.Elapsed.TotalSeconds -ge $limit) {
            $windows = Get-WindowList
            $ended = Stop-ProgramTree $Process
            throw ("no $What, captioned '" + $Caption + "', within " + $limit + ' s; windows open: ' + $windows + '; ' + $ended)
        }
        # A box has no event to wait on here; the program's end has.
        $null = $Process.WaitForExit(250)
    }
}

# A box as the product asked for it: text, icon, the exact set of buttons and the
# default one, by control ID (IDOK 1, IDYES 6, IDNO 7).
function Assert-Box($Window, [string]$What, [string]$Text, [string]$Icon, [int[]]$Buttons, [int]$Default) {
    Assert-Equal ([HarluneDesktop]::BoxText($Window)) $Text ($What + ' text')
    Assert-Equal ([HarluneDesktop]::BoxIcon($Window)) $Icon ($What + ' icon')
    Assert-Equal (@([HarluneDesktop]::Buttons($Window, $false)) -join ',') ($Buttons -join ',') ($What + ' buttons (control IDs)')
    Assert-Equal (@([HarluneDesktop]::Buttons($Window, $true)) -join ',') $Default ($What + ' default button (control ID)')
}

function Push-BoxButton($Window, [string]$What, [int]$Id) {
    Assert-True ([HarluneDesktop]::Press($Window, $Id)) ('no button ' + $Id + ' to press on the ' + $What)
}

# ---- programs ---------------------------------------------------------------------

# Runs a program to its end within its limit; its exit code and standard output.
function Invoke-Program([string]$Path, [string]$Arguments, [string]$What, [string]$LimitKind) {
    $outputFile = [System.IO.Path]::GetTempFileName()
    try {
        $process = Start-CapturedProgram $Path $Arguments $outputFile
        $code = Wait-Program $process $What (Get-Limit $LimitKind)
        $stream = New-Object System.IO.FileStream($outputFile, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::ReadWrite)
        $reader = New-Object System.IO.StreamReader($stream)
        $output = $reader.ReadToEnd()
        $reader.Dispose()
        return New-Object PSObject -Property @{ ExitCode = $code; Output = $output }
    } finally {
        Remove-Item -LiteralPath $outputFile -Force -ErrorAction SilentlyContinue
    }
}

function Get-SetupFolders { return @(Get-ChildItem -LiteralPath $TempFolder -Filter 'MHT*.tmp' -Force -ErrorAction SilentlyContinue | ForEach-Object { $_.FullName }) }

# The setup removes its temporary files once the script has ended. Under wine its
# console host may still hold the emptied folder for a moment; such a folder is
# named here and removed when the machine is given back.
function Assert-SetupCleanedUp([string[]]$Before, [string]$What) {
    foreach ($folder in @(Get-SetupFolders | Where-Object { $Before -notcontains $_ })) {
        $left = @(Get-ChildItem -LiteralPath $folder -Force -Recurse -ErrorAction SilentlyContinue)
        Assert-True ($left.Count -eq 0) ($What + ' left its temporary files in ' + $folder + ': ' + (($left | ForEach-Object { $_.Name }) -join ', '))
        Say ('    note: ' + $What + ' left its emptied temporary folder ' + $folder)
    }
}

function Wait-Setup($Process, [string]$What, [string[]]$FoldersBefore) {
    $code = Wait-Program $Process $What (Get-Limit 'Setup')
    Assert-SetupCleanedUp $FoldersBefore $What
    return $code
}

# A run of a setup program with no box expected; its exit code.
function Invoke-Setup([string]$Arguments, [string]$Program = $Setup) {
    $folders = Get-SetupFolders
    $process = Start-Program $Program $Arguments
    return Wait-Setup $process ('setup ' + $Arguments) $folders
}

# The CPS stand-in's report of a run: the server it found for each class, the
# interface version each gave, its result word and, for a radio read, the
# replies of the blocks it read.
function ConvertFrom-CpsOutput([int]$ExitCode, [string]$Output) {
    $report = @{ ExitCode = $ExitCode; Output = $Output; Servers = @{}; Blocks = @(); Versions = @{} }
    foreach ($line in ($Output -split "`r?`n")) {
        if ($line -match '^server (\S+) (.+)$') { $report.Servers[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^version (\S+) ([0-9a-f]{8})$') { $report.Versions[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^block \d+ reply=([0-9a-f]+)$') { $report.Blocks += $Matches[1] }
        elseif ($line -match '^result (\S+)$') { $report.Result = $Matches[1] }
    }
    return $report
}

# The CPS stand-in run to its end within its limit, on the radio's port if the run has one.
function Invoke-Cps {
    $run = Invoke-Program $Gp300 $script:ComPort 'the CPS stand-in' 'Cps'
    return ConvertFrom-CpsOutput $run.ExitCode $run.Output
}

# The stand-in before installation: it finds the Motorola originals and stops at
# the device open, as CPS does on ARM64 without the x64 driver.
function Assert-CpsWithoutBridge {
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'device-open-failed' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 2 'CPS stand-in exit code'
    foreach ($class in $Classes) { Assert-Equal $cps.Servers[$class.Label] (Get-OriginalPath $class) ($class.Label + ' server') }
}

# The stand-in with the bridge installed: both classes on the private copies, the
# interface version from the bridge, and the radio read when a port is named.
function Assert-CpsThroughBridge {
    $logBefore = 0
    if (Test-Path -LiteralPath $BridgeLog) { $logBefore = (Get-Item -LiteralPath $BridgeLog).Length }
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'ok' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 0 'CPS stand-in exit code'
    foreach ($class in $Classes) {
        Assert-Equal $cps.Servers[$class.Label] (Get-OwnCopyPath $class) ($class.Label + ' server')
        Assert-Equal $cps.Versions[$class.Label] '00020200' ($class.Label + ' interface version')
    }
    if ($script:ComPort) {
        $reply = $script:RadioReply
        Assert-Equal ($cps.Blocks -join ' ') (@($reply, $reply, $reply) -join ' ') 'blocks read from the radio'
    }
    Assert-True (Test-Path -LiteralPath $BridgeLog) ('no communication log at ' + $BridgeLog)
    Assert-True ((Get-Item -LiteralPath $BridgeLog).Length -gt $logBefore) 'the communication log did not grow'
}

# ---- the installed product as the records show it ------------------------------------

function Assert-UninstallEntry {
    $expected = @(
        ('DisplayName=String:' + $Title),
        ('DisplayVersion=String:' + $Version),
        ('Publisher=String:' + $Settings['MAKER_NAME']),
        ('URLInfoAbout=String:' + $Settings['WEBSITE']),
        ('HelpLink=String:mailto:' + $Settings['CONTACT_EMAIL']),
        ('InstallLocation=String:' + $InstallRoot),
        ('UninstallString=String:"' + (Join-Path $InstallRoot 'Setup.exe') + '" /uninstall'),
        'NoModify=DWord:1',
        'NoRepair=DWord:1')
    Assert-Equal (Get-UninstallEntry) (@($expected | Sort-Object) -join '; ') 'uninstall entry'
}

function Assert-Manifest {
    $record = [System.IO.File]::ReadAllText($Manifest) | ConvertFrom-Json
    Assert-Equal $record.Product $Title 'manifest Product'
    Assert-Equal $record.Version $Version 'manifest Version'
    Assert-Equal $record.Brand ($Settings['MAKER_NAME'] + ' - ' + $Settings['AUTHOR_CREDIT']) 'manifest Brand'
    Assert-Equal $record.BridgeHash (Get-PayloadDigest 'HARLUNE.dll') 'manifest BridgeHash'
    $registrations = @($record.Registrations)
    Assert-Equal $registrations.Count $Classes.Count 'manifest registration records'
    for ($i = 0; $i -lt $Classes.Count; $i++) {
        $class = $Classes[$i]
        $found = $registrations[$i]
        $what = 'manifest registration record ' + ($i + 1)
        Assert-Equal $found.Key ('HKLM:\' + (Get-ClassKey $class) + '\InprocServer32') ($what + ' Key')
        Assert-Equal $found.Path (Get-OriginalPath $class) ($what + ' Path')
        Assert-Equal $found.PreviousPath (Get-OriginalPath $class) ($what + ' PreviousPath')
        Assert-Equal $found.File $class.File ($what + ' File')
    }
    Assert-True ([string]$record.BackupRoot -like (Join-Path $DataRoot 'backup-*')) ('manifest BackupRoot outside the data folder: ' + $record.BackupRoot)
    Assert-True (Test-Path -LiteralPath (Join-Path $record.BackupRoot 'before.json')) ('no before.json in ' + $record.BackupRoot)
    $cpsFiles = @($record.CpsFiles)
    Assert-Equal $cpsFiles.Count 1 'manifest CPS file records'
    Assert-Equal $cpsFiles[0].Path $CpsBridge 'manifest CPS file Path'
    Assert-Equal $cpsFiles[0].Existed $false 'manifest CPS file Existed'
    Assert-Equal $cpsFiles[0].Backup (Join-Path $record.BackupRoot 'cps-0-HARLUNE.dll') 'manifest CPS file Backup'
    $managed = @(foreach ($file in @($record.ManagedFiles)) { $file.Path + ' ' + $file.Hash }) | Sort-Object
    $present = @(foreach ($file in @(Get-ChildItem -LiteralPath $InstallRoot -File)) { $file.FullName + ' ' + (Get-FileDigest $file.FullName) }) | Sort-Object
    Assert-Equal ($managed -join '; ') ($present -join '; ') 'manifest ManagedFiles against the install folder'
}

# The installation as the records and files show it: registrations, every file
# against the payload it came from, the manifest and the uninstall entry.
function Assert-Installed {
    foreach ($class in $Classes) { Assert-Equal (Get-Registration $class) (Get-OwnCopyPath $class) ($class.Label + ' registration') }
    $expected = @('Documentation.html', 'HARLUNE.dll', 'install.ps1', 'Setup.exe', 'VComESbp.dll', 'VComSbep.dll') | Sort-Object
    Assert-Equal (Get-Names $InstallRoot '*') ($expected -join ', ') 'install folder'
    foreach ($name in $PayloadNames) {
        Assert-Equal (Get-FileDigest (Join-Path $InstallRoot $name)) (Get-PayloadDigest $name) ($name + ' in the install folder, against the payload')
    }
    Assert-Equal (Get-FileDigest $CpsBridge) (Get-PayloadDigest 'HARLUNE.dll') 'HARLUNE.dll in the CPS folder, against the payload'
    Assert-Equal (Get-FileDigest (Join-Path $InstallRoot 'Setup.exe')) (Get-FileDigest $Setup) 'Setup.exe in the install folder, against the setup program'
    foreach ($class in $Classes) {
        Assert-Equal (Get-FileDigest (Get-OwnCopyPath $class)) (Get-PatchedDigest (Join-Path $Bundle $class.File)) ('private copy ' + $class.File + ', against the patched original')
    }
    Assert-Manifest
    Assert-UninstallEntry
}

# A Check run from a console, as an administrator would run it, and its report.
function Assert-ConsoleCheck([string]$Script, [string]$Status, [int]$ExitCode) {
    $run = Invoke-Program $ConsolePowerShell ('-NoProfile -ExecutionPolicy Bypass -File "' + $Script + '" -Mode Check') 'the console Check' 'Console'
    $output = $run.Output -replace '\s+', ' '
    Assert-Equal $run.ExitCode $ExitCode ('Check exit code (' + $output + ')')
    $report = $run.Output | ConvertFrom-Json
    Assert-Equal $report.Status $Status ('Check status (' + $output + ')')
    Assert-Equal $report.Product $Title 'Check Product'
    Assert-Equal $report.Version $Version 'Check Version'
    Assert-Equal $report.Architecture 'ARM64' 'Check Architecture'
    Assert-Equal (@($report.Cps) -join '; ') $CpsFolder 'Check Cps'
    Assert-Equal $report.PayloadHash (Get-PayloadDigest 'HARLUNE.dll') 'Check PayloadHash'
    Assert-Equal $report.OriginalLibraries 'Verified' 'Check OriginalLibraries'
    Assert-Equal $report.Mutations $false 'Check Mutations'
    Assert-True ($null -ne $report.PSObject.Properties['Ports']) 'Check report without Ports'
}

# ---- the machine before and after -------------------------------------------------------

# Reasons not to run here; none on a machine that the run can give back as it was.
function Test-CleanMachine {
    $refusals = @()
    foreach ($class in $Classes) {
        $original = Get-OriginalPath $class
        if ((Test-Path -LiteralPath $original) -and (Get-FileDigest $original) -ne (Get-FileDigest (Join-Path $Bundle $class.File))) {
            $refusals += 'it has its own ' + $original
        }
        $key = (Get-ClassKey $class) + '\InprocServer32'
        if (Test-RegistryKey $key) { $refusals += 'it has a Motorola class registration, HKLM\' + $key }
    }
    if (Test-Path -LiteralPath $CpsFolder) {
        $foreign = @(Get-ChildItem -LiteralPath $CpsFolder -Force | Where-Object { $_.Name -ne 'gp300.exe' -or $_.PSIsContainer })
        if ((Test-Path -LiteralPath $Gp300 -PathType Leaf) -and (Get-FileDigest $Gp300) -ne (Get-FileDigest (Join-Path $Bundle 'gp300.exe'))) { $refusals += 'it has CPS in ' + $CpsFolder }
        elseif ($foreign.Count -gt 0) { $refusals += 'it has files in the CPS folder ' + $CpsFolder + ': ' + (($foreign | ForEach-Object { $_.Name }) -join ', ') }
    }
    if (Test-Path -LiteralPath $Manifest) { $refusals += 'the product is installed (' + $Manifest + '); uninstall it first' }
    foreach ($folder in @($InstallRoot, $DataRoot)) {
        if (Test-Path -LiteralPath $folder) { $refusals += 'an installation of the product left ' + $folder + '; remove it first' }
    }
    if (Test-RegistryKey $UninstallKey) { $refusals += 'it has the uninstall entry HKLM\' + $UninstallKey }
    return $refusals
}

function Get-AccessText([string]$Path) {
    try { return (Get-Acl -LiteralPath $Path).Sddl } catch { return 'unreadable' }
}

function Add-KeyItems($Items, [string]$Path) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return }
        try {
            $null = $Items.Add('key HKLM\' + $Path)
            foreach ($name in @($key.GetValueNames() | Sort-Object)) {
                $data = $key.GetValue($name, $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
                if ($data -is [byte[]]) { $data = [System.BitConverter]::ToString($data) }
                elseif ($data -is [string[]]) { $data = $data -join '|' }
                $null = $Items.Add('value HKLM\' + $Path + ' [' + $name + '] ' + $key.GetValueKind($name) + ' ' + $data)
            }
            $subkeys = @($key.GetSubKeyNames())
        } finally { $key.Close() }
    } finally { $view.Close() }
    foreach ($name in $subkeys) { Add-KeyItems $Items ($Path + '\' + $name) }
}

function Add-PathItems($Items, [string]$Path) {
    if (Test-Path -LiteralPath $Path -PathType Leaf) { $null = $Items.Add('file ' + $Path + ' ' + (Get-FileDigest $Path)); return }
    if (-not (Test-Path -LiteralPath $Path -PathType Container)) { return }
    $null = $Items.Add('folder ' + $Path)
    foreach ($entry in @(Get-ChildItem -LiteralPath $Path -Force | Sort-Object Name)) { Add-PathItems $Items $entry.FullName }
}

# Every registry key and value and every file and folder that the run may touch,
# one line each: the class keys, the uninstall entry, the libraries in
# SysWOW64, the folders of the chains (the outer ones with their access lists)
# and the setup's temporary folders.
function Get-Inventory {
    $items = New-Object System.Collections.ArrayList
    foreach ($class in $Classes) { Add-KeyItems $items (Get-ClassKey $class) }
    Add-KeyItems $items $UninstallKey
    foreach ($class in $Classes) { Add-PathItems $items (Get-OriginalPath $class) }
    foreach ($chain in $FolderChains) {
        for ($i = 0; $i -lt $chain.Count - 1; $i++) {
            if (Test-Path -LiteralPath $chain[$i] -PathType Container) { $null = $items.Add('folder ' + $chain[$i] + ' access ' + (Get-AccessText $chain[$i])) }
        }
        Add-PathItems $items $chain[$chain.Count - 1]
    }
    foreach ($folder in (Get-SetupFolders)) { Add-PathItems $items $folder }
    return , $items.ToArray()
}

# What was there before the run, for the give-back: which of the things the run
# may create existed, the pre-run bytes of the bridge log folder, the owners and
# access lists of the outer folders (the installer sets both on the data folders).
function Get-Presence {
    $presence = @{ Paths = @{}; Keys = @{}; Logs = @{}; Access = @{}; SetupFolders = (Get-SetupFolders) }
    foreach ($class in $Classes) {
        $presence.Paths[(Get-OriginalPath $class)] = Test-Path -LiteralPath (Get-OriginalPath $class)
        $presence.Keys[(Get-ClassKey $class)] = Test-RegistryKey (Get-ClassKey $class)
        $presence.Keys[(Get-ClassKey $class) + '\InprocServer32'] = Test-RegistryKey ((Get-ClassKey $class) + '\InprocServer32')
    }
    $presence.Keys[$UninstallKey] = Test-RegistryKey $UninstallKey
    foreach ($chain in $FolderChains) {
        foreach ($folder in $chain) {
            $presence.Paths[$folder] = Test-Path -LiteralPath $folder
            if ($presence.Paths[$folder] -and $folder -ne $chain[$chain.Count - 1]) { $presence.Access[$folder] = Get-AccessText $folder }
        }
    }
    if ($presence.Paths[$BridgeLogFolder]) {
        foreach ($file in @(Get-ChildItem -LiteralPath $BridgeLogFolder -File -Recurse -Force)) { $presence.Logs[$file.FullName] = [System.IO.File]::ReadAllBytes($file.FullName) }
    }
    return $presence
}

# One step of the give-back; a failure is noted and the next step still runs.
function Invoke-GiveBackStep([string]$What, [scriptblock]$Step, $Notes) {
    try { $null = & $Step } catch { $null = $Notes.Add($What + ': ' + $_.Exception.Message) }
}

# Removes what the run laid out or caused, after uninstalling the product if a
# scenario left it installed, and compares the machine with the inventory.
# Returns the differences, each named; none when the machine is as it was.
function Restore-Machine($Inventory, $Presence) {
    $notes = New-Object System.Collections.ArrayList
    if (Test-Path -LiteralPath $Manifest) {
        Say 'machine: the product is still installed; uninstalling it through the setup program'
        Invoke-GiveBackStep 'the uninstall at the end' {
            $code = Invoke-Setup '/uninstall /quiet'
            if ($code -ne 0) { throw ('exit code ' + $code) }
        } $notes
    }
    foreach ($class in $Classes) {
        $original = Get-OriginalPath $class
        if (-not $Presence.Paths[$original] -and (Test-Path -LiteralPath $original)) {
            Invoke-GiveBackStep ('removing ' + $original) { Remove-Item -LiteralPath $original -Force } $notes
        }
        $key = Get-ClassKey $class
        if (-not $Presence.Keys[$key]) { Invoke-GiveBackStep ('removing HKLM\' + $key) { Remove-RegistryKey $key } $notes }
        elseif (-not $Presence.Keys[$key + '\InprocServer32']) { Invoke-GiveBackStep ('removing HKLM\' + $key + '\InprocServer32') { Remove-RegistryKey ($key + '\InprocServer32') } $notes }
    }
    if (-not $Presence.Keys[$UninstallKey]) { Invoke-GiveBackStep ('removing HKLM\' + $UninstallKey) { Remove-RegistryKey $UninstallKey } $notes }
    foreach ($chain in $FolderChains) {
        $created = @($chain | Where-Object { -not $Presence.Paths[$_] }) | Select-Object -First 1
        if ($null -ne $created -and (Test-Path -LiteralPath $created)) {
            Invoke-GiveBackStep ('removing ' + $created) { Remove-Item -LiteralPath $created -Recurse -Force } $notes
        }
        foreach ($folder in $chain) {
            if ($Presence.Access.ContainsKey($folder) -and (Get-AccessText $folder) -ne $Presence.Access[$folder]) {
                Invoke-GiveBackStep ('restoring the owner and access list of ' + $folder) {
                    $sections = [System.Security.AccessControl.AccessControlSections]::Owner -bor [System.Security.AccessControl.AccessControlSections]::Access
                    $acl = Get-Acl -LiteralPath $folder
                    $acl.SetSecurityDescriptorSddlForm($Presence.Access[$folder], $sections)
                    Set-Acl -LiteralPath $folder -AclObject $acl
                } $notes
            }
        }
    }
    if ($Presence.Paths[$BridgeLogFolder]) {
        Invoke-GiveBackStep 'restoring the bridge log folder' {
            foreach ($file in @(Get-ChildItem -LiteralPath $BridgeLogFolder -File -Recurse -Force)) {
                if (-not $Presence.Logs.ContainsKey($file.FullName)) { Remove-Item -LiteralPath $file.FullName -Force }
            }
            foreach ($path in $Presence.Logs.Keys) { [System.IO.File]::WriteAllBytes($path, $Presence.Logs[$path]) }
        } $notes
    }
    foreach ($folder in @(Get-SetupFolders | Where-Object { $Presence.SetupFolders -notcontains $_ })) {
        Invoke-GiveBackStep ('removing ' + $folder) { Remove-Item -LiteralPath $folder -Recurse -Force } $notes
    }
    foreach ($note in $notes) { Say ('    note: ' + $note) }

    $after = Get-Inventory
    $was = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::Ordinal)
    $now = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::Ordinal)
    foreach ($item in $Inventory) { $null = $was.Add($item) }
    foreach ($item in $after) { $null = $now.Add($item) }
    $differences = @()
    foreach ($item in $Inventory) { if (-not $now.Contains($item)) { $differences += 'was: ' + $item } }
    foreach ($item in $after) { if (-not $was.Contains($item)) { $differences += 'now: ' + $item } }
    return , $differences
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
}

Export-ModuleMember -Function * -Variable Bundle, Product, KitFiles, Settings, Title, Version, Setup, PayloadFolder, PayloadNames, Classes, UninstallKey, CpsFolder, Gp300, CpsBridge, InstallRoot, DataRoot, Manifest, InstallLog, TempFolder, ConsolePowerShell
