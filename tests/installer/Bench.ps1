# The bench that the installer's suites share: stand-ins for the files of a
# package and of a machine, the package stamped from them, standard machines
# to run it on (FakeMachine.psm1, which this file imports), and the runs and
# checks that more than one suite makes. Dot-source it in a suite's BeforeAll:
#
#   $Bench = New-Bench -Seed 40 -Folder $TestDrive   # Libraries, Payload, OldBridge, Files, Package
#   $machine = New-Machine -WithCpsBridge            # a standard machine below $Bench.Folder
#   $run = Invoke-Run $machine 'Install'             # quiet; -Loud, -With another package
#
# New-Machine, Invoke-Run and the checks use the $Bench of the scope that calls
# them (a suite's BeforeAll), unless given another.

Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')

# The fake clock's start, for runs whose stamped names must not depend on the time.
$BenchClock = [datetime]::new(2026, 3, 1, 9, 0, 0, [DateTimeKind]::Local)

# Stand-ins from Seed: the two Motorola libraries, each with the import name
# once, the payload, and an earlier HARLUNE.dll of someone else's; Files names
# the libraries in the script's order. With Folder: the package stamped from
# them in Folder/package, and the machines below Folder.
function New-Bench([int]$Seed, [string]$Folder) {
    $files = @(Get-ProductClasses | ForEach-Object { $_.File })
    $bench = @{
        Folder = $Folder
        Files = $files
        Libraries = @{
            $files[0] = (New-StandinLibrary -Seed ($Seed + 1) -Size 4096 -Offsets @(900))
            $files[1] = (New-StandinLibrary -Seed ($Seed + 2) -Size 5000 -Offsets @(3000))
        }
        Payload = (New-StandinLibrary -Seed ($Seed + 3) -Size 3000 -Name 'HARLUNE.dll')
        OldBridge = [byte[]][System.Text.Encoding]::ASCII.GetBytes('an older HARLUNE.dll of someone else, which CPS loaded before')
    }
    if ($Folder) { $bench.Package = New-InstallerPackage -Folder (Join-Path $Folder 'package') -Libraries $bench.Libraries -Payload $bench.Payload }
    return $bench
}

# A standard machine (Initialize-StandardMachine) in a folder of its own; its
# CPS folder holds the earlier HARLUNE.dll with -WithCpsBridge; Clock sets its
# clock.
function New-Machine([switch]$WithCpsBridge, $Clock, $On = $Bench) {
    $machine = New-FakeMachine (Join-Path $On.Folder ('machine-' + [guid]::NewGuid().ToString('N')))
    Initialize-StandardMachine $machine $On.Libraries
    if ($WithCpsBridge) { [System.IO.File]::WriteAllBytes((Join-Path $machine.CpsFolder 'HARLUNE.dll'), $On.OldBridge) }
    $machine.Clock = $Clock
    return $machine
}

# A run of the package's script, quiet unless Loud.
function Invoke-Run($Machine, [string]$Mode, [switch]$Loud, $With = $Bench.Package) {
    return (Invoke-InstallerScript -Script $With.Script -Machine $Machine -Mode $Mode -Quiet:(-not $Loud))
}

# The check report of a Check run.
function Get-Report($Run) { return ($Run.Output -join "`n" | ConvertFrom-Json) }

# A quiet run in the given mode fails with the message alone: exit code 1, the
# message its only output.
function Assert-Refused($Machine, [string]$Mode, [string]$Message, $With = $Bench.Package) {
    $run = Invoke-Run $Machine $Mode -With $With
    $run.ExitCode | Should -Be 1
    $run.Output | Should -Be @($Message)
}

# ... and changes nothing on the machine (its log aside).
function Assert-RefusedWithoutChange($Machine, [string]$Mode, [string]$Message) {
    $before = Get-FakeMachineState $Machine
    Assert-Refused $Machine $Mode $Message
    Get-FakeMachineState $Machine | Should -BeExactly $before
}

# An installation cut dead (as a power loss ends it) right after it has
# pointed both classes at the private copies, before its manifest; the change
# number is taken from an uncut run from the same state, on the fake clock
# unless the machine has one. Returns the backup folder of the cut run.
function Invoke-CutInstallation($Machine, $On = $Bench) {
    if ($null -eq $Machine.Clock) { $Machine.Clock = $BenchClock }
    $start = Save-FakeMachine $Machine (Join-Path $On.Folder ('start-' + [guid]::NewGuid().ToString('N')))
    $null = Invoke-Run $Machine 'Install' -With $On.Package
    $classes = @(for ($i = 0; $i -lt $Machine.Changes.Count; $i++) { if ($Machine.Changes[$i].Target -like '*InprocServer32 (default)') { $i + 1 } })
    Restore-FakeMachine $Machine $start
    $known = @(Get-ChildItem -LiteralPath $Machine.DataRoot -Directory -Filter 'backup-*' -ErrorAction SilentlyContinue | ForEach-Object FullName)
    $Machine.CutAt = $classes[-1] + 1
    (Invoke-Run $Machine 'Install' -With $On.Package).ExitCode | Should -Be $FakeCutExitCode
    foreach ($file in $On.Files) { Get-FakeDefault $Machine (Get-RegistrationKeyPath $file) | Should -BeExactly (Get-OwnCopyLibraryPath $Machine $file) }
    $cpsBridge = Join-Path $Machine.CpsFolder 'HARLUNE.dll'
    Test-Path -LiteralPath $cpsBridge | Should -BeTrue
    Get-FileSha256 $cpsBridge | Should -Be $On.Package.PayloadHash
    Test-Path -LiteralPath $Machine.Manifest | Should -BeFalse
    return (@(Get-ChildItem -LiteralPath $Machine.DataRoot -Directory -Filter 'backup-*' | Where-Object { $known -notcontains $_.FullName })[0].FullName)
}
