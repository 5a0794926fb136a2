# The whole product, end to end, on one Windows machine: the test build of the
# setup program, the real installer script it carries, the registry and files it
# writes, and a CPS stand-in that finds the bridge through the COM registration
# and reads a simulated radio through it.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File Invoke-SystemTest.ps1
#       [-ComPort COM7] [-Results results.tsv] [-Keep]
#
# Runs from its bundle folder (harlune-setup-test.exe, its payload folder,
# VComESbp.dll, VComSbep.dll, gp300.exe, settings.conf, radio.json, and the
# kit's shared routines Kit.psm1 with Kit.cs and Product.psd1) in an
# administrator console, in Windows PowerShell 5.1 or later, on a disposable
# machine. It refuses, changing nothing, a machine that has CPS, Motorola
# libraries or class registrations of its own, or an installation of the product
# or what one leaves behind. Otherwise it takes an inventory of every registry key
# and file it may touch, lays out a stand-in Motorola world (the two stand-in
# libraries in %WINDIR%\SysWOW64 with their 32-bit class registrations, gp300.exe
# in the CPS folder) and runs seven scenarios. Afterwards, also when a scenario
# failed or the run was stopped with Ctrl+C, it uninstalls the product if it is
# still installed, removes everything the run laid out or caused, and compares
# the machine with the inventory; -Keep leaves everything in place for inspection.
#
# With -ComPort the CPS stand-in reads the radio on that port, whose far end must
# be the simulated radio (radiosim.py with radio.json); without it, the stand-in
# stops after the device's version request, and the titles say so.
#
# Every wait has a time limit. At the limit, or when a box appears in a run that
# must show none, the scenario fails naming what it waited for and the windows
# open, and the programs it waited for are ended.
#
# One line per scenario on standard output; the results file (UTF-8, tab-separated)
# holds the platform, one record per scenario and the machine record, in the
# form that build/system_results.py defines (its keys, in its order, are the
# platform items of Get-PlatformRecord), and is written also when the run fails
# or is stopped. Exit codes:
#   0  every scenario passed and the machine was given back (or kept with -Keep)
#   1  a scenario failed, or the machine differs from its inventory afterwards
#   2  the machine was refused; nothing was changed
#
# An argument that the driver does not know, a misspelled switch among them, is
# refused before anything runs.
#
# For the tests of this driver only: -WaitSeconds N sets every time limit to N
# seconds; -ProbeWaits runs, in place of the scenarios and without touching the
# machine, a PowerShell that shows a box nobody answers, once waited for as a
# quiet run and once as an interactive one, and a program left running when its
# scenario fails; -BreakWindowHelpers compiles the window helpers from a source
# with a fault, as a machine whose Add-Type cannot compile them would.
[CmdletBinding()]
param(
    [string]$ComPort = '',
    [string]$Results = '',
    [switch]$Keep,
    [int]$WaitSeconds = 0,
    [switch]$ProbeWaits,
    [switch]$BreakWindowHelpers
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# The machine, the programs, the product checks and the give-back: Kit.psm1,
# with the window helpers (Kit.cs) and the product's names (Product.psd1) beside it.
Import-Module (Join-Path $PSScriptRoot 'Kit.psm1') -DisableNameChecking
Initialize-Kit -WaitSeconds $WaitSeconds -ComPort $ComPort

$DriverFile = $PSCommandPath
# Set here rather than as the parameter's default: Windows PowerShell 5.1 does not
# always fill $PSScriptRoot for a default of an advanced script's parameter.
if (-not $Results) { $Results = Join-Path $PSScriptRoot 'results.tsv' }

# ---- scenarios --------------------------------------------------------------------------

$script:Rows = New-Object System.Collections.ArrayList
$script:Failed = 0
$RadioNote = ' [no radio read: run without -ComPort]'
# Why no scenario can run on this machine ('' when they can): the window helpers
# that every wait needs could not be compiled. Each scenario then fails with it.
$script:CannotRun = ''

function Invoke-Scenario([int]$Number, [string]$Name, [scriptblock]$Body, [switch]$ReadsRadio) {
    if ($ReadsRadio -and -not $ComPort) { $Name += $RadioNote }
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $result = 'passed'
    $detail = ''
    # Each scenario answers for the log lines that it adds, not for those that
    # an earlier, failed one left unread.
    Skip-LogLines
    try {
        if ($script:CannotRun) { throw ('not run: ' + $script:CannotRun) }
        $null = & $Body
    } catch {
        $result = 'failed'
        $detail = $_.Exception.Message
        $script:Failed++
    } finally {
        $ended = Stop-Running
        if ($ended) { $detail = (@($detail, $ended) | Where-Object { $_ }) -join '; ' }
    }
    $seconds = [Math]::Round($watch.Elapsed.TotalSeconds, 1).ToString('0.0', [System.Globalization.CultureInfo]::InvariantCulture)
    $null = $script:Rows.Add(@{ Number = $Number; Title = $Name; Result = $result; Seconds = $seconds; Detail = $detail })
    Say ('scenario ' + $Number + ' ' + $result + ' in ' + $seconds + ' s: ' + $Name)
    if ($detail) { Say ('    ' + $detail) }
}

# ---- the results file ---------------------------------------------------------------------

function Format-Field($Value) { return ([string]$Value) -replace "[`t`r`n]", ' ' }

function Get-PlatformRecord {
    $current = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion'
    $items = @(
        @('windows-product', { Get-RegistryText $current 'ProductName' }),
        @('windows-version', {
                $value = Get-RegistryText $current 'DisplayVersion'
                if (-not $value) { $value = Get-RegistryText $current 'ReleaseId' }
                if (-not $value) { $value = [Environment]::OSVersion.Version.ToString() }
                $value
            }),
        @('windows-build', { Get-RegistryText $current 'CurrentBuildNumber' }),
        @('windows-revision', { Get-RegistryText $current 'UBR' }),
        @('native-architecture', {
                $value = [HarluneDesktop]::NativeMachine()
                if (-not $value) { $value = 'unknown: IsWow64Process2 is not available' }
                $value
            }),
        # What the installer script reads to tell the machine's architecture.
        @('installer-architecture', { [Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'Machine') }),
        @('process-architecture', {
                $information = 'System.Runtime.InteropServices.RuntimeInformation' -as [type]
                $names = @{ AMD64 = 'X64'; x86 = 'X86'; ARM64 = 'Arm64' }
                if ($null -ne $information) { $information::ProcessArchitecture.ToString() }
                elseif ($names.ContainsKey([string]$env:PROCESSOR_ARCHITECTURE)) { $names[$env:PROCESSOR_ARCHITECTURE] }
                else { $env:PROCESSOR_ARCHITECTURE }
            }),
        @('powershell-version', { $PSVersionTable.PSVersion.ToString() }),
        @('powershell-edition', { if ($PSVersionTable.PSEdition) { $PSVersionTable.PSEdition } else { 'Desktop' } }),
        @('clr-version', { if ($PSVersionTable.CLRVersion) { $PSVersionTable.CLRVersion.ToString() } else { [Environment]::Version.ToString() } }),
        @('display-language', { (Get-UICulture).Name }),
        @('wine', { if ((Test-RegistryKey 'SOFTWARE\Wine') -or [HarluneDesktop]::NtdllIsWine()) { 'yes' } else { 'no' } }),
        @('date', { [DateTime]::UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", [System.Globalization.CultureInfo]::InvariantCulture) }),
        @('setup-sha256', { Get-FileDigest $Setup }),
        # One digest for the payload's files, in the order HARLUNE.dll,
        # install.ps1, Documentation.html, and one for the driver's: this file,
        # Kit.psm1, Kit.cs, Product.psd1 (Get-FilesDigest).
        @('payload-sha256', { Get-FilesDigest @(foreach ($name in $PayloadNames) { Join-Path $PayloadFolder $name }) }),
        @('driver-sha256', { Get-FilesDigest (@($DriverFile) + $KitFiles) }),
        @('radio', { if ($ComPort) { $ComPort } else { 'none' } })
    )
    $record = New-Object System.Collections.ArrayList
    foreach ($item in $items) {
        try { $value = [string](& $item[1]) } catch { $value = 'unreadable: ' + $_.Exception.Message }
        if (-not $value -and $item[0] -ne 'windows-revision') { $value = 'unreadable: empty' }
        $null = $record.Add(@($item[0], $value))
    }
    return , $record.ToArray()
}

# Written whole to a file beside the results file, then moved over it.
function Write-Results($Platform, $Machine) {
    $lines = New-Object System.Collections.ArrayList
    $null = $lines.Add("format`tharlune-system-results`t2")
    foreach ($pair in $Platform) { $null = $lines.Add("platform`t" + $pair[0] + "`t" + (Format-Field $pair[1])) }
    foreach ($row in $script:Rows) {
        $null = $lines.Add((@('scenario', $row.Number, (Format-Field $row.Title), $row.Result, $row.Seconds, (Format-Field $row.Detail)) -join "`t"))
    }
    $null = $lines.Add((@('machine', $Machine.State, (Format-Field $Machine.Detail)) -join "`t"))
    $temporary = $Results + '.partial'
    [System.IO.File]::WriteAllText($temporary, (($lines -join "`n") + "`n"), (New-Object System.Text.UTF8Encoding $false))
    Move-Item -LiteralPath $temporary -Destination $Results -Force
}

# ---- a probe of the waits, for the tests of this driver ----------------------------------

function ConvertTo-EncodedCommand([string]$Command) { return [Convert]::ToBase64String([System.Text.Encoding]::Unicode.GetBytes($Command)) }

function Invoke-WaitProbe {
    $caption = 'Harlune wait probe'
    $message = 'This box stays open until the driver ends the program that shows it.'
    $showBox = "Add-Type -AssemblyName System.Windows.Forms; `$null = [System.Windows.Forms.MessageBox]::Show('" + $message + "', '" + $caption + "')"
    $starter = "Start-Process -FilePath '" + $ConsolePowerShell + "' -ArgumentList '-NoProfile -EncodedCommand " + (ConvertTo-EncodedCommand $showBox) + "' -NoNewWindow -Wait"
    $arguments = '-NoProfile -EncodedCommand ' + (ConvertTo-EncodedCommand $starter)
    Invoke-Scenario 1 'A box during a quiet run ends the wait at once' {
        $process = Start-Program $ConsolePowerShell $arguments -NoWindow
        $null = Wait-Program $process 'the quiet run' (Get-Limit 'Setup')
    }
    Invoke-Scenario 2 'A box that nobody answers ends the wait at its limit' {
        $process = Start-Program $ConsolePowerShell $arguments -NoWindow
        $null = Wait-Box $process $caption 'the probe box'
        $null = Wait-Program $process 'the interactive run' (Get-Limit 'Setup') -BoxesExpected
    }
    Invoke-Scenario 3 'No box of the probe is left open' {
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        while (@([HarluneDesktop]::Windows() | Where-Object { $_.Title -ceq $caption }).Count -gt 0) {
            Assert-True ($watch.Elapsed.TotalSeconds -lt (Get-Limit 'Exit')) ('a probe box is still open: ' + (Get-WindowList))
            Start-Sleep -Milliseconds 250
        }
    }
    $outputFile = Join-Path $TempFolder 'harlune-probe-output.txt'
    Invoke-Scenario 4 'A program still running when its scenario fails is named and ended' {
        $null = Start-CapturedProgram $ConsolePowerShell '-NoProfile -Command Start-Sleep -Seconds 600' $outputFile
        throw 'the probe fails while its program runs'
    }
    Remove-Item -LiteralPath $outputFile -Force -ErrorAction SilentlyContinue
}

# ---- the run ---------------------------------------------------------------------------------

if ($ProbeWaits) {
    $script:CannotRun = Initialize-Desktop
    Invoke-WaitProbe
    if ($script:Failed -gt 0) { exit 1 }
    exit 0
}

$refusals = @(Test-CleanMachine)
if ($refusals.Count -gt 0) {
    Say ('Refused: this machine is not one the system test can give back as it found it; nothing was changed. Run it only on a disposable machine without CPS.')
    foreach ($refusal in $refusals) { Say ('  - ' + $refusal) }
    exit 2
}

$script:CannotRun = Initialize-Desktop -Broken:$BreakWindowHelpers
if ($script:CannotRun) { Say ('No scenario can run: ' + $script:CannotRun) }
$platform = Get-PlatformRecord
$machine = @{ State = 'differences'; Detail = 'the run ended before the machine was given back' }
$inventory = Get-Inventory
$presence = Get-Presence
try {
    if (-not $script:CannotRun) { Initialize-MotorolaWorld }
    $Pristine = Get-MachineState
    $Everything = @('Registration ESBEP', 'Registration SBEP', 'CPS folder', 'Uninstall entry', 'Manifest')

    Invoke-Scenario 1 'Before installation: the CPS stand-in fails at the device open, check reports ReadyToInstall, uninstall refuses; nothing changes' {
        Assert-CpsWithoutBridge
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code'
        Assert-ConsoleCheck (Join-Path $PayloadFolder 'install.ps1') 'ReadyToInstall' 0
        Assert-Equal (Invoke-Setup '/uninstall /quiet') 1 'setup /uninstall /quiet exit code'
        $run = Invoke-Program $ConsolePowerShell ('-NoProfile -ExecutionPolicy Bypass -File "' + (Join-Path $PayloadFolder 'install.ps1') + '" -Mode Uninstall -Quiet') 'the console Uninstall' 'Console'
        Assert-Equal $run.ExitCode 1 'console Uninstall exit code'
        Assert-Equal $run.Output.Trim() 'The installation manifest was not found. No changes were made.' 'console Uninstall message'
        Assert-SameState $Pristine (Get-MachineState) @($Pristine.Keys)
    }

    Invoke-Scenario 2 'setup /quiet installs; the CPS stand-in reads the radio through the bridge' -ReadsRadio {
        Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code'
        Assert-Installed
        Assert-NewLogLines @(Get-InstalledLine) 'the installation'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 3 'setup /check /quiet gives 0; Check from a console reports InstalledHealthy; nothing changes' {
        $before = Get-MachineState
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'InstalledHealthy' 0
        Assert-SameState $before (Get-MachineState) @($before.Keys)
        Assert-NewLogLines @() 'the checks'
    }

    Invoke-Scenario 4 'A registration set back by a CPS repair: check gives 2, setup repairs it' -ReadsRadio {
        Set-Registration $Classes[1] (Get-OriginalPath $Classes[1])
        Assert-Equal (Invoke-Setup '/check /quiet') 2 'setup /check /quiet exit code before the repair'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'RepairNeeded' 2
        Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code (repair)'
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code after the repair'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'InstalledHealthy' 0
        Assert-Installed
        Assert-NewLogLines @() 'the checks and the repair'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 5 'Uninstall as Windows Settings starts it; a reinstall afterwards' -ReadsRadio {
        $command = [string](Get-RegistryText $UninstallKey 'UninstallString')
        Assert-True ($command -match '^"([^"]+)"\s*(.*)$') ('unexpected uninstall command ' + $command)
        $program = $Matches[1]
        $arguments = $Matches[2] + ' /quiet'
        Assert-Equal $program (Join-Path $InstallRoot 'Setup.exe') 'uninstall program'
        $before = Get-MachineState
        $manifestDigest = Get-FileDigest $Manifest
        Assert-Equal (Invoke-Setup $arguments $program) 0 'uninstall exit code'
        Assert-SameState $Pristine (Get-MachineState) $Everything
        Assert-SameState $before (Get-MachineState) @('Install folder', 'Backup folders')
        $archives = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -Force | Where-Object { (', ' + $before['Archived manifests'] + ', ') -notlike ('*, ' + $_.Name + ', *') })
        Assert-Equal $archives.Count 1 'new archived manifests'
        Assert-Equal (Get-FileDigest $archives[0].FullName) $manifestDigest 'archived manifest against the manifest before the uninstall'
        Assert-NewLogLines @() 'the uninstall'
        Assert-CpsWithoutBridge
        Assert-Equal (Invoke-Setup '/quiet') 0 'reinstall exit code'
        Assert-Installed
        Assert-NewLogLines @(Get-InstalledLine) 'the reinstall'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 6 'Interactive: the confirmation and the result box, read and answered by their control IDs' {
        $confirmCaption = $Title + ' ' + $Version
        $credit = @(('Made by ' + $Settings['MAKER_NAME']), $Settings['AUTHOR_CREDIT'], $Settings['CONTACT_EMAIL'], $Settings['WEBSITE']) -join "`n"
        $confirmText = "Install the CPS communication bridge for Windows ARM?`n`nClose CPS before continuing. The installer will back up the previous configuration. It does not change radio settings or the USB driver.`n`n" + $credit
        $resultText = "The module has been verified. CPS registration is correct; it was repaired automatically if necessary.`r`n`r`n" +
            'Made by ' + $Settings['MAKER_NAME'] + ' - ' + $Settings['AUTHOR_CREDIT'] + "`r`nEmail: " + $Settings['CONTACT_EMAIL'] + "`r`nWebsite: " + $Settings['WEBSITE']
        $folders = Get-SetupFolders
        $process = Start-Program $Setup ''
        $box = Wait-Box $process $confirmCaption 'confirmation'
        Assert-Box $box 'confirmation' $confirmText 'question' @(6, 7) 7
        Push-BoxButton $box 'confirmation' 6
        $box = Wait-Box $process $Title 'result box'
        Assert-Box $box 'result box' $resultText 'information' @(1) 1
        Push-BoxButton $box 'result box' 1
        Assert-Equal (Wait-Setup $process 'the interactive setup' $folders) 0 'interactive setup exit code'
        Assert-Installed
        Assert-NewLogLines @() 'the repeat installation'
    }

    Invoke-Scenario 7 'A CPS-folder HARLUNE.dll held by another program: exit 1 after the preparation, the machine as before' {
        Assert-Equal (Invoke-Setup '/uninstall /quiet') 0 'uninstall exit code'
        Assert-NewLogLines @() 'the uninstall'
        [System.IO.File]::WriteAllText($CpsBridge, 'an earlier bridge build that another program has loaded')
        $before = Get-MachineState
        # Open for reading and shared for reading only, as a loaded library is: it can
        # be backed up but not replaced.
        $holder = [System.IO.File]::Open($CpsBridge, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read)
        try {
            Assert-Equal (Invoke-Setup '/quiet') 1 'setup /quiet exit code'
        } finally {
            $holder.Dispose()
        }
        Assert-SameState $before (Get-MachineState) @('Registration ESBEP', 'Registration SBEP', 'CPS folder', 'Uninstall entry', 'Manifest', 'Install folder', 'Archived manifests')
        $newBackups = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'backup-*' -Force | Where-Object { (', ' + $before['Backup folders'] + ', ') -notlike ('*, ' + $_.Name + ', *') })
        Assert-Equal $newBackups.Count 1 'new backup folders (the preparation before the commit makes one)'
        Assert-True (Test-Path -LiteralPath (Join-Path $newBackups[0].FullName 'before.json')) ('no before.json in the new backup folder ' + $newBackups[0].FullName)
        $newLines = @(Get-NewLogLines)
        Assert-Equal $newLines.Count 1 'installation.log lines added by the failed installation'
        Say ('    installation.log: ' + $newLines[0])
        Assert-True ((ConvertTo-StampFree $newLines[0]).StartsWith('ERROR <time> ')) ('the new installation.log line is not an ERROR line with its time stamp: ' + $newLines[0])
        Assert-True ($newLines[0].IndexOf($CpsBridge, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) ('the ERROR line does not name ' + $CpsBridge + ': ' + $newLines[0])
        Remove-Item -LiteralPath $CpsBridge -Force
        Assert-CpsWithoutBridge
    }
} finally {
    $ended = Stop-Running
    if ($ended) { Say ('    ' + $ended) }
    if ($Keep) {
        $machine = @{ State = 'kept'; Detail = '' }
        Say 'machine: kept as the run left it (-Keep)'
    } else {
        try {
            $differences = Restore-Machine $inventory $presence
            if ($differences.Count -eq 0) {
                $machine = @{ State = 'given-back'; Detail = '' }
                Say 'machine: given back as the inventory before the run found it'
            } else {
                $machine = @{ State = 'differences'; Detail = ($differences -join '; ') }
                Say 'machine: differs from the inventory before the run:'
                foreach ($difference in $differences) { Say ('    ' + $difference) }
            }
        } catch {
            $machine = @{ State = 'differences'; Detail = 'the give-back failed: ' + $_.Exception.Message }
            Say ('machine: ' + $machine.Detail)
        }
    }
    Write-Results $platform $machine
}
if ($script:Failed -gt 0 -or $machine.State -eq 'differences') { exit 1 }
exit 0
