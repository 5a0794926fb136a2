# Real cuts in the system test's wine prefix: the test build of the setup
# program installs and uninstalls, and its installer script's PowerShell process
# (the setup program's child, and nothing else) is ended hard, as Task Manager's
# End task does (Stop-Process -Force), at points spread over the run. After each
# cut: nothing is lost, Check changes nothing, and one "setup /quiet" alone gives
# a healthy installation (finishing the cut one's rollback first where it never
# committed) through which the CPS stand-in reads the radio; its uninstall gives
# back the machine before. Then the ways a technician may go on: emptying the
# install folder after a cut, a second cut attempt, and a file of someone else's
# in the install folder, which the setup refuses and the page's hand recovery
# (its command blocks, run as written) clears.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File Invoke-CutSystemTest.ps1 -ComPort COM7
#
# Runs only in the system test's prefix (tools/system-prefix.sh: wine, with the
# prefix's marker file), started by test_system_cuts.py, which keeps the prefix
# before and gives it back afterwards; anywhere else it refuses, changing
# nothing (exit code 2). It runs from a copy of the system-test bundle
# (harlune-setup-test.exe, payload\, VComESbp.dll, VComSbep.dll, gp300.exe,
# settings.conf, radio.json, and the kit's Kit.psm1, Kit.cs and Product.psd1)
# with this file beside them, lays out the stand-in
# Motorola world itself (the libraries in %WINDIR%\SysWOW64 with their class
# registrations, gp300.exe in the CPS folder, and an earlier HARLUNE.dll in the
# CPS folder, which an installation backs up and an uninstall puts back) and
# refuses a prefix that has CPS, other Motorola libraries or registrations, or
# an installation of the product. The far end of -ComPort must be the simulated
# radio (radiosim.py with radio.json).
#
# Prints one block per cut: where the kill was aimed, the changes the machine
# shows (the cut point hit), and what each follow-up did. Exit code 0 when every
# check held, 1 otherwise.
param(
    [Parameter(Mandatory = $true)][string]$ComPort
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# The machine, the programs and the product's names: Kit.psm1 of the kit
# bundle, beside this file.
Import-Module (Join-Path $PSScriptRoot 'Kit.psm1') -DisableNameChecking
$EarlierBridge = 'an earlier HARLUNE.dll that CPS loaded before this product'
$PayloadDigest = Get-PayloadDigest $Product.Bridge

function Test-UninstallEntry { return Test-RegistryKey $UninstallKey }

function Get-UninstallValueCount {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($UninstallKey)
        if ($null -eq $key) { return 0 }
        try { return $key.ValueCount } finally { $key.Close() }
    } finally { $view.Close() }
}

# What the product changes outside its own folders: the registrations as CPS
# sees them, the CPS folder, the uninstall entry, the manifest.
function Get-View {
    $lines = @()
    foreach ($class in $Classes) { $lines += 'registration ' + $class.Label + ' = ' + (Get-Registration $class) }
    $lines += 'CPS folder: ' + (Get-FolderDigests $CpsFolder)
    $lines += 'uninstall entry: ' + (Test-UninstallEntry)
    $lines += 'manifest: ' + (Test-Path -LiteralPath $Manifest)
    return $lines -join "`n"
}

function Get-SystemDigests {
    return (($Classes | ForEach-Object { $_.File + ' ' + (Get-FileDigest (Get-OriginalPath $_)) }) -join '; ')
}

function Get-NewestBackup {
    return (@(Get-ChildItem -LiteralPath $DataRoot -Directory -Filter 'backup-*' -ErrorAction SilentlyContinue | Sort-Object Name) | Select-Object -Last 1)
}

