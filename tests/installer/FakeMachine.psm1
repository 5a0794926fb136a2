# The fake machine: a Windows machine for installer/install.ps1, on Linux, and
# the real, stamped script run on it.
#
#   Import-Module tests/installer/FakeMachine.psm1
#   $machine = New-FakeMachine -Root '/tmp/x/machine'      # empty folder tree + registry
#   Initialize-StandardMachine $machine $libraries           # CPS folder, Motorola libraries, class keys
#   $package = New-InstallerPackage -Folder '/tmp/x/pkg' -Libraries $libraries -Payload $bytes
#   $run = Invoke-InstallerScript -Script $package.Script -Machine $machine -Mode Install -Quiet
#   $run.ExitCode; $run.Output; $machine.MessageBoxes; Get-FakeDefault $machine $key
#
# The machine is a folder tree standing for ProgramFiles(x86), ProgramData,
# windir and the C: drive (for paths such as C:\MorvaskOps\...), plus the state
# that only Windows has: the registry, administrator rights, the machine-scope
# processor architecture, running CPS processes, port devices. Its folders and
# the product's keys come from tests/support/Product.psd1.
#
# The registry: keys by provider path ('HKLM:\SOFTWARE\...', the 64-bit view),
# each with its values by name ('' is the default value), each value with its
# kind (String, ExpandString, MultiString, DWord, QWord, Binary) and its data.
# Tests read and change it only through the accessors below (Get-FakeDefault,
# Set-FakeRegistryValue, Get-FakeRegistryValues, Remove-FakeRegistryKey, ...);
# the fakes answer from it as Windows does (an ExpandString comes back expanded).
#
# The seams: Seams.psd1 lists what the fakes replace, the script's platform
# functions and the commands it calls. Each has its fake here, a function named
# "Fake" and the seam's name without its dash (FakeReadDefault for Read-Default);
# a run puts an alias of each seam's name in front of the script's own function
# (an alias goes before a function). Importing this module fails when a seam, or
# a function of the script's Platform section, has no fake (Get-FakeGaps).
# Contract.Tests.ps1 holds every fake against the real platform.
#
# Invoke-InstallerScript points the process environment at the tree, runs the
# script file with the fakes in place, restores the environment and returns the
# exit code and the standard output. Message boxes shown are collected in
# $machine.MessageBoxes (Text, Icon). Invoke-OnFakeMachine runs a block with the
# same fakes and the script's functions loaded, for calling single functions;
# Invoke-FakeConsole runs commands as an administrator pastes them into a console.
#
# Hidden files: a name that begins with a dot is hidden here as on any Unix file
# system. Windows also hides files by attribute, which Linux cannot carry; full
# paths added to $machine.HiddenPaths count as hidden in the script's listings
# (Get-ChildItem leaves them out unless -Force is given). In the same way, full
# paths in $machine.ReadOnlyPaths are read-only files, and $machine.HeldFiles
# (full path -> 'Read', 'ReadWrite' or 'Delete') are files that another program
# holds open with that share mode: the fakes refuse what Windows refuses on them,
# with Windows' errors. $machine.PortCommands = $false: a PowerShell without the
# PnP commands (as in the system prefix).
#
# Fault injection: $machine.FailStep = N makes commit step N fail right after it
# has done its work; $machine.WriteDefaultBudget = N lets N registry writes
# succeed and fails every later one (-1: no limit); $machine.FailRenameTo lists
# paths to which every rename fails.
#
# Changes and cuts: every change that a run makes to the machine passes one of
# the seams that Seams.psd1 marks as changing (each folder made, file written,
# copied, moved or deleted, registry value or key written or removed, access
# list set), and each is listed in $machine.Changes (Kind, Target, Tearable) in
# the order made. $machine.CutAt = N ends the next run dead at its Nth change,
# as a power loss does: the change is not made (or, with $machine.CutTorn on a
# file's write, the file holds only the first half of its new bytes), and the
# run ends at once with exit code $FakeCutExitCode through PowerShell's exit,
# which no catch of the script intercepts: no rollback, no failure handler, no
# message. $machine.CutDone tells that the cut happened; CutAt and CutTorn are
# cleared after each run. $machine.ChangesAfterCut counts changes that some code
# still made after the cut (a finally block would); it stays 0.
# $machine.Clock, when set, is the time that Get-Date gives the script; it moves
# on by one second at each call, so that names stamped to the second differ
# between runs and two runs from the same state name the same folders.
#
# From outside PowerShell: Invoke-FakeMachineRun.ps1 beside this file runs one
# script once and prints the result as JSON.

$SourceRoot = (Resolve-Path (Join-Path $PSScriptRoot '../..')).Path
$Product = Import-PowerShellDataFile (Join-Path $SourceRoot 'tests/support/Product.psd1')
$SeamTable = Import-PowerShellDataFile (Join-Path $PSScriptRoot 'Seams.psd1')
$InstallerTemplate = Join-Path $SourceRoot 'installer/install.ps1'
$FakeCutExitCode = 99

# ---- the product's places ----------------------------------------------------

