# Machines, states and ways back for Cuts.Tests.ps1: runs of the stamped script cut
# dead at each change they make (FakeMachine.psm1: $machine.CutAt), and what
# must hold on the machine that such a cut leaves.
#
# Every configuration starts from a machine laid out by its Arrange block (the
# world before any installation) and brought to its starting point by its Before
# block (for a repair or an uninstall: an installation first). That start is kept
# as a snapshot (Save-FakeMachine); each cut and each follow-up run starts from a
# snapshot restored in place, so that the paths the records hold stay valid.

. (Join-Path $PSScriptRoot 'Bench.ps1')

# The stand-ins of every configuration; each run stamps its own package of them.
$CutBench = New-Bench -Seed 60

function Add-CutCpsFolder($Machine, [string]$Name) {
    $folder = Join-Path $Machine.CpsParent $Name
    $null = New-Item -ItemType Directory -Force -Path $folder
    [System.IO.File]::WriteAllText((Join-Path $folder 'gp300.exe'), 'cps')
    return $folder
}

function Invoke-CutSetupRun($Machine, $Package, [string]$Mode) {
    $run = Invoke-InstallerScript -Script $Package.Script -Machine $Machine -Mode $Mode -Quiet
    if ($run.ExitCode -ne 0) { throw "Setting up the configuration: $Mode ended with $($run.ExitCode): $($run.Output)" }
}