# The changes an installation makes, in its order, each as a test of the machine;
# the ones that hold show how far a cut run got.
$InstallChanges = [ordered]@{
    'install folder' = { Test-Path -LiteralPath $InstallRoot }
    'backup folder' = { $null -ne (Get-NewestBackup) }
    'backup of the CPS HARLUNE.dll' = { $b = Get-NewestBackup; $null -ne $b -and (Test-Path -LiteralPath (Join-Path $b.FullName 'cps-0-HARLUNE.dll')) }
    'before.json' = { $b = Get-NewestBackup; $null -ne $b -and (Test-Path -LiteralPath (Join-Path $b.FullName 'before.json')) }
    'HARLUNE.dll in the install folder' = { Test-Path -LiteralPath (Join-Path $InstallRoot 'HARLUNE.dll') }
    'private copies' = { (Test-Path -LiteralPath (Get-OwnCopyPath $Classes[0])) -and (Test-Path -LiteralPath (Get-OwnCopyPath $Classes[1])) }
    'HARLUNE.dll in the CPS folder replaced' = { (Test-Path -LiteralPath $CpsBridge) -and (Get-FileDigest $CpsBridge) -eq $PayloadDigest }
    'install.ps1, Documentation.html, Setup.exe' = { @('install.ps1', 'Documentation.html', 'Setup.exe' | Where-Object { Test-Path -LiteralPath (Join-Path $InstallRoot $_) }).Count -eq 3 }
    'ESBEP on its private copy' = { (Get-Registration $Classes[0]) -eq (Get-OwnCopyPath $Classes[0]) }
    'SBEP on its private copy' = { (Get-Registration $Classes[1]) -eq (Get-OwnCopyPath $Classes[1]) }
    'manifest' = { Test-Path -LiteralPath $Manifest }
    'uninstall entry key' = { Test-UninstallEntry }
    'uninstall entry whole' = { (Get-UninstallValueCount) -eq 9 }
    'log line' = { @(Get-LogLines | Where-Object { $_ -like 'Installed *' }).Count -gt 0 }
}
$UninstallChanges = [ordered]@{
    'ESBEP on its restore path' = { (Get-Registration $Classes[0]) -eq (Get-OriginalPath $Classes[0]) }
    'SBEP on its restore path' = { (Get-Registration $Classes[1]) -eq (Get-OriginalPath $Classes[1]) }
    'HARLUNE.dll in the CPS folder put back' = { (Test-Path -LiteralPath $CpsBridge) -and (Get-FileDigest $CpsBridge) -ne $PayloadDigest }
    'uninstall entry removed' = { -not (Test-UninstallEntry) }
    'manifest archived' = { -not (Test-Path -LiteralPath $Manifest) }
}

function Get-ChangesShown($Changes) {
    return @($Changes.Keys | Where-Object { & $Changes[$_] })
}

# ---- programs ----------------------------------------------------------------

# A setup run waited for to its end, without the kit's time limits and box
# watch (the cuts need no desktop); its exit code.
function Invoke-SetupToEnd([string]$Arguments) {
    $process = Start-Program $Setup $Arguments
    $process.WaitForExit()
    return $process.ExitCode
}

# The processes that the given one started: PowerShell 7 gives each process its
# parent; Windows PowerShell asks WMI (which wine's PowerShell 7 cannot reach).
function Get-ChildIds([int]$Id) {
    if ($PSVersionTable.PSEdition -eq 'Core') {
        return @(Get-Process | Where-Object { $null -ne $_.Parent -and $_.Parent.Id -eq $Id } | ForEach-Object { $_.Id })
    }
    return @(Get-CimInstance -ClassName Win32_Process -Filter ('ParentProcessId = ' + $Id) | ForEach-Object { [int]$_.ProcessId })
}

# Ends a process at once, then every process below it.
function Stop-Tree([int]$Id) {
    Stop-Process -Id $Id -Force -ErrorAction SilentlyContinue
    foreach ($child in @(Get-ChildIds $Id)) { Stop-Tree $child }
}

# Starts the setup program and ends its installer script's PowerShell process,
# the setup program's own child, with whatever it started, hard as soon as Aim
# holds. Killed tells whether the kill came before the script ended by itself.
function Invoke-CutSetup([string]$Arguments, [scriptblock]$Aim) {
    $setup = Start-Program $Setup $Arguments
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $killed = $false
    $installer = $null
    while (-not $setup.HasExited -and $watch.Elapsed.TotalSeconds -lt 180) {
        if ($null -eq $installer) {
            $installer = @(Get-ChildIds $setup.Id) | Select-Object -First 1
        }
        if ($null -ne $installer -and (& $Aim)) {
            try { Stop-Tree $installer; $killed = $true } catch { $killed = $false }
            break
        }
        Start-Sleep -Milliseconds 5
    }
    if (-not $setup.WaitForExit(180000)) { $setup.Kill(); throw 'the setup program did not end' }
    return @{ Killed = $killed; ExitCode = $setup.ExitCode; Seconds = [Math]::Round($watch.Elapsed.TotalSeconds, 1) }
}

# The CPS stand-in reads three blocks from the simulated radio through the bridge.
function Assert-RadioRead {
    $out = [System.IO.Path]::GetTempFileName()
    try {
        $process = Start-CapturedProgram $Gp300 $ComPort $out
        $process.WaitForExit()
        $cps = ConvertFrom-CpsOutput $process.ExitCode ([System.IO.File]::ReadAllText($out))
    } finally {
        Remove-Item -LiteralPath $out -Force -ErrorAction SilentlyContinue
    }
    if ($cps.ExitCode -ne 0 -or $cps.Result -ne 'ok' -or $cps.Blocks.Count -ne 3) {
        throw ('the CPS stand-in did not read the radio (exit ' + $cps.ExitCode + '): ' + $cps.Output)
    }
}