# A path of Product.psd1 (Windows separators) below a folder of the tree.
function Join-ProductPath([string]$Folder, [string]$Relative) {
    return (Join-Path $Folder $Relative.Replace('\', [System.IO.Path]::DirectorySeparatorChar))
}

function Get-RegistrationKeyPath([string]$File) {
    $class = $Product.Classes | Where-Object { $_.File -eq $File }
    return ('HKLM:\' + $Product.ClassRoot + '\' + $class.CLSID + '\InprocServer32')
}

function Get-UninstallKeyPath { return ('HKLM:\' + $Product.UninstallKey) }

function Get-ProductClasses { return $Product.Classes }

function Get-OriginalLibraryPath($Machine, [string]$File) {
    return (Join-Path (Join-Path $Machine.Windir 'SysWOW64') $File)
}

function Get-OwnCopyLibraryPath($Machine, [string]$File) {
    return (Join-Path $Machine.InstallRoot $File)
}

# ---- the machine ---------------------------------------------------------------

function New-FakeMachine([string]$Root) {
    $machine = @{
        Root = $Root
        ProgramFilesX86 = Join-Path $Root 'ProgramFiles(x86)'
        ProgramData = Join-Path $Root 'ProgramData'
        Windir = Join-Path $Root 'Windows'
        CDrive = Join-Path $Root 'C'
        Registry = @{}
        IsAdministrator = $true
        Architecture = 'ARM64'
        CpsProcesses = @()
        Ports = @()
        MessageBoxes = New-Object System.Collections.ArrayList
        ProtectedFolders = New-Object System.Collections.ArrayList
        HiddenPaths = New-Object System.Collections.ArrayList
        ReadOnlyPaths = New-Object System.Collections.ArrayList
        HeldFiles = @{}
        PortCommands = $true
        FailStep = 0
        WriteDefaultBudget = -1
        Changes = New-Object System.Collections.ArrayList
        CutAt = 0
        CutTorn = $false
        CutDone = $false
        ChangesAfterCut = 0
        Clock = $null
        FailRenameTo = @()
    }
    foreach ($folder in @($machine.ProgramFilesX86, $machine.ProgramData, (Join-Path $machine.Windir 'SysWOW64'), $machine.CDrive)) {
        $null = New-Item -ItemType Directory -Force -Path $folder
    }
    $machine.CpsFolder = Join-ProductPath $machine.ProgramFilesX86 $Product.CpsFolder
    $machine.CpsParent = Split-Path -Parent $machine.CpsFolder
    $machine.InstallRoot = Join-ProductPath $machine.ProgramFilesX86 $Product.InstallFolder
    $machine.DataRoot = Join-ProductPath $machine.ProgramData $Product.DataFolder
    $machine.Manifest = Join-Path $machine.DataRoot $Product.Manifest
    $machine.Log = Join-Path $machine.DataRoot $Product.InstallLog
    return $machine
}

# CPS R03.11.16_EN with gp300.exe, both Motorola libraries in SysWOW64 and both
# class keys naming them, as on a machine with CPS freshly installed.
function Initialize-StandardMachine($Machine, [hashtable]$Libraries) {
    $null = New-Item -ItemType Directory -Force -Path $Machine.CpsFolder
    [System.IO.File]::WriteAllText((Join-Path $Machine.CpsFolder 'gp300.exe'), 'cps')
    foreach ($class in $Product.Classes) {
        $original = Get-OriginalLibraryPath $Machine $class.File
        [System.IO.File]::WriteAllBytes($original, $Libraries[$class.File])
        Set-FakeDefault $Machine (Get-RegistrationKeyPath $class.File) $original
    }
}

# Writes a manual prototype library below the prototype folder of drive C:
# (Relative uses backslashes; no bytes: no file) and returns the registry value
# naming it.
function Set-PrototypeLibrary($Machine, [string]$Relative, [byte[]]$Bytes) {
    $path = Join-ProductPath $Machine.CDrive ($Product.PrototypeFolder.Substring(3) + '\' + $Relative)
    $null = New-Item -ItemType Directory -Force -Path (Split-Path -Parent $path)
    if ($null -ne $Bytes) { [System.IO.File]::WriteAllBytes($path, $Bytes) }
    return ($Product.PrototypeFolder + '\' + $Relative)
}

function Test-PrototypePath([string]$Value) {
    return ($Value -like ($Product.PrototypeFolder + '\*'))
}

# The fake machine's folders in the environment variables that name them;
# returns the values they had, for Restore-Environment.
function Set-MachineEnvironment($Machine) {
    $environment = @{ 'ProgramFiles(x86)' = $Machine.ProgramFilesX86; 'ProgramData' = $Machine.ProgramData; 'windir' = $Machine.Windir }
    $saved = @{}
    foreach ($name in $environment.Keys) {
        $saved[$name] = [Environment]::GetEnvironmentVariable($name)
        [Environment]::SetEnvironmentVariable($name, $environment[$name])
    }
    return $saved
}

function Restore-Environment([hashtable]$Saved) {
    foreach ($name in $Saved.Keys) { [Environment]::SetEnvironmentVariable($name, $Saved[$name]) }
}

# ---- the registry --------------------------------------------------------------

# A value as the registry keeps it: its kind, and its data in that kind's type.
function New-RegistryValue([string]$Kind, $Data) {
    if ($Kind -eq 'String' -or $Kind -eq 'ExpandString') { $typed = [string]$Data }
    elseif ($Kind -eq 'DWord') { $typed = [int]$Data }
    elseif ($Kind -eq 'QWord') { $typed = [long]$Data }
    elseif ($Kind -eq 'MultiString') { $typed = [string[]]@($Data) }
    elseif ($Kind -eq 'Binary') { $typed = [byte[]]@($Data) }
    else { throw "The registry has no value kind '$Kind'." }
    return @{ Kind = $Kind; Data = $typed }
}

# The data as a program reads it from the registry: an ExpandString expanded.
function Get-RegistryData($Value) {
    if ($Value.Kind -eq 'ExpandString') { return [Environment]::ExpandEnvironmentVariables($Value.Data) }
    return , $Value.Data
}

function Test-FakeRegistryKey($Machine, [string]$Key) {
    return $Machine.Registry.ContainsKey($Key)
}

# Makes the key, empty: a key that exists loses its values (not its subkeys).
function New-FakeRegistryKey($Machine, [string]$Key) {
    $Machine.Registry[$Key] = @{}
}

# The key and every key below it; nothing when there is no such key.
function Remove-FakeRegistryKey($Machine, [string]$Key) {
    foreach ($name in @($Machine.Registry.Keys)) {
        if ($name -eq $Key -or $name.StartsWith($Key + '\', [System.StringComparison]::OrdinalIgnoreCase)) { $Machine.Registry.Remove($name) }
    }
}

# Sets one value, of Kind, making the key when it is missing.
function Set-FakeRegistryValue($Machine, [string]$Key, [string]$Name, $Data, [string]$Kind = 'String') {
    if (-not $Machine.Registry.ContainsKey($Key)) { New-FakeRegistryKey $Machine $Key }
    $Machine.Registry[$Key][$Name] = New-RegistryValue $Kind $Data
}

function Remove-FakeRegistryValue($Machine, [string]$Key, [string]$Name) {
    if ($Machine.Registry.ContainsKey($Key)) { $Machine.Registry[$Key].Remove($Name) }
}

# The data of one value as stored (an ExpandString not expanded); $null when the
# key or the value is missing.
function Get-FakeRegistryValue($Machine, [string]$Key, [string]$Name) {
    if (-not $Machine.Registry.ContainsKey($Key)) { return $null }
    $value = $Machine.Registry[$Key][$Name]
    if ($null -eq $value) { return $null }
    return , $value.Data
}

# The kind of one value, or $null when the key or the value is missing.
function Get-FakeRegistryKind($Machine, [string]$Key, [string]$Name) {
    if (-not $Machine.Registry.ContainsKey($Key)) { return $null }
    $value = $Machine.Registry[$Key][$Name]
    if ($null -eq $value) { return $null }
    return $value.Kind
}

# A copy of the key's values, name -> data as stored; $null when the key is missing.
function Get-FakeRegistryValues($Machine, [string]$Key) {
    if (-not $Machine.Registry.ContainsKey($Key)) { return $null }
    $values = @{}
    foreach ($name in $Machine.Registry[$Key].Keys) { $values[$name] = $Machine.Registry[$Key][$name].Data }
    return $values
}

# Every value (of one key, or of all), sorted by key and name: Key, Name, Kind, Data.
function Get-FakeRegistryEntries($Machine, [string]$Key) {
    $keys = @($Machine.Registry.Keys | Sort-Object)
    if ($Key) { $keys = @($keys | Where-Object { $_ -eq $Key }) }
    $entries = foreach ($name in $keys) {
        foreach ($value in @($Machine.Registry[$name].Keys | Sort-Object)) {
            [pscustomobject]@{ Key = $name; Name = $value; Kind = $Machine.Registry[$name][$value].Kind; Data = $Machine.Registry[$name][$value].Data }
        }
    }
    return @($entries)
}

# The default value: the one that the COM class registrations hold.
function Get-FakeDefault($Machine, [string]$Key) { return (Get-FakeRegistryValue $Machine $Key '') }

# Sets the default value as a String; $null leaves the key without one.
function Set-FakeDefault($Machine, [string]$Key, $Value) {
    if ($null -eq $Value) {
        if (-not $Machine.Registry.ContainsKey($Key)) { New-FakeRegistryKey $Machine $Key }
        Remove-FakeRegistryValue $Machine $Key ''
        return
    }
    Set-FakeRegistryValue $Machine $Key '' $Value 'String'
}

# The registry as one text, and back: for snapshots and for runs in separate processes.
function Export-FakeRegistry($Machine) {
    return (ConvertTo-Json -InputObject $Machine.Registry -Depth 5 -Compress)
}

function Import-FakeRegistry($Machine, [string]$Text) {
    $Machine.Registry = @{}
    $saved = ConvertFrom-Json -InputObject $Text -AsHashtable
    foreach ($key in $saved.Keys) {
        $values = @{}
        foreach ($name in $saved[$key].Keys) { $values[$name] = New-RegistryValue $saved[$key][$name].Kind $saved[$key][$name].Data }
        $Machine.Registry[$key] = $values
    }
}

# Where a 64-bit program finds a key that 32-bit programs name Key: the fake
# registry is the 64-bit view, and the 32-bit one lies in its WOW6432Node keys.
function Get-FakeViewKey([string]$Key) {
    if ($Key -like 'HKLM:\SOFTWARE\Classes\*') { return ('HKLM:\SOFTWARE\Classes\WOW6432Node\' + $Key.Substring('HKLM:\SOFTWARE\Classes\'.Length)) }
    return ('HKLM:\SOFTWARE\WOW6432Node\' + $Key.Substring('HKLM:\SOFTWARE\'.Length))
}

# ---- snapshots and states --------------------------------------------------------

# The whole machine kept aside in Folder (the tree, the registry, the clock), to
# be restored in place, so that the paths the records hold stay valid.
function Save-FakeMachine($Machine, [string]$Folder) {
    Copy-FakeTree $Machine.Root $Folder
    return @{ Tree = $Folder; Registry = (Export-FakeRegistry $Machine); Clock = $Machine.Clock }
}

function Restore-FakeMachine($Machine, $Snapshot) {
    Copy-FakeTree $Snapshot.Tree $Machine.Root
    Import-FakeRegistry $Machine $Snapshot.Registry
    $Machine.Clock = $Snapshot.Clock
    $Machine.MessageBoxes.Clear()
}

# Target made a copy of the tree at Source, whatever it held before: every
# folder, and every file with its bytes, mode and time of last write. In this
# process, as a cut suite restores a machine thousands of times.
function Copy-FakeTree([string]$Source, [string]$Target) {
    $Source = [System.IO.Path]::GetFullPath($Source).TrimEnd('/')
    $Target = [System.IO.Path]::GetFullPath($Target).TrimEnd('/')
    if ([System.IO.Directory]::Exists($Target)) { [System.IO.Directory]::Delete($Target, $true) }
    $all = [System.IO.SearchOption]::AllDirectories
    $null = [System.IO.Directory]::CreateDirectory($Target)
    foreach ($folder in [System.IO.Directory]::GetDirectories($Source, '*', $all)) {
        $null = [System.IO.Directory]::CreateDirectory($Target + $folder.Substring($Source.Length))
    }
    foreach ($file in [System.IO.Directory]::GetFiles($Source, '*', $all)) {
        $copy = $Target + $file.Substring($Source.Length)
        [System.IO.File]::Copy($file, $copy)
        [System.IO.File]::SetLastWriteTimeUtc($copy, [System.IO.File]::GetLastWriteTimeUtc($file))
    }
}

# Every file below the folder with its digest, every folder with a slash.
function Get-FakeFileTable([string]$Folder) {
    $table = @{}
    $Folder = [System.IO.Path]::GetFullPath($Folder).TrimEnd('/')
    if (-not [System.IO.Directory]::Exists($Folder)) { return $table }
    $all = [System.IO.SearchOption]::AllDirectories
    foreach ($inner in [System.IO.Directory]::GetDirectories($Folder, '*', $all)) { $table[$inner + '/'] = 'folder' }
    foreach ($file in [System.IO.Directory]::GetFiles($Folder, '*', $all)) { $table[$file] = Get-FileSha256 $file }
    return $table
}

# The whole machine as text: every file with its digest (the log apart, unless
# asked) and every registry value with its kind.
function Get-FakeMachineState($Machine, [switch]$WithLog) {
    $table = Get-FakeFileTable $Machine.Root
    $lines = foreach ($path in @($table.Keys | Sort-Object)) {
        if ($path -eq $Machine.Log -and -not $WithLog) { continue }
        $path + ' ' + $table[$path]
    }
    $values = foreach ($entry in (Get-FakeRegistryEntries $Machine)) { $entry.Key + ' | ' + $entry.Name + ' = ' + $entry.Kind + ':' + [string]$entry.Data }
    return ((@($lines) + @($values)) -join "`n")
}

# ---- packages: stand-in libraries and the stamped script ------------------------

function Get-Sha256([byte[]]$Bytes) {
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { return [System.BitConverter]::ToString($sha.ComputeHash($Bytes)).Replace('-', '') } finally { $sha.Dispose() }
}

function Get-FileSha256([string]$Path) {
    return (Get-Sha256 ([System.IO.File]::ReadAllBytes($Path)))
}

# A stand-in library: "MZ", deterministic filler without the searched name, and
# "KERNEL32.dll" plus a zero at each of the given offsets (-1 counts from the end).
function New-StandinLibrary([int]$Size = 4096, [int]$Seed = 1, [int[]]$Offsets = @(512), [string]$Name = "KERNEL32.dll`0") {
    $bytes = New-Object byte[] $Size
    (New-Object System.Random $Seed).NextBytes($bytes)
    for ($i = 0; $i -lt $Size; $i++) { if ($bytes[$i] -eq 0x4B) { $bytes[$i] = 0x6B } }
    $bytes[0] = 0x4D; $bytes[1] = 0x5A
    $nameBytes = [System.Text.Encoding]::ASCII.GetBytes($Name)
    foreach ($offset in $Offsets) {
        if ($offset -lt 0) { $offset = $Size - $nameBytes.Length }
        [System.Array]::Copy($nameBytes, 0, $bytes, $offset, $nameBytes.Length)
    }
    return , $bytes
}

# The bytes a correct private copy holds: the library with its import name rewritten.
function Get-PatchedStandin([byte[]]$Bytes) {
    $copy = [byte[]]$Bytes.Clone()
    $text = [System.Text.Encoding]::GetEncoding(28591).GetString($copy)
    $offset = $text.IndexOf("KERNEL32.dll`0", [System.StringComparison]::Ordinal)
    $written = [System.Text.Encoding]::ASCII.GetBytes("HARLUNE.dll`0`0")
    [System.Array]::Copy($written, 0, $copy, $offset, $written.Length)
    return , $copy
}

function Invoke-FillTemplate([string]$Output, [string]$Bridge, [hashtable]$Values) {
    $arguments = @((Join-Path $SourceRoot 'build/fill_template.py'), '--template', $InstallerTemplate, '--output', $Output, '--bridge', $Bridge)
    foreach ($key in $Values.Keys) { $arguments += @('--set', ($key + '=' + $Values[$key])) }
    & /usr/bin/python3 @arguments
    if ($LASTEXITCODE -ne 0) { throw "fill_template.py failed with $LASTEXITCODE" }
}

# installer/install.ps1 stamped with build/fill_template.py exactly as the build
# does, with the payload's digest and the libraries' digests (-SetValues adds or
# overrides other placeholder values), beside the payload, the page and a setup
# copy (-ScriptOnly: without the page and the setup copy). To test a package
# whose script does not match its payload, write another HARLUNE.dll beside the
# script afterwards.
function New-InstallerPackage([string]$Folder, [hashtable]$Libraries, [byte[]]$Payload, [hashtable]$SetValues = @{}, [switch]$ScriptOnly) {
    $null = New-Item -ItemType Directory -Force -Path $Folder
    $payloadPath = Join-Path $Folder $Product.Bridge
    [System.IO.File]::WriteAllBytes($payloadPath, $Payload)
    $values = @{}
    foreach ($class in $Product.Classes) { $values[$class.Setting] = Get-Sha256 $Libraries[$class.File] }
    foreach ($key in $SetValues.Keys) { $values[$key] = $SetValues[$key] }
    $script = Join-Path $Folder 'install.ps1'
    Invoke-FillTemplate $script $payloadPath $values
    if (-not $ScriptOnly) {
        [System.IO.File]::WriteAllText((Join-Path $Folder 'Documentation.html'), "<!DOCTYPE html>`n<title>page</title>`n")
        [System.IO.File]::WriteAllText((Join-Path $Folder 'setup.exe'), 'MZ setup stand-in')
    }
    return @{ Folder = $Folder; Script = $script; Payload = $payloadPath; PayloadHash = (Get-Sha256 $Payload) }
}

# Loads the script's functions and constants without running it, for measuring
# single functions. The environment must point somewhere first.
function Get-InstallerDefinitions([string]$Script) {
    $tokens = $null; $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($Script, [ref]$tokens, [ref]$errors)
    $parts = foreach ($statement in $ast.EndBlock.Statements) {
        if ($statement -is [System.Management.Automation.Language.FunctionDefinitionAst] -or
            $statement -is [System.Management.Automation.Language.AssignmentStatementAst]) { $statement.Extent.Text }
    }
    return [scriptblock]::Create(($parts -join "`n"))
}

# The names of the functions between the Platform section's heading of a script
# text and the next section.
function Get-PlatformFunctionNames([string]$Text) {
    $section = [regex]::Match($Text, '(?s)# -+ Platform\r?\n(.*?)\n# -+ ')
    if (-not $section.Success) { throw 'The installer script has no Platform section.' }
    return @([regex]::Matches($section.Groups[1].Value, '(?m)^function ([A-Za-z-]+)') | ForEach-Object { $_.Groups[1].Value })
}

# The PowerShell command blocks of the page's section on uninstallation and
# recovery (docs/Documentation.html.in), in page order, as an administrator
# copies them from the page.
function Get-PageRecoveryCommands([string]$Page = (Join-Path $SourceRoot 'docs/Documentation.html.in')) {
    $text = [System.IO.File]::ReadAllText($Page)
    $section = [regex]::Match($text, '(?s)<section id="uninstall">(.*?)</section>')
    if (-not $section.Success) { throw "The page $Page has no section with the id 'uninstall'." }
    $blocks = foreach ($match in [regex]::Matches($section.Groups[1].Value, '(?s)<pre[^>]*>(.*?)</pre>')) {
        [System.Net.WebUtility]::HtmlDecode($match.Groups[1].Value)
    }
    return , [string[]]@($blocks)
}

# Names stamped to the second must differ between two runs of one test.
function Wait-NextSecond {
    $now = Get-Date
    Start-Sleep -Milliseconds (1005 - $now.Millisecond)
}

# ---- the fakes --------------------------------------------------------------------
# One per seam, answering from the machine of the run ($RunMachine, set by the
# function that runs the script). What Windows does that Linux does not, the
# fakes do from the machine's state, with the errors that Windows gives.

function FakeTestAdministrator { return [bool]$RunMachine.IsAdministrator }

function FakeGetMachineArchitecture { return $RunMachine.Architecture }

function FakeGetCpsProcess { return @($RunMachine.CpsProcesses) }

function FakeReadPortDevices {
    if (-not $RunMachine.PortCommands) {
        $message = "The term 'Get-PnpDevice' is not recognized as a name of a cmdlet, function, script file, or executable program.`r`nCheck the spelling of the name, or if a path was included, verify that the path is correct and try again."
        throw [System.Management.Automation.CommandNotFoundException]::new($message)
    }
    return @($RunMachine.Ports)
}

function FakeShowMessageBox([string]$Text, [string]$Icon) {
    $null = $RunMachine.MessageBoxes.Add(@{ Text = $Text; Icon = $Icon })
}

function Stop-AtMissingKey([string]$Key) {
    if (-not (Test-FakeRegistryKey $RunMachine $Key)) {
        throw [System.Management.Automation.ItemNotFoundException]::new("Cannot find path '$Key' because it does not exist.")
    }
}

function FakeReadDefault([string]$Key) {
    Stop-AtMissingKey $Key
    $value = $RunMachine.Registry[$Key]['']
    if ($null -eq $value) { return $null }
    return (Get-RegistryData $value)
}

function FakeWriteDefault([string]$Key, [string]$Text) {
    Stop-AtMissingKey $Key
    if ($RunMachine.WriteDefaultBudget -eq 0) { throw "Injected registry write failure for '$Key'." }
    if ($RunMachine.WriteDefaultBudget -gt 0) { $RunMachine.WriteDefaultBudget-- }
    Add-Change 'registry value' ($Key + ' (default)') $null
    Set-FakeRegistryValue $RunMachine $Key '' $Text 'String'
}

function FakeTestRegistryKey([string]$Key) { return (Test-FakeRegistryKey $RunMachine $Key) }

function FakeReadRegistryValues([string]$Key) {
    Stop-AtMissingKey $Key
    $values = @{}
    foreach ($name in $RunMachine.Registry[$Key].Keys) { $values[$name] = Get-RegistryData $RunMachine.Registry[$Key][$name] }
    return $values
}

function FakeNewRegistryKey([string]$Key) {
    Add-Change 'registry key' $Key $null
    New-FakeRegistryKey $RunMachine $Key
}

function FakeWriteRegistryValue([string]$Key, [string]$Name, $Value, [string]$Kind) {
    Stop-AtMissingKey $Key
    Add-Change 'registry value' ($Key + ' ' + $Name) $null
    Set-FakeRegistryValue $RunMachine $Key $Name $Value $Kind
}

function FakeRemoveRegistryKey([string]$Key) {
    Stop-AtMissingKey $Key
    Add-Change 'registry key removed' $Key $null
    Remove-FakeRegistryKey $RunMachine $Key
}

function FakeProtectDataFolder([string]$Path) {
    if (-not [System.IO.Directory]::Exists($Path)) {
        throw [System.Management.Automation.ItemNotFoundException]::new("Cannot find path '$Path' because it does not exist.")
    }
    Add-Change 'access list' $Path $null
    $null = $RunMachine.ProtectedFolders.Add($Path)
}

function FakeNewFolder([string]$Path) {
    if ([System.IO.File]::Exists($Path)) {
        Stop-AsCall 'CreateDirectory' 1 ([System.IO.IOException]::new("Cannot create '$Path' because a file or directory with the same name already exists."))
    }
    Add-Change 'folder' $Path $null
    $null = [System.IO.Directory]::CreateDirectory($Path)
}

# The script's stream shares the file with nobody, so any other program's
# hold on it refuses the write. The stream is opened as the script opens it,
# so that a missing folder or a folder in the file's place fails as there;
# only without write-through, which no fake machine can show (its cuts are the
# harness's, not a power loss) and which made every write wait for the disk.
function FakeWriteFileBytes([string]$Path, [byte[]]$Bytes) {
    $refusal = Get-FileRefusal $Path 'Exclusive' $true
    if ($refusal) { Stop-AsCall '.ctor' 6 $refusal }
    Add-Change 'file written' $Path { [System.IO.File]::WriteAllBytes($Path, (Get-FirstHalf $Bytes)) }
    $stream = New-Object System.IO.FileStream -ArgumentList @($Path, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write,
        [System.IO.FileShare]::None, 4096, [System.IO.FileOptions]::None)
    try {
        $stream.Write($Bytes, 0, $Bytes.Length)
    } finally {
        $stream.Dispose()
    }
}

# A rename to a path in $machine.FailRenameTo fails, as one that another
# program's hold on the file refuses.
function FakeMoveFile([string]$Source, [string]$Target) {
    if (@($RunMachine.FailRenameTo) -contains $Target) { throw "Injected rename failure for '$Target'." }
    $refusal = Get-FileRefusal $Source 'Delete' $false
    if ($refusal) { Stop-AsCall 'Move' 2 $refusal }
    if ([System.IO.File]::Exists($Target) -or [System.IO.Directory]::Exists($Target)) {
        Stop-AsCall 'Move' 2 ([System.IO.IOException]::new('Cannot create a file when that file already exists.'))
    }
    Add-Change 'file renamed' $Target $null
    [System.IO.File]::Move($Source, $Target)
    Move-ReadOnlyMark $Source $Target
    # Another program's handle stays on the file under its new name.
    if ($RunMachine.HeldFiles.ContainsKey($Source)) {
        $RunMachine.HeldFiles[$Target] = $RunMachine.HeldFiles[$Source]
        $RunMachine.HeldFiles.Remove($Source)
    }
}

# The file commands, with the parameters the script passes them. A copy
# takes the source's attributes; -Force lets it overwrite a read-only file.
function FakeCopyItem {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$Destination, [switch]$Force)
    $refusal = Get-FileRefusal $LiteralPath 'Read' $true
    if (-not $refusal -and -not ($Force -and $RunMachine.ReadOnlyPaths -contains $Destination)) { $refusal = Get-FileRefusal $Destination 'Write' $true }
    if ($refusal) { Write-CommandError $PSCmdlet $refusal; return }
    Add-Change 'file copied' $Destination { [System.IO.File]::WriteAllBytes($Destination, (Get-FirstHalf ([System.IO.File]::ReadAllBytes($LiteralPath)))) }
    Microsoft.PowerShell.Management\Copy-Item @PSBoundParameters
    if (-not [System.IO.Directory]::Exists($Destination)) {
        $RunMachine.ReadOnlyPaths.Remove($Destination)
        if ($RunMachine.ReadOnlyPaths -contains $LiteralPath) { $null = $RunMachine.ReadOnlyPaths.Add($Destination) }
    }
}

function FakeMoveItem {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$Destination, [switch]$Force)
    $refusal = Get-FileRefusal $LiteralPath 'Delete' $false
    if ($refusal) { Write-CommandError $PSCmdlet $refusal; return }
    if ([System.IO.File]::Exists($Destination)) { Write-CommandError $PSCmdlet ([System.IO.IOException]::new('Cannot create a file when that file already exists.')); return }
    Add-Change 'file moved' $Destination $null
    Microsoft.PowerShell.Management\Move-Item @PSBoundParameters
    if (-not [System.IO.Directory]::Exists($Destination)) { Move-ReadOnlyMark $LiteralPath $Destination }
}

function FakeRemoveItem {
    [CmdletBinding()]
    param([string]$LiteralPath, [switch]$Force, [switch]$Recurse)
    $refusal = Get-FileRefusal $LiteralPath 'Delete' $true
    if ($refusal) { Write-CommandError $PSCmdlet $refusal; return }
    Add-Change 'file deleted' $LiteralPath $null
    Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
    Move-ReadOnlyMark $LiteralPath ''
}

function FakeNewItem {
    [CmdletBinding()]
    param([string]$ItemType, [string]$Path, [switch]$Force)
    Add-Change ('new ' + $ItemType) $Path $null
    Microsoft.PowerShell.Management\New-Item @PSBoundParameters
}

# Lines end as on Windows, with a carriage return and a line feed.
function FakeAddContent {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$Value)
    $refusal = Get-FileRefusal $LiteralPath 'Write' $true
    if ($refusal) { Write-CommandError $PSCmdlet $refusal; return }
    Add-Change 'file appended' $LiteralPath {
        $stream = [System.IO.File]::Open($LiteralPath, [System.IO.FileMode]::Append)
        try { $bytes = Get-FirstHalf ([System.Text.Encoding]::ASCII.GetBytes($Value + "`r`n")); $stream.Write($bytes, 0, $bytes.Length) } finally { $stream.Dispose() }
    }
    Microsoft.PowerShell.Management\Add-Content -LiteralPath $LiteralPath -Value ($Value + "`r`n") -NoNewline
}

function FakeGetDate {
    if ($null -eq $RunMachine.Clock) { return (Microsoft.PowerShell.Utility\Get-Date) }
    $now = $RunMachine.Clock
    $RunMachine.Clock = $now.AddSeconds(1)
    return $now
}

# The parameters the script passes to Get-ChildItem, all by name.
function FakeGetChildItem {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$Filter, [switch]$File, [switch]$Directory, [switch]$Force)
    $items = @(Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters)
    if ($Force) { return $items }
    return @($items | Where-Object { $RunMachine.HiddenPaths -notcontains $_.FullName })
}

function FakeInvokeCommitStep([int]$Step, [scriptblock]$Action) {
    $null = & $Action
    if ($Step -eq $RunMachine.FailStep) { throw "Injected failure at commit step $Step." }
}

# ---- what the fakes share -----------------------------------------------------------

# Called by every fake just before its change; Tear, for a file's write, writes
# the first half of the new bytes, as a write cut short leaves them.
function Add-Change([string]$Kind, [string]$Target, [scriptblock]$Tear) {
    if ($RunMachine.CutDone) { $RunMachine.ChangesAfterCut++ }
    $null = $RunMachine.Changes.Add(@{ Kind = $Kind; Target = $Target; Tearable = ($null -ne $Tear) })
    if ($RunMachine.Changes.Count -ne $RunMachine.CutAt) { return }
    if ($RunMachine.CutTorn) {
        if ($null -eq $Tear) { throw "Change $($RunMachine.CutAt) ($Kind $Target) writes no file and cannot be torn." }
        & $Tear
    }
    $RunMachine.CutDone = $true
    exit $FakeCutExitCode
}

function Get-FirstHalf([byte[]]$Bytes) {
    $half = New-Object byte[] ([Math]::Floor($Bytes.Length / 2))
    [System.Array]::Copy($Bytes, $half, $half.Length)
    return , $half
}

# What Windows refuses on a file that another program holds open or that is
# read-only, as the exception it gives ($null: nothing refused). Need: 'Read',
# 'Write', 'Exclusive' (a write that shares the file with nobody) or 'Delete'
# (a rename or a removal, which a read-only file allows). Named: the message
# names the file, as it does for some calls and not for others.
function Get-FileRefusal([string]$Path, [string]$Need, [bool]$Named) {
    $share = $RunMachine.HeldFiles[$Path]
    if ($null -ne $share) {
        $allowed = @{ Read = @('Read', 'ReadWrite'); Write = @('ReadWrite'); Exclusive = @(); Delete = @('Delete') }[$Need]
        if ($allowed -notcontains $share) {
            if ($Named) { return [System.IO.IOException]::new("The process cannot access the file '$Path' because it is being used by another process.") }
            return [System.IO.IOException]::new('The process cannot access the file because it is being used by another process.')
        }
    }
    if (@('Write', 'Exclusive') -contains $Need -and $RunMachine.ReadOnlyPaths -contains $Path) {
        if ($Named) { return [System.UnauthorizedAccessException]::new("Access to the path '$Path' is denied.") }
        return [System.UnauthorizedAccessException]::new('Access to the path is denied.')
    }
    return $null
}

# A command's failure, which its caller's -ErrorAction (or preference) stops
# at or lets pass, as for the command itself.
function Write-CommandError($Cmdlet, [Exception]$Exception) {
    $Cmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($Exception, 'FakeRefusal', [System.Management.Automation.ErrorCategory]::NotSpecified, $null))
}

# A .NET call's failure as PowerShell reports it.
function Stop-AsCall([string]$Method, [int]$Count, [Exception]$Inner) {
    throw [System.Management.Automation.MethodInvocationException]::new(('Exception calling "{0}" with "{1}" argument(s): "{2}"' -f $Method, $Count, $Inner.Message), $Inner)
}

# A read-only file keeps its attribute when renamed; a removed one loses it.
function Move-ReadOnlyMark([string]$Source, [string]$Target) {
    $readOnly = $RunMachine.ReadOnlyPaths -contains $Source
    $RunMachine.ReadOnlyPaths.Remove($Source)
    $RunMachine.ReadOnlyPaths.Remove($Target)
    if ($readOnly -and $Target) { $null = $RunMachine.ReadOnlyPaths.Add($Target) }
}

# ---- the seam table and its fakes ------------------------------------------------

# The names of the seams: the table's functions, commands and hooks, and every
# function of the script's Platform section (which the table must list too).
function Get-SeamNames($Table = $SeamTable, [string]$Script = $InstallerTemplate) {
    $names = @(@($Table.Functions) + @($Table.Commands) | Where-Object { $_ } | ForEach-Object { $_.Name }) + @($Table.Hooks | Where-Object { $_ })
    $names += @(Get-PlatformFunctionNames ([System.IO.File]::ReadAllText($Script)))
    return @($names | Sort-Object -Unique)
}

function Get-FakeName([string]$Seam) { return ('Fake' + $Seam.Replace('-', '')) }

# What keeps the fakes from standing in for the seams: a seam without a fake,
# or a fake of no seam. Empty when each seam has its fake.
function Get-FakeGaps($Table = $SeamTable, [string]$Script = $InstallerTemplate) {
    $seams = Get-SeamNames $Table $Script
    $fakes = @(Get-ChildItem -Path function: | Where-Object { $_.ModuleName -eq $ExecutionContext.SessionState.Module.Name -and $_.Name -cmatch '^Fake[A-Z]\w*$' } | ForEach-Object Name)
    $wanted = @($seams | ForEach-Object { Get-FakeName $_ })
    $gaps = @($seams | Where-Object { $fakes -notcontains (Get-FakeName $_) } | ForEach-Object { "the seam $_ has no fake $(Get-FakeName $_)" })
    $gaps += @($fakes | Where-Object { $wanted -notcontains $_ } | ForEach-Object { "the fake $_ stands for no seam" })
    return @($gaps)
}

# Puts an alias of each seam's name, naming its fake, into the caller's scope:
# the script run from there calls the fakes in place of its own functions.
function Set-FakeAliases {
    foreach ($seam in $FakeNames.Keys) { Set-Alias -Name $seam -Value $FakeNames[$seam] -Scope 1 }
}

# ---- runs ----------------------------------------------------------------------------

function Invoke-InstallerScript([string]$Script, $Machine, [string]$Mode, [switch]$Quiet) {
    $RunMachine = $Machine
    Set-FakeAliases
    $saved = Set-MachineEnvironment $Machine
    $null = New-PSDrive -Name C -PSProvider FileSystem -Root $Machine.CDrive
    $arguments = @{}
    if ($Mode) { $arguments['Mode'] = $Mode }
    if ($Quiet) { $arguments['Quiet'] = $true }
    $Machine.Changes.Clear()
    $Machine.CutDone = $false
    $Machine.ChangesAfterCut = 0
    $global:LASTEXITCODE = $null
    $bindingError = $null
    try {
        $output = @(& $Script @arguments)
    } catch {
        $output = @()
        $bindingError = $_
    } finally {
        Restore-Environment $saved
        Remove-PSDrive -Name C -ErrorAction SilentlyContinue
        $Machine.CutAt = 0
        $Machine.CutTorn = $false
    }
    return [pscustomobject]@{ ExitCode = $global:LASTEXITCODE; Output = $output; Error = $bindingError }
}

# Runs Body with the machine's fakes in place of the seams and the script's
# functions and constants loaded (as the script sees them on that machine), for
# calling single seams and functions; returns what Body returns. Body runs in
# this module: it sees what this module and the scopes that call it define.
function Invoke-OnFakeMachine($Machine, [string]$Script, [scriptblock]$Body) {
    $RunMachine = $Machine
    Set-FakeAliases
    $saved = Set-MachineEnvironment $Machine
    try {
        . (Get-InstallerDefinitions $Script)
        . $Body
    } finally {
        Restore-Environment $saved
    }
}

# The fake machine as the contract's rows see it (Contract.ps1): each row's
# state laid out in the machine's registry, in files below Root and in the
# machine's lists of read-only, hidden and held files; the rows run against the
# script's functions with the fakes in place of its seams. Returns the rows'
# results, in table order.
function Invoke-ContractOnFakeMachine($Machine, [string]$Root) {
    . (Join-Path $PSScriptRoot 'Contract.ps1')
    $fake = @{
        Reset = {
            $RunMachine.Registry = @{}
            $RunMachine.HiddenPaths.Clear()
            $RunMachine.ReadOnlyPaths.Clear()
            $RunMachine.HeldFiles.Clear()
            if ([System.IO.Directory]::Exists($Root)) { [System.IO.Directory]::Delete($Root, $true) }
            $null = [System.IO.Directory]::CreateDirectory($Root)
            return $Root
        }
        Arrange = {
            param($Arrangement, [string]$Folder)
            # The table's values: an int is a DWord, anything else a String.
            $registry = $Arrangement['Registry']
            if ($null -ne $registry) {
                foreach ($key in $registry.Keys) {
                    New-FakeRegistryKey $RunMachine $key
                    foreach ($name in $registry[$key].Keys) {
                        $kind = 'String'
                        if ($registry[$key][$name] -is [int]) { $kind = 'DWord' }
                        Set-FakeRegistryValue $RunMachine $key $name $registry[$key][$name] $kind
                    }
                }
            }
            New-ContractLayout $Arrangement $Folder
            foreach ($name in @($Arrangement['ReadOnly'])) { if ($name) { $null = $RunMachine.ReadOnlyPaths.Add((Join-Path $Folder $name)) } }
            foreach ($name in @($Arrangement['Hidden'])) { if ($name) { $null = $RunMachine.HiddenPaths.Add((Join-Path $Folder $name)) } }
            $held = $Arrangement['Held']
            if ($null -ne $held) {
                foreach ($name in $held.Keys) { $RunMachine.HeldFiles[(Join-Path $Folder $name)] = $held[$name] }
            }
            $RunMachine.CpsProcesses = @(@($Arrangement['Processes']) | Where-Object { $_ } | ForEach-Object { [pscustomobject]@{ PSTypeName = 'FakeProcess'; Name = $_ } })
        }
        Release = {
            $RunMachine.HeldFiles.Clear()
            $RunMachine.CpsProcesses = @()
        }
        Files = {
            param([string]$Folder)
            Get-ContractFiles $Folder { param($Path) $RunMachine.ReadOnlyPaths -contains $Path }
        }
        Registry = {
            param([string]$Key)
            $name = $Key
            if ($Key.StartsWith('32:')) { $name = Get-FakeViewKey $Key.Substring(3) }
            if (-not (Test-FakeRegistryKey $RunMachine $name)) { return ('no key ' + (Format-ContractText $Key '')) }
            $lines = foreach ($entry in (Get-FakeRegistryEntries $RunMachine $name)) { Format-ContractRegistryValue $entry.Name $entry.Kind $entry.Data }
            if (@($lines).Count -eq 0) { $lines = @('no values') }
            return ('key ' + (Format-ContractText $Key '') + ': ' + (@($lines) -join ', '))
        }
    }
    return (Invoke-OnFakeMachine $Machine $InstallerTemplate { Invoke-ContractRows $fake $ContractRows })
}

# Runs command blocks in order in one scope, as an administrator pastes them
# into one console, against the fake machine: its folders through the
# environment, its registry through stand-ins for the registry provider's
# commands (Get-ItemProperty, Set-ItemProperty, Remove-Item, Test-Path on HKLM:\
# paths); the file commands are the real ones.
function Invoke-FakeConsole($Machine, [string[]]$Blocks) {
    $RunMachine = $Machine
    Set-Alias -Name Get-ItemProperty -Value ConsoleGetItemProperty
    Set-Alias -Name Set-ItemProperty -Value ConsoleSetItemProperty
    Set-Alias -Name Remove-Item -Value ConsoleRemoveItem
    Set-Alias -Name Test-Path -Value ConsoleTestPath
    $saved = Set-MachineEnvironment $Machine
    $ErrorActionPreference = 'Stop'
    try {
        & { param($ConsoleBlocks) foreach ($ConsoleBlock in $ConsoleBlocks) { $null = . ([scriptblock]::Create($ConsoleBlock)) } } $Blocks
    } finally {
        Restore-Environment $saved
    }
}

function Test-RegistryPath([string]$Path) { return ($Path -like 'HKLM:\*') }

function Stop-AtMissingConsoleKey([string]$Path) {
    if (-not (Test-FakeRegistryKey $RunMachine $Path)) { throw "Cannot find path '$Path' because it does not exist." }
}

function ConsoleSetItemProperty {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$Name, $Value)
    if (-not (Test-RegistryPath $LiteralPath)) { throw "Set-ItemProperty outside the registry: $LiteralPath" }
    Stop-AtMissingConsoleKey $LiteralPath
    $valueName = $Name
    if ($Name -eq '(default)') { $valueName = '' }
    Set-FakeRegistryValue $RunMachine $LiteralPath $valueName ([string]$Value) 'String'
}

function ConsoleRemoveItem {
    [CmdletBinding()]
    param([Parameter(ValueFromPipelineByPropertyName = $true)][Alias('PSPath')][string[]]$LiteralPath, [switch]$Recurse, [switch]$Force)
    process {
        foreach ($path in $LiteralPath) {
            if (Test-RegistryPath $path) {
                if (-not (Test-FakeRegistryKey $RunMachine $path)) { Write-Error "Cannot find path '$path' because it does not exist."; continue }
                Remove-FakeRegistryKey $RunMachine $path
            } else {
                Microsoft.PowerShell.Management\Remove-Item -LiteralPath $path -Recurse:$Recurse -Force:$Force
            }
        }
    }
}

function ConsoleTestPath {
    [CmdletBinding()]
    param([string]$LiteralPath, [string]$PathType = 'Any')
    if (Test-RegistryPath $LiteralPath) { return (Test-FakeRegistryKey $RunMachine $LiteralPath) }
    return (Microsoft.PowerShell.Management\Test-Path -LiteralPath $LiteralPath -PathType $PathType)
}

function ConsoleGetItemProperty {
    [CmdletBinding()]
    param([string]$LiteralPath)
    if (-not (Test-RegistryPath $LiteralPath)) { throw "Get-ItemProperty outside the registry: $LiteralPath" }
    Stop-AtMissingConsoleKey $LiteralPath
    $values = [ordered]@{}
    foreach ($entry in (Get-FakeRegistryEntries $RunMachine $LiteralPath)) {
        $shown = $entry.Name
        if ($shown -eq '') { $shown = '(default)' }
        $values[$shown] = Get-RegistryData $entry
    }
    return [pscustomobject]$values
}

# ---- the guard --------------------------------------------------------------------

$gaps = Get-FakeGaps
# Each seam by the name of its fake, read once for all runs.
$FakeNames = @{}
foreach ($seam in (Get-SeamNames)) { $FakeNames[$seam] = Get-FakeName $seam }
if ($gaps.Count -gt 0) {
    throw ("The fake machine cannot stand in for the script's seams (Seams.psd1, the Platform section of installer/install.ps1): " + ($gaps -join '; ') + '.')
}

Export-ModuleMember -Variable FakeCutExitCode, SourceRoot -Function @(
    'Get-RegistrationKeyPath', 'Get-UninstallKeyPath', 'Get-ProductClasses', 'Get-OriginalLibraryPath', 'Get-OwnCopyLibraryPath',
    'New-FakeMachine', 'Initialize-StandardMachine', 'Set-PrototypeLibrary', 'Test-PrototypePath',
    'Test-FakeRegistryKey', 'New-FakeRegistryKey', 'Remove-FakeRegistryKey', 'Set-FakeRegistryValue', 'Remove-FakeRegistryValue',
    'Get-FakeRegistryValue', 'Get-FakeRegistryKind', 'Get-FakeRegistryValues', 'Get-FakeRegistryEntries', 'Get-FakeDefault', 'Set-FakeDefault',
    'Export-FakeRegistry', 'Import-FakeRegistry',
    'Save-FakeMachine', 'Restore-FakeMachine', 'Get-FakeFileTable', 'Get-FakeMachineState',
    'Get-Sha256', 'Get-FileSha256', 'New-StandinLibrary', 'Get-PatchedStandin', 'New-InstallerPackage', 'Get-InstallerDefinitions',
    'Get-PlatformFunctionNames', 'Get-PageRecoveryCommands', 'Wait-NextSecond',
    'Get-SeamNames', 'Get-FakeGaps',
    'Invoke-InstallerScript', 'Invoke-OnFakeMachine', 'Invoke-ContractOnFakeMachine', 'Invoke-FakeConsole')