# Kind: 'fresh' for an installation that makes a backup folder and a baseline
# record, whose machine before is the one its Before block leaves; 'repair' and
# 'uninstall' for runs on an installed machine, whose machine before is the one
# before that installation (the Arrange block's).
$CutConfigurations = @(
    @{ Name = 'fresh installation'; Kind = 'fresh'; Mode = 'Install'; Arrange = {}; Before = {} }
    @{ Name = 'fresh installation, CPS folder held a HARLUNE.dll'; Kind = 'fresh'; Mode = 'Install'; Before = {}
        Arrange = { param($m) [System.IO.File]::WriteAllBytes((Join-Path $m.CpsFolder 'HARLUNE.dll'), $CutBench.OldBridge) } }
    @{ Name = 'fresh installation taking over a manual prototype'; Kind = 'fresh'; Mode = 'Install'; Before = {}
        Arrange = { param($m) Set-FakeDefault $m (Get-RegistrationKeyPath 'VComSbep.dll') (Set-PrototypeLibrary $m 'proto\VComSbep.dll' (Get-PatchedStandin $CutBench.Libraries['VComSbep.dll'])) } }
    @{ Name = 'fresh installation, two CPS folders, one with a HARLUNE.dll'; Kind = 'fresh'; Mode = 'Install'; Before = {}
        Arrange = { param($m) $second = Add-CutCpsFolder $m 'r03.11.16_en'; [System.IO.File]::WriteAllBytes((Join-Path $second 'HARLUNE.dll'), $CutBench.OldBridge) } }
    @{ Name = 'reinstallation over the files an uninstall left'; Kind = 'fresh'; Mode = 'Install'
        Arrange = { param($m) [System.IO.File]::WriteAllBytes((Join-Path $m.CpsFolder 'HARLUNE.dll'), $CutBench.OldBridge) }
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install'; Invoke-CutSetupRun $m $p 'Uninstall' } }
    @{ Name = 'reinstallation after the CPS folder lost its HARLUNE.dll, a file of the technician''s listed, the clock put back'; Kind = 'fresh'; Mode = 'Install'
        Arrange = { param($m) [System.IO.File]::WriteAllBytes((Join-Path $m.CpsFolder 'HARLUNE.dll'), $CutBench.OldBridge) }
        Before = { param($m, $p)
            Invoke-CutSetupRun $m $p 'Install'
            [System.IO.File]::WriteAllText((Join-Path $m.InstallRoot 'notes.txt'), 'kept by a repair, listed by the archive')
            Invoke-CutSetupRun $m $p 'Install'
            Invoke-CutSetupRun $m $p 'Uninstall'
            Remove-Item -LiteralPath (Join-Path $m.CpsFolder 'HARLUNE.dll')
            $m.Clock = $BenchClock.AddHours(-1) } }
    @{ Name = 'repair of registrations set back, page and setup copy edited'; Kind = 'repair'; Mode = 'Install'; Arrange = {}
        Before = { param($m, $p)
            Invoke-CutSetupRun $m $p 'Install'
            foreach ($file in $CutBench.Files) { Set-FakeDefault $m (Get-RegistrationKeyPath $file) (Get-OriginalLibraryPath $m $file) }
            foreach ($name in @('Documentation.html', 'Setup.exe')) { [System.IO.File]::WriteAllText((Join-Path $m.InstallRoot $name), 'edited') } } }
    @{ Name = 'repair of two CPS folders, one that lost its HARLUNE.dll'; Kind = 'repair'; Mode = 'Install'
        Arrange = { param($m) $null = Add-CutCpsFolder $m 'r03.11.16_en' }
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install'; Remove-Item -LiteralPath (Join-Path (Join-Path $m.CpsParent 'r03.11.16_en') 'HARLUNE.dll') } }
    @{ Name = 'uninstall'; Kind = 'uninstall'; Mode = 'Uninstall'; Arrange = {}
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install' } }
    @{ Name = 'uninstall, CPS folder held a HARLUNE.dll'; Kind = 'uninstall'; Mode = 'Uninstall'
        Arrange = { param($m) [System.IO.File]::WriteAllBytes((Join-Path $m.CpsFolder 'HARLUNE.dll'), $CutBench.OldBridge) }
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install' } }
    @{ Name = 'uninstall of a taken-over manual prototype'; Kind = 'uninstall'; Mode = 'Uninstall'
        Arrange = { param($m) Set-FakeDefault $m (Get-RegistrationKeyPath 'VComESbp.dll') (Set-PrototypeLibrary $m 'VComESbp.dll' (Get-PatchedStandin $CutBench.Libraries['VComESbp.dll'])) }
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install' } }
    @{ Name = 'uninstall, two CPS folders, one with a HARLUNE.dll'; Kind = 'uninstall'; Mode = 'Uninstall'
        Arrange = { param($m) $second = Add-CutCpsFolder $m 'r03.11.16_en'; [System.IO.File]::WriteAllBytes((Join-Path $second 'HARLUNE.dll'), $CutBench.OldBridge) }
        Before = { param($m, $p) Invoke-CutSetupRun $m $p 'Install' } }
)

# ---- what a machine holds ---------------------------------------------------

# The share of the cut suite that this run takes, from HARLUNE_CUT_SHARE=K/N (the
# Kth of N shares, which CTest runs side by side); the whole suite without it.
function Get-CutShare {
    $text = [Environment]::GetEnvironmentVariable('HARLUNE_CUT_SHARE')
    if (-not $text) { return @{ Index = 1; Count = 1 } }
    if ($text -notmatch '^([0-9]+)/([0-9]+)$' -or [int]$Matches[1] -lt 1 -or [int]$Matches[1] -gt [int]$Matches[2]) {
        throw "HARLUNE_CUT_SHARE must be K/N with 1 <= K <= N, not '$text'."
    }
    return @{ Index = [int]$Matches[1]; Count = [int]$Matches[2] }
}

# The system folder and the prototype folder: never written by any run.
function Get-CutSystemState($Machine) {
    $table = Get-FakeFileTable $Machine.Windir
    $prototypes = Get-FakeFileTable $Machine.CDrive
    $paths = @($table.Keys) + @($prototypes.Keys) | Sort-Object
    return ((@($paths | ForEach-Object { $_ + ' ' + $table[$_] + $prototypes[$_] })) -join "`n")
}

# What the product changes outside its own folders, as text: the two class
# registrations, every file of every CPS folder, the uninstall entry, the manifest.
function Get-CutView($Machine) {
    $lines = New-Object System.Collections.ArrayList
    foreach ($file in $CutBench.Files) { $null = $lines.Add('registration ' + $file + ' = ' + (Get-FakeDefault $Machine (Get-RegistrationKeyPath $file))) }
    $cps = Get-FakeFileTable $Machine.CpsParent
    foreach ($path in @($cps.Keys | Sort-Object)) { $null = $lines.Add('CPS ' + $path + ' ' + $cps[$path]) }
    $null = $lines.Add('uninstall entry: ' + (Test-FakeRegistryKey $Machine (Get-UninstallKeyPath)))
    $null = $lines.Add('manifest: ' + (Test-Path -LiteralPath $Machine.Manifest))
    return ($lines -join "`n")
}

# The view that the way back must reach: the machine before the installation as
# the product gives it back. A manual prototype is taken over by an installation,
# so its class goes back to the Motorola original, not to the prototype.
# Right after a cut before the first change, nothing was taken over, and the
# class still naming the prototype is the machine before as well: the way back
# may reach either (Test-CutBack).
function Get-CutBackView($Machine) {
    $view = Get-CutView $Machine
    foreach ($file in $CutBench.Files) {
        $value = Get-FakeDefault $Machine (Get-RegistrationKeyPath $file)
        if (Test-PrototypePath $value) {
            $view = $view.Replace('registration ' + $file + ' = ' + $value, 'registration ' + $file + ' = ' + (Get-OriginalLibraryPath $Machine $file))
        }
    }
    return $view
}

function Test-CutBack($Context) {
    $view = Get-CutView $Context.Machine
    return ($view -eq $Context.Back -or $view -eq $Context.Before)
}

function Read-CutJson([string]$Path) {
    try { return (Get-Content -Raw -LiteralPath $Path -ErrorAction Stop | ConvertFrom-Json -DateKind String -ErrorAction Stop) } catch { return $null }
}

# ---- what must hold after a cut -----------------------------------------------

$CutEntryValues = @('DisplayName', 'DisplayVersion', 'Publisher', 'URLInfoAbout', 'HelpLink', 'InstallLocation', 'UninstallString', 'NoModify', 'NoRepair')
$CutTime = '\d{4}-\d\d-\d\dT[0-9:.]+(Z|[+-]\d\d:\d\d)?'
$CutLogLine = '^(Installed \S+ at ' + $CutTime + '; bridge SHA256=[0-9A-F]{64}|ERROR ' + $CutTime + ' \S.*|Rolled back the interrupted installation of \S.* at ' + $CutTime + ')$'
# The files a run of the package writes into the install folder under their own
# names; any other file there is someone else's and must stay.
$CutPackageFiles = @('HARLUNE.dll', 'VComESbp.dll', 'VComSbep.dll', 'install.ps1', 'Documentation.html', 'Setup.exe', 'setup.exe')

# The fixed texts of the script's own refusals.
function Get-CutMessages([string]$Script) {
    $messages = foreach ($line in [System.IO.File]::ReadAllLines($Script)) {
        if ($line -match "^\`$Msg\w+ = '(.*)'$") { $Matches[1].Replace("''", "'") }
    }
    return @($messages)
}

# Everything that a cut and its follow-ups compare against, per configuration.
function New-CutContext($Case, [string]$PageText, [string[]]$PageBlocks) {
    $machine = New-FakeMachine $Case.Root
    Restore-FakeMachine $machine $Case.Start
    $patched = @{}
    foreach ($file in $CutBench.Files) { $patched[$file] = Get-Sha256 (Get-PatchedStandin $CutBench.Libraries[$file]) }
    return @{
        Machine = $machine
        Name = $Case.Configuration
        Kind = $Case.Kind
        Script = $Case.Script
        Work = $Case.Work
        Back = $Case.Back
        Before = $Case.Before
        Files = (Get-FakeFileTable $machine.Root)
        RegistryValues = @(Get-FakeRegistryEntries $machine)
        Manifest = $(if (Test-Path -LiteralPath $machine.Manifest) { Read-CutJson $machine.Manifest })
        System = (Get-CutSystemState $machine)
        StartLog = $(if (Test-Path -LiteralPath $machine.Log) { [System.IO.File]::ReadAllText($machine.Log) } else { '' })
        PayloadHash = (Get-Sha256 $CutBench.Payload)
        Patched = $patched
        Messages = (Get-CutMessages $Case.Script)
        PageText = $PageText
        PageBlocks = $PageBlocks
        Verdicts = @{}
        Refusals = @{}
    }
}

function Invoke-CutRun($Context, [string]$Mode) {
    return (Invoke-InstallerScript -Script $Context.Script -Machine $Context.Machine -Mode $Mode -Quiet)
}

function Get-CutLogLines($Machine) {
    if (-not (Test-Path -LiteralPath $Machine.Log)) { return @() }
    return @([System.IO.File]::ReadAllLines($Machine.Log))
}

# Nothing lost: every file and registry value that was there before the cut run
# is there still, or a copy of it lies where the records name it, or it is the
# product's own and made again from the payload; the system folder is untouched.
function Get-CutLossProblems($Context) {
    $m = $Context.Machine
    $problems = New-Object System.Collections.ArrayList
    $now = Get-FakeFileTable $m.Root
    $records = New-Object System.Collections.ArrayList
    if ($null -ne $Context.Manifest) { $null = $records.Add($Context.Manifest) }
    foreach ($folder in @(Get-ChildItem -LiteralPath $m.DataRoot -Directory -Filter 'backup-*' -ErrorAction SilentlyContinue)) {
        if ($Context.Files.ContainsKey($folder.FullName + '/')) { continue }
        $baseline = Read-CutJson (Join-Path $folder.FullName 'before.json')
        if ($null -ne $baseline) { $null = $records.Add($baseline) }
    }
    foreach ($path in $Context.Files.Keys) {
        $hash = $Context.Files[$path]
        if ($now[$path] -eq $hash) { continue }
        if ($hash -eq 'folder') { $null = $problems.Add("lost: the folder $path"); continue }
        if ($path -eq $m.Log) {
            $text = ''
            if (Test-Path -LiteralPath $path) { $text = [System.IO.File]::ReadAllText($path) }
            if (-not $text.StartsWith($Context.StartLog)) { $null = $problems.Add('lost: lines of installation.log') }
            continue
        }
        if ($path.StartsWith($m.InstallRoot + [System.IO.Path]::DirectorySeparatorChar)) {
            if ($CutPackageFiles -notcontains (Split-Path -Leaf $path)) { $null = $problems.Add("lost: $path, someone else's file in the install folder") }
            continue
        }
        if ($hash -eq $Context.PayloadHash) { continue }
        if ($path -eq $m.Manifest) {
            # While a move over it is cut between its renames, the whole earlier one lies beside it.
            $manifest = Read-CutJson $m.Manifest
            if ($null -eq $manifest) { $manifest = Read-CutJson ($m.Manifest + '.old') }
            $archived = @(Get-ChildItem -LiteralPath $m.DataRoot -Filter 'uninstalled-*.json' -File | Where-Object { (Get-FileSha256 $_.FullName) -eq $hash })
            $same = $null -ne $manifest -and (ConvertTo-Json -InputObject @($manifest.Registrations, $manifest.CpsFiles) -Depth 5 -Compress) -eq
                (ConvertTo-Json -InputObject @($Context.Manifest.Registrations, $Context.Manifest.CpsFiles) -Depth 5 -Compress)
            if (-not $same -and $archived.Count -eq 0) { $null = $problems.Add('lost: the installation manifest (neither readable with its records nor archived)') }
            continue
        }
        $kept = @($records | ForEach-Object { @($_.CpsFiles) } | Where-Object {
                $_.Path -eq $path -and $_.Existed -and (Test-Path -LiteralPath $_.Backup -PathType Leaf) -and (Get-FileSha256 $_.Backup) -eq $hash })
        if ($kept.Count -eq 0) { $null = $problems.Add("lost: $path (changed or gone, and no backup that the records name holds it)") }
    }
    foreach ($value in $Context.RegistryValues) {
        $key = $value.Key
        $name = $value.Name
        if ($key -eq (Get-UninstallKeyPath)) { continue }
        $old = [string]$value.Data
        $current = $null
        if (Test-FakeRegistryKey $m $key) { $current = [string](Get-FakeRegistryValue $m $key $name) }
        if ($current -eq $old) { continue }
        if ($name -eq '' -and @($CutBench.Files | Where-Object { $old -eq (Get-OwnCopyLibraryPath $m $_) }).Count -gt 0) { continue }
        $recorded = @($records | ForEach-Object { @($_.Registrations) } | Where-Object { $_.Key -eq $key -and ($_.PreviousPath -eq $old -or $_.Path -eq $old) })
        if ($name -ne '' -or $recorded.Count -eq 0) { $null = $problems.Add("lost: registry value '$name' of $key ('$old'), now '$current', recorded nowhere") }
    }
    if ((Get-CutSystemState $m) -ne $Context.System) { $null = $problems.Add('the system folder or the prototype folder changed') }
    return $problems
}

# A complete installation: both classes on the private copies, the bridge in
# every CPS folder and beside the private copies, the private copies right, a
# readable manifest, the whole uninstall entry, and Check finding it healthy.
function Get-CutInstalledProblems($Context, [string]$What) {
    $m = $Context.Machine
    $problems = New-Object System.Collections.ArrayList
    foreach ($file in $CutBench.Files) {
        $value = Get-FakeDefault $m (Get-RegistrationKeyPath $file)
        if ($value -ne (Get-OwnCopyLibraryPath $m $file)) { $null = $problems.Add("$What`: the class of $file names '$value'") }
        $copy = Get-OwnCopyLibraryPath $m $file
        if (-not (Test-Path -LiteralPath $copy) -or (Get-FileSha256 $copy) -ne $Context.Patched[$file]) { $null = $problems.Add("$What`: the private copy $file is not right") }
    }
    $bridges = @(Join-Path $m.InstallRoot 'HARLUNE.dll') + @(Get-ChildItem -LiteralPath $m.CpsParent -Directory | ForEach-Object { Join-Path $_.FullName 'HARLUNE.dll' })
    foreach ($bridge in $bridges) {
        if (-not (Test-Path -LiteralPath $bridge) -or (Get-FileSha256 $bridge) -ne $Context.PayloadHash) { $null = $problems.Add("$What`: $bridge is not the payload") }
    }
    $manifest = Read-CutJson $m.Manifest
    if ($null -eq $manifest -or @($manifest.Registrations).Count -ne 2 -or @($manifest.ManagedFiles).Count -eq 0) { $null = $problems.Add("$What`: the manifest is missing or unreadable") }
    $entry = Get-FakeRegistryValues $m (Get-UninstallKeyPath)
    $missing = @($CutEntryValues | Where-Object { $null -eq $entry -or [string]::IsNullOrEmpty([string]$entry[$_]) })
    if ($missing.Count -gt 0) { $null = $problems.Add("$What`: the uninstall entry lacks " + ($missing -join ', ')) }
    $check = Invoke-CutRun $Context 'Check'
    $status = $null
    try { $status = ($check.Output -join "`n" | ConvertFrom-Json).Status } catch { $status = $null }
    if ($check.ExitCode -ne 0 -or $status -ne 'InstalledHealthy') { $null = $problems.Add("$What`: Check ended with $($check.ExitCode), status '$status'") }
    return $problems
}

# Lines of installation.log: each one whole, apart from a line that the cut tore.
function Get-CutLogProblems($Context, [string[]]$CutLines, [string]$What) {
    $bad = @(Get-CutLogLines $Context.Machine | Where-Object { $_ -notmatch $CutLogLine -and $CutLines -notcontains $_ })
    if ($bad.Count -gt 0) { return @("$What`: installation.log holds a broken line: '$($bad[0])'") }
    return @()
}

# Unnamed: a refusal that has nothing to do with the cut, which the page need not name.
function Get-CutRefusalProblems($Context, $Run, [string]$Before, [string]$What, [switch]$Unnamed) {
    $problems = New-Object System.Collections.ArrayList
    $lines = @($Run.Output)
    if ($lines.Count -ne 1) {
        $null = $problems.Add("$What ended with 1 but without its one message: '$($lines -join ' | ')'")
    } elseif ($Context.Messages -notcontains $lines[0]) {
        $null = $problems.Add("$What refused with a text that is none of the script's own messages: '$($lines[0])'")
    } elseif (-not $Unnamed -and -not $Context.PageText.Contains($lines[0])) {
        $null = $problems.Add("$What refused with '$($lines[0])', which the page does not name")
    }
    if ($lines.Count -eq 1) { $Context.Refusals[$What + ': ' + $lines[0]] = 1 + [int]$Context.Refusals[$What + ': ' + $lines[0]] }
    if ((Get-FakeMachineState $Context.Machine) -ne $Before) { $null = $problems.Add("$What refused but changed the machine") }
    return $problems
}

# Files of someone else's in the install folder at the cut (not the package's,
# nor a copy that a cut left beside one) are there still, unchanged.
function Get-CutKeptProblems($Context, $Table, [string]$What) {
    $m = $Context.Machine
    $problems = New-Object System.Collections.ArrayList
    foreach ($path in $Table.Keys) {
        if (-not $path.StartsWith($m.InstallRoot + [System.IO.Path]::DirectorySeparatorChar)) { continue }
        $name = Split-Path -Leaf $path
        if ($CutPackageFiles -contains $name -or $CutPackageFiles -contains ($name -replace '\.(new|old)$', '')) { continue }
        if (-not (Test-Path -LiteralPath $path) -or (Get-FileSha256 $path) -ne $Table[$path]) { $null = $problems.Add("$What removed or changed $path, someone else's file") }
    }
    return $problems
}

# Someone's own file in the install folder of a cut installation: the runs
# refuse without change, with a message that the page names, and the page's
# hand recovery (which empties the folder) brings the machine back.
function Get-CutForeignFileProblems($Context) {
    $m = $Context.Machine
    $problems = New-Object System.Collections.ArrayList
    $null = New-Item -ItemType Directory -Force -Path $m.InstallRoot
    [System.IO.File]::WriteAllText((Join-Path $m.InstallRoot 'foreign.txt'), 'the technician''s own notes')
    $state = Get-FakeMachineState $m
    foreach ($mode in @('Install', 'Uninstall')) {
        $run = Invoke-CutRun $Context $mode
        $what = "$mode after the cut with a file of someone else's in the install folder"
        if ($run.ExitCode -ne 1) { $null = $problems.Add("$what ended with $($run.ExitCode): $($run.Output)"); return $problems }
        foreach ($p in (Get-CutRefusalProblems $Context $run $state $what)) { $null = $problems.Add($p) }
    }
    try {
        Invoke-FakeConsole $m $Context.PageBlocks
        if (-not (Test-CutBack $Context)) { $null = $problems.Add("The page's hand recovery does not give back the machine before the installation:`n" + (Get-CutView $m)) }
        if ((Get-CutSystemState $m) -ne $Context.System) { $null = $problems.Add("The page's hand recovery changed the system folder") }
        $again = Invoke-CutRun $Context 'Install'
        if ($again.ExitCode -ne 0) { $null = $problems.Add("Install after the page's hand recovery ended with $($again.ExitCode): $($again.Output)") }
        else { foreach ($p in (Get-CutInstalledProblems $Context "Install after the page's hand recovery")) { $null = $problems.Add($p) } }
    } catch {
        $null = $problems.Add("The page's hand recovery failed: " + $_.Exception.Message)
    }
    return $problems
}

# What a person can do next on the state a cut left: Install completes (after
# finishing the rollback of an installation that never committed), and its
# uninstall gives back the machine before; Check reports without change;
# Uninstall alone gives back the machine before, or finds nothing to undo on a
# machine that is as before. And on the state that someone's own file in the
# install folder makes of it, which the run must not remove: Install and
# Uninstall refuse without change, with a message that the page names, and the
# page's hand recovery brings the machine back. Verdicts are kept per state:
# cuts that leave the same machine share them.
function Get-CutFollowUpProblems($Context) {
    $m = $Context.Machine
    $key = Get-Sha256 ([System.Text.Encoding]::UTF8.GetBytes((Get-FakeMachineState $m -WithLog)))
    if ($Context.Verdicts.ContainsKey($key)) { return $Context.Verdicts[$key] }
    $cut = Save-FakeMachine $m (Join-Path $Context.Work 'cut')
    $cutState = Get-FakeMachineState $m
    $cutLines = @(Get-CutLogLines $m)
    $cutTable = Get-FakeFileTable $m.InstallRoot
    $problems = New-Object System.Collections.ArrayList

    $install = Invoke-CutRun $Context 'Install'
    if ($install.ExitCode -eq 0) {
        foreach ($p in (Get-CutInstalledProblems $Context 'Install after the cut')) { $null = $problems.Add($p) }
        foreach ($p in (Get-CutKeptProblems $Context $cutTable 'Install after the cut')) { $null = $problems.Add($p) }
        $uninstall = Invoke-CutRun $Context 'Uninstall'
        if ($uninstall.ExitCode -ne 0 -or -not (Test-CutBack $Context)) {
            $null = $problems.Add("Install after the cut completed, but its uninstall (exit $($uninstall.ExitCode)) does not give back the machine before the installation:`n" + (Get-CutView $m))
        }
    } else {
        $null = $problems.Add("Install after the cut ended with $($install.ExitCode): $($install.Output)")
    }
    foreach ($p in (Get-CutLogProblems $Context $cutLines 'Install after the cut')) { $null = $problems.Add($p) }

    # A run refused for a reason of its own writes its log line whole, also
    # after a line that the cut tore.
    Restore-FakeMachine $m $cut
    $m.CpsProcesses = @([pscustomobject]@{ Name = 'gp300' })
    $busy = Invoke-CutRun $Context 'Install'
    $m.CpsProcesses = @()
    if ($busy.ExitCode -ne 1) { $null = $problems.Add("Install while CPS runs after the cut ended with $($busy.ExitCode): $($busy.Output)") }
    else { foreach ($p in (Get-CutRefusalProblems $Context $busy $cutState 'Install while CPS runs after the cut' -Unnamed)) { $null = $problems.Add($p) } }
    foreach ($p in (Get-CutLogProblems $Context $cutLines 'Install while CPS runs after the cut')) { $null = $problems.Add($p) }

    Restore-FakeMachine $m $cut
    $check = Invoke-CutRun $Context 'Check'
    if ($check.ExitCode -eq 0 -or $check.ExitCode -eq 2) {
        if ((Get-FakeMachineState $m) -ne $cutState) { $null = $problems.Add('Check after the cut changed the machine') }
    } else {
        $null = $problems.Add("Check after the cut ended with $($check.ExitCode), while Install completes: $($check.Output)")
    }

    Restore-FakeMachine $m $cut
    $uninstall = Invoke-CutRun $Context 'Uninstall'
    $uninstallMessage = @($uninstall.Output) -join ' | '
    $nothingToUndo = $uninstall.ExitCode -eq 1 -and $uninstallMessage -eq 'The installation manifest was not found. No changes were made.' -and (Test-CutBack $Context)
    if ($uninstall.ExitCode -eq 0) {
        if (-not (Test-CutBack $Context)) { $null = $problems.Add("Uninstall after the cut completed without giving back the machine before the installation:`n" + (Get-CutView $m)) }
        foreach ($p in (Get-CutKeptProblems $Context $cutTable 'Uninstall after the cut')) { $null = $problems.Add($p) }
    } elseif ($nothingToUndo) {
        foreach ($p in (Get-CutRefusalProblems $Context $uninstall $cutState 'Uninstall after the cut')) { $null = $problems.Add($p) }
    } else {
        $null = $problems.Add("Uninstall after the cut ended with $($uninstall.ExitCode): $uninstallMessage`n" + (Get-CutView $m))
    }
    foreach ($p in (Get-CutLogProblems $Context $cutLines 'Uninstall after the cut')) { $null = $problems.Add($p) }

    if ($Context.Kind -eq 'fresh') {
        Restore-FakeMachine $m $cut
        if (-not (Test-Path -LiteralPath $m.Manifest) -and -not (Test-Path -LiteralPath ($m.Manifest + '.old'))) {
            foreach ($p in (Get-CutForeignFileProblems $Context)) { $null = $problems.Add($p) }
        }
    }
    $Context.Verdicts[$key] = $problems
    return $problems
}