# ---- the page's hand recovery ---------------------------------------------------

function Get-PageRecoveryCommands {
    $text = [System.IO.File]::ReadAllText((Join-Path $PayloadFolder 'Documentation.html'))
    $section = [regex]::Match($text, '(?s)<section id="uninstall">(.*?)</section>')
    if (-not $section.Success) { throw 'the page has no section "uninstall"' }
    $blocks = @(foreach ($match in [regex]::Matches($section.Groups[1].Value, '(?s)<pre[^>]*>(.*?)</pre>')) {
            [System.Net.WebUtility]::HtmlDecode($match.Groups[1].Value)
        })
    if ($blocks.Count -eq 0) { throw 'the page gives no recovery commands' }
    return , $blocks
}

# Runs the blocks in order in one scope, as an administrator pastes them into one console.
function Invoke-PageRecovery {
    & { param($PageBlocks) foreach ($PageBlock in $PageBlocks) { $null = . ([scriptblock]::Create($PageBlock)) } } (Get-PageRecoveryCommands)
}

# ---- checks ------------------------------------------------------------------------

$script:Failures = New-Object System.Collections.ArrayList

function Test-That([bool]$Condition, [string]$What) {
    if ($Condition) { return }
    $null = $script:Failures.Add($What)
    Write-Step ('FAILED: ' + $What)
}

# Lines go straight to the console (Say), so that functions return only their results.
function Write-Step([string]$Text) { Say ('    ' + $Text) }

# Nothing lost: the Motorola originals untouched, and the CPS folder's earlier
# HARLUNE.dll either in place or in the backup that before.json names.
function Test-NothingLost([string]$Label) {
    Test-That ((Get-SystemDigests) -eq $SystemDigests) "$Label`: the Motorola originals in SysWOW64 changed"
    if ((Test-Path -LiteralPath $CpsBridge) -and (Get-FileDigest $CpsBridge) -eq $EarlierDigest) { return }
    $kept = $false
    foreach ($backup in @(Get-ChildItem -LiteralPath $DataRoot -Directory -Filter 'backup-*' -ErrorAction SilentlyContinue)) {
        if (-not (Test-Path -LiteralPath (Join-Path $backup.FullName 'before.json'))) { continue }
        $record = [System.IO.File]::ReadAllText((Join-Path $backup.FullName 'before.json')) | ConvertFrom-Json
        foreach ($file in @($record.CpsFiles)) {
            if ($file.Existed -and (Test-Path -LiteralPath $file.Backup) -and (Get-FileDigest $file.Backup) -eq $EarlierDigest) { $kept = $true }
        }
    }
    Test-That $kept "$Label`: the earlier HARLUNE.dll of the CPS folder is neither in place nor in the backup that before.json names"
}

# A setup run on the state a cut left: it completes (0, or 2 for a check) or it
# refuses (1) without changing anything; a refusal's message is its log line.
function Invoke-FollowUp([string]$Arguments, [string]$Label) {
    $before = Get-View
    $files = Get-FolderDigests $InstallRoot
    $lines = @(Get-LogLines).Count
    $code = Invoke-SetupToEnd $Arguments
    $message = ''
    $new = @(Get-LogLines | Select-Object -Skip $lines)
    if ($code -eq 1 -and $new.Count -gt 0) { $message = $new[-1] -replace '^ERROR \S+ ', '' }
    Write-Step ("setup $Arguments -> $code" + $(if ($message) { ": $message" } else { '' }))
    if ($code -eq 1 -or $Arguments -like '/check*') {
        Test-That ((Get-View) -eq $before -and (Get-FolderDigests $InstallRoot) -eq $files) "$Label`: setup $Arguments changed the machine"
    }
    Test-That (@(0, 1, 2) -contains $code) "$Label`: setup $Arguments ended with $code"
    return $code
}

function Test-Pristine([string]$Label) {
    $view = Get-View
    Test-That ($view -eq $Pristine) "$Label`: the machine is not as before the installation:`n$view"
}

function Test-Installed([string]$Label) {
    foreach ($class in $Classes) { Test-That ((Get-Registration $class) -eq (Get-OwnCopyPath $class)) "$Label`: $($class.Label) is not on its private copy" }
    Test-That ((Test-Path -LiteralPath $CpsBridge) -and (Get-FileDigest $CpsBridge) -eq $PayloadDigest) "$Label`: the CPS folder has no bridge"
    Test-That (Test-UninstallEntry) "$Label`: no uninstall entry"
    Test-That (Test-Path -LiteralPath $Manifest) "$Label`: no manifest"
}

# Installs afresh, reads the radio, uninstalls, and leaves the machine as it was
# before any installation: no install folder, no data folder.
function Complete-Cycle([string]$Label, [bool]$Installed) {
    if (-not $Installed) { Test-That ((Invoke-FollowUp '/quiet' $Label) -eq 0) "$Label`: a fresh installation did not complete" }
    Test-Installed $Label
    try { Assert-RadioRead; Write-Step 'the CPS stand-in read the radio through the bridge' } catch { Test-That $false "$Label`: $($_.Exception.Message)" }
    Test-That ((Invoke-FollowUp '/uninstall /quiet' $Label) -eq 0) "$Label`: the uninstall did not complete"
    Test-Pristine "$Label, after the uninstall"
    Reset-Product
}

function Reset-Product {
    foreach ($folder in @($InstallRoot, (Split-Path -Parent $DataRoot))) {
        if (Test-Path -LiteralPath $folder) { Remove-Item -LiteralPath $folder -Recurse -Force }
    }
}

# ---- the machine ----------------------------------------------------------------------

# Reasons not to run here: anywhere but the system test's wine prefix, whose
# folder tools/system-prefix.sh marks and whose drive C: holds this file. A
# prefix that already has the Motorola side or the product the kit refuses as
# it refuses any machine (Test-CleanMachine).
function Test-SystemPrefix {
    $refusals = @()
    $prefix = [Environment]::GetEnvironmentVariable('WINEPREFIX')
    if (-not (Test-RegistryKey 'SOFTWARE\Wine')) {
        $refusals += 'this is not a wine prefix'
    } elseif (-not $prefix) {
        $refusals += 'WINEPREFIX names no prefix'
    } else {
        $root = 'Z:' + $prefix.Replace('/', '\').TrimEnd('\')
        if (-not (Test-Path -LiteralPath (Join-Path $root '.harlune-system-prefix'))) {
            $refusals += 'the prefix ' + $prefix + ' is not the system test''s: it has no .harlune-system-prefix'
        } elseif (-not (Test-Path -LiteralPath (Join-Path $root ('drive_c' + $PSCommandPath.Substring(2))))) {
            $refusals += 'drive C: is not the drive_c of the prefix ' + $prefix
        }
    }
    return $refusals
}

$refusals = @(Test-SystemPrefix) + @(Test-CleanMachine)
if ($refusals.Count -gt 0) {
    Say 'Refused: the real cuts run only in the system test''s prefix, which test_system_cuts.py keeps and gives back; nothing was changed.'
    foreach ($refusal in $refusals) { Say ('  - ' + $refusal) }
    exit 2
}

# The Motorola side as the kit lays it out, and an earlier HARLUNE.dll in the
# CPS folder, which an installation backs up and an uninstall puts back.
Initialize-MotorolaWorld
[System.IO.File]::WriteAllText($CpsBridge, $EarlierBridge)
Reset-Product
$SystemDigests = Get-SystemDigests
$EarlierDigest = Get-FileDigest $CpsBridge
$Pristine = Get-View
$Watch = [System.Diagnostics.Stopwatch]::StartNew()

# Kills aimed at points spread over an installation: in the preparation, at the
# start of the commit stage, inside it, and at its end.
$Aims = [ordered]@{
    'a backup folder appears' = { $null -ne (Get-NewestBackup) }
    'before.json appears' = { $b = Get-NewestBackup; $null -ne $b -and (Test-Path -LiteralPath (Join-Path $b.FullName 'before.json')) }
    'HARLUNE.dll appears in the install folder' = { Test-Path -LiteralPath (Join-Path $InstallRoot 'HARLUNE.dll') }
    'the CPS folder HARLUNE.dll is replaced' = { (Get-Item -LiteralPath $CpsBridge -ErrorAction SilentlyContinue).Length -eq $PayloadLength }
    'a registration names its private copy' = { (Get-Registration $Classes[0]) -eq (Get-OwnCopyPath $Classes[0]) }
    'the manifest appears' = { Test-Path -LiteralPath $Manifest }
}
$PayloadLength = (Get-Item -LiteralPath (Join-Path $PayloadFolder 'HARLUNE.dll')).Length

# Kills an installation when Aim holds and shows how far it got.
function Invoke-CutInstallation([string]$Label, [scriptblock]$Aim) {
    $cut = Invoke-CutSetup '/quiet' $Aim
    $shown = Get-ChangesShown $InstallChanges
    Write-Step ('killed: ' + $cut.Killed + ', setup exit code ' + $cut.ExitCode + ', after ' + $cut.Seconds + ' s')
    Write-Step ('cut point hit, the changes made: ' + $(if ($shown.Count) { $shown -join ', ' } else { 'none' }))
    if ($cut.Killed -and $shown -contains 'HARLUNE.dll in the install folder' -and $shown -notcontains 'log line') { $script:CommitCuts++ }
    Test-NothingLost $Label
    return $cut
}

# The next cut of the cases that follow a technician: an installation killed
# when a registration names its private copy. Then tells what happens next.
# Returns the cut's label.
function Invoke-RegisteredCut([string]$Then) {
    $script:number++
    $label = "cut $script:number"
    Say ("$label, installation killed when a registration names its private copy" + $Then)
    $cut = Invoke-CutInstallation $label $Registered
    Test-That $cut.Killed "$label`: the installation ended before the kill"
    return $label
}

$number = 0
$script:CommitCuts = 0
foreach ($aim in $Aims.Keys) {
    $number++
    $label = "cut $number"
    Say ("$label, installation killed when $aim")
    $null = Invoke-CutInstallation $label $Aims[$aim]
    Test-That ((Invoke-FollowUp '/check /quiet' $label) -ne 1) "$label`: the check refused"
    Complete-Cycle $label $false
}

Test-That ($script:CommitCuts -gt 0) 'no kill landed inside the commit stage: the cuts tested too little'

# The ways a technician may go on after a cut in the commit stage.
$Registered = $Aims['a registration names its private copy']

$label = Invoke-RegisteredCut '; then the install folder emptied by hand'
Get-ChildItem -LiteralPath $InstallRoot -Force | Remove-Item -Recurse -Force
Complete-Cycle $label $false

$label = Invoke-RegisteredCut ', and a second attempt killed likewise'
$first = Get-NewestBackup
$cut = Invoke-CutInstallation "$label, second attempt" {
    (Test-Path -LiteralPath (Join-Path $first.FullName 'rolled-back.json')) -and (& $Registered)
}
Test-That $cut.Killed "$label`: the second attempt ended before the kill"
Complete-Cycle $label $false

$label = Invoke-RegisteredCut '; then a file of someone else''s in the install folder'
[System.IO.File]::WriteAllText((Join-Path $InstallRoot 'notes.txt'), 'the technician''s own notes')
Test-That ((Invoke-FollowUp '/quiet' $label) -eq 1) "$label`: the installation did not refuse a file of someone else's"
Test-That ((Invoke-FollowUp '/uninstall /quiet' $label) -eq 1) "$label`: the uninstall did not refuse a file of someone else's"
Invoke-PageRecovery
Write-Step "the page's hand recovery ran"
Test-Pristine "$label, after the page's hand recovery"
Test-NothingLost "$label, after the page's hand recovery"
Complete-Cycle $label $false

# One uninstall, killed when it has given the classes back.
$number++
$label = "cut $number"
Say ("$label, uninstall killed when the registrations are back on the Motorola originals")
Test-That ((Invoke-FollowUp '/quiet' $label) -eq 0) "$label`: the installation did not complete"
$cut = Invoke-CutSetup '/uninstall /quiet' { @($Classes | Where-Object { (Get-Registration $_) -eq (Get-OriginalPath $_) }).Count -ge 1 }
$shown = Get-ChangesShown $UninstallChanges
Write-Step ('killed: ' + $cut.Killed + ', setup exit code ' + $cut.ExitCode + ', after ' + $cut.Seconds + ' s')
Write-Step ('cut point hit, the changes made: ' + $(if ($shown.Count) { $shown -join ', ' } else { 'none' }))
Test-That $cut.Killed "$label`: the uninstall ended before the kill"
Test-NothingLost $label
Test-That ((Invoke-FollowUp '/check /quiet' $label) -ne 1) "$label`: the check refused"
$again = Invoke-FollowUp '/uninstall /quiet' $label
Test-That ($again -eq 0) "$label`: the uninstall run again did not complete"
Test-Pristine "$label, after the uninstall run again"
Test-NothingLost "$label, after the uninstall run again"
Complete-Cycle $label $false

[System.IO.File]::Delete($CpsBridge)
Say ('real cuts: ' + $number + ' cuts in ' + [Math]::Round($Watch.Elapsed.TotalSeconds) + ' s, ' + $script:Failures.Count + ' failed checks')
if ($script:Failures.Count -gt 0) { exit 1 }
exit 0
