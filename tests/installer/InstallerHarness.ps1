# Runs the real, stamped installer script against a fake machine on Linux.
#
# Dot-source this file, then:
#
#   $machine = New-FakeMachine -Root '/tmp/x/machine'      # empty folder tree + in-memory registry
#   Initialize-StandardMachine $machine $libraries           # CPS folder, Motorola libraries, class keys
#   $package = New-InstallerPackage -Folder '/tmp/x/pkg' -Libraries $libraries -Payload $bytes
#   $run = Invoke-InstallerScript -Script $package.Script -Machine $machine -Mode Install -Quiet
#   $run.ExitCode; $run.Output; $machine.MessageBoxes; $machine.Registry
#
# $libraries maps 'VComESbp.dll' and 'VComSbep.dll' to their bytes (New-StandinLibrary
# makes small stand-ins holding "KERNEL32.dll" and a zero once). New-InstallerPackage
# stamps installer/install.ps1 with build/fill_template.py exactly as the build does,
# with the payload's digest and the stand-in libraries' digests (-SetValues adds or
# overrides other placeholder values, -ScriptOnly skips the page and setup copy).
# To test a package whose script does not match its payload, stamp with one payload
# and write another HARLUNE.dll beside the script afterwards.
#
# The fake machine is a folder tree standing for ProgramFiles(x86), ProgramData,
# windir and the C: drive (for paths such as C:\MorvaskOps\...), plus the state
# that only Windows has: the registry (a table keyed by provider path; each key a
# table of values, '' being the default value), administrator rights, the
# machine-scope processor architecture, running CPS processes, port devices.
# Invoke-InstallerScript points the process environment at the tree, replaces
# exactly the script's seams (Seams.psd1) with fakes that use this state, runs
# the script file, restores the environment and returns the exit code and the
# standard output. Message boxes shown are collected in $machine.MessageBoxes
# (Text, Icon). Invoke-OnFakeMachine runs a block with the same fakes and the
# script's functions loaded, for calling single functions; Contract.Tests.ps1
# holds every fake against the real platform through it.
#
# From outside PowerShell: Invoke-FakeMachineRun.ps1 beside this file runs one
# script once and prints the result as JSON.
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
# succeed and fails every later one (-1: no limit).
#
# Changes and cuts: every change that a run makes to the machine passes one of
# the seams below ($HarnessCountedCommands and $HarnessCountedFunctions: each
# folder made, file written, copied, moved or deleted, registry value or key
# written or removed, access list set), and each is listed in $machine.Changes
# (Kind, Target, Tearable) in the order made. $machine.CutAt = N ends the next
# run dead at its Nth change, as a power loss does: the change is not made (or,
# with $machine.CutTorn on a file's write, the file holds only the first half of
# its new bytes), and the run ends at once with exit code $HarnessCutExitCode
# through PowerShell's exit, which no catch of the script intercepts: no
# rollback, no failure handler, no message. $machine.CutDone tells that the cut
# happened; CutAt and CutTorn are cleared after each run. $machine.ChangesAfterCut
# counts changes that some code still made after the cut (a finally block
# would); it stays 0.
# $machine.FailRenameTo lists paths to which every rename fails.
# $machine.Clock, when set, is the time that Get-Date gives the script; it moves
# on by one second at each call, so that names stamped to the second differ
# between runs and two runs from the same state name the same folders.

$HarnessRoot = $PSScriptRoot
$SourceRoot = (Resolve-Path (Join-Path $PSScriptRoot '../..')).Path
$HarnessUninstallKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune'
$HarnessDefinitions = @(
    @{ File = 'VComESbp.dll'; CLSID = '{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}'; Setting = 'VCOMESBP_SHA256' }
    @{ File = 'VComSbep.dll'; CLSID = '{CD8D04DC-E675-11D0-8013-0060B03C8AFF}'; Setting = 'VCOMSBEP_SHA256' }
)
$SearchedImportBytes = [System.Text.Encoding]::ASCII.GetBytes("KERNEL32.dll`0")
$HarnessCutExitCode = 99
# The seams the fakes below replace (Seams.psd1): the script's functions and the
# commands it calls; the ones that change the machine are counted and can be cut.
$HarnessSeams = Import-PowerShellDataFile (Join-Path $PSScriptRoot 'Seams.psd1')
$HarnessCountedCommands = @($HarnessSeams.Commands | Where-Object { $_.Changes } | ForEach-Object { $_.Name })
$HarnessCountedFunctions = @($HarnessSeams.Functions | Where-Object { $_.Changes } | ForEach-Object { $_.Name })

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

function Get-RegistrationKeyPath([string]$File) {
    $definition = $HarnessDefinitions | Where-Object { $_.File -eq $File }
    return ('HKLM:\SOFTWARE\Classes\WOW6432Node\CLSID\' + $definition.CLSID + '\InprocServer32')
}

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
    $machine.CpsParent = Join-Path (Join-Path $machine.ProgramFilesX86 'Motorola') 'Professional GP300 GM300 CPS'
    $machine.CpsFolder = Join-Path $machine.CpsParent 'R03.11.16_EN'
    $machine.InstallRoot = Join-Path (Join-Path $machine.ProgramFilesX86 'Morvask') 'Harlune Bridge'
    $machine.DataRoot = Join-Path (Join-Path $machine.ProgramData 'Morvask') 'Harlune Bridge'
    $machine.Manifest = Join-Path $machine.DataRoot 'installation.json'
    $machine.Log = Join-Path $machine.DataRoot 'installation.log'
    return $machine
}

function Get-OriginalLibraryPath($Machine, [string]$File) {
    return (Join-Path (Join-Path $Machine.Windir 'SysWOW64') $File)
}

function Get-OwnCopyLibraryPath($Machine, [string]$File) {
    return (Join-Path $Machine.InstallRoot $File)
}

# CPS R03.11.16_EN with gp300.exe, both Motorola libraries in SysWOW64 and both
# class keys naming them, as on a machine with CPS freshly installed.
function Initialize-StandardMachine($Machine, [hashtable]$Libraries) {
    $null = New-Item -ItemType Directory -Force -Path $Machine.CpsFolder
    [System.IO.File]::WriteAllText((Join-Path $Machine.CpsFolder 'gp300.exe'), 'cps')
    foreach ($definition in $HarnessDefinitions) {
        $original = Get-OriginalLibraryPath $Machine $definition.File
        [System.IO.File]::WriteAllBytes($original, $Libraries[$definition.File])
        Set-FakeDefault $Machine (Get-RegistrationKeyPath $definition.File) $original
    }
}

function Set-FakeDefault($Machine, [string]$Key, $Value) {
    if (-not $Machine.Registry.ContainsKey($Key)) { $Machine.Registry[$Key] = @{} }
    $Machine.Registry[$Key][''] = $Value
}

function Get-FakeDefault($Machine, [string]$Key) {
    if (-not $Machine.Registry.ContainsKey($Key)) { return $null }
    return $Machine.Registry[$Key]['']
}

function Invoke-FillTemplate([string]$Output, [string]$Bridge, [hashtable]$Values) {
    $arguments = @((Join-Path $SourceRoot 'build/fill_template.py'), '--template', (Join-Path $SourceRoot 'installer/install.ps1'),
        '--output', $Output, '--bridge', $Bridge)
    foreach ($key in $Values.Keys) { $arguments += @('--set', ($key + '=' + $Values[$key])) }
    & /usr/bin/python3 @arguments
    if ($LASTEXITCODE -ne 0) { throw "fill_template.py failed with $LASTEXITCODE" }
}

function New-InstallerPackage([string]$Folder, [hashtable]$Libraries, [byte[]]$Payload, [hashtable]$SetValues = @{}, [switch]$ScriptOnly) {
    $null = New-Item -ItemType Directory -Force -Path $Folder
    $payloadPath = Join-Path $Folder 'HARLUNE.dll'
    [System.IO.File]::WriteAllBytes($payloadPath, $Payload)
    $values = @{}
    foreach ($definition in $HarnessDefinitions) { $values[$definition.Setting] = Get-Sha256 $Libraries[$definition.File] }
    foreach ($key in $SetValues.Keys) { $values[$key] = $SetValues[$key] }
    $script = Join-Path $Folder 'install.ps1'
    Invoke-FillTemplate $script $payloadPath $values
    if (-not $ScriptOnly) {
        [System.IO.File]::WriteAllText((Join-Path $Folder 'Documentation.html'), "<!DOCTYPE html>`n<title>page</title>`n")
        [System.IO.File]::WriteAllText((Join-Path $Folder 'setup.exe'), 'MZ setup stand-in')
    }
    return @{ Folder = $Folder; Script = $script; Payload = $payloadPath; PayloadHash = (Get-Sha256 $Payload) }
}

# The fakes: one per seam of Seams.psd1, named "Harness" and the seam's name
# without its dash, answering from $HarnessMachine. Dot-sourced into the scope
# that runs the script (or the contract's rows), with an alias of each seam's
# name; an alias goes before the script's own function of that name.
# What Windows does that Linux does not, the fakes do from the machine's state:
# files held open by another program ($machine.HeldFiles: full path -> the share
# mode it was opened with, 'Read', 'ReadWrite' or 'Delete'), read-only files
# ($machine.ReadOnlyPaths) and hidden ones ($machine.HiddenPaths), with the
# errors that Windows gives for them. Contract.Tests.ps1 holds every fake
# against the real platform.
$HarnessFakes = {
    function HarnessTestAdministrator { return [bool]$HarnessMachine.IsAdministrator }
    function HarnessGetMachineArchitecture { return $HarnessMachine.Architecture }
    function HarnessGetCpsProcess { return @($HarnessMachine.CpsProcesses) }
    function HarnessReadPortDevices {
        if (-not $HarnessMachine.PortCommands) {
            $message = "The term 'Get-PnpDevice' is not recognized as a name of a cmdlet, function, script file, or executable program.`r`nCheck the spelling of the name, or if a path was included, verify that the path is correct and try again."
            throw [System.Management.Automation.CommandNotFoundException]::new($message)
        }
        return @($HarnessMachine.Ports)
    }
    function HarnessShowMessageBox([string]$Text, [string]$Icon) {
        $null = $HarnessMachine.MessageBoxes.Add(@{ Text = $Text; Icon = $Icon })
    }
    function HarnessNoKey([string]$Key) {
        throw [System.Management.Automation.ItemNotFoundException]::new("Cannot find path '$Key' because it does not exist.")
    }
    function HarnessReadDefault([string]$Key) {
        if (-not $HarnessMachine.Registry.ContainsKey($Key)) { HarnessNoKey $Key }
        return $HarnessMachine.Registry[$Key]['']
    }
    # Called by every seam just before its change; Tear, for a file's write,
    # writes the first half of the new bytes, as a write cut short leaves them.
    function HarnessChange([string]$Kind, [string]$Target, [scriptblock]$Tear) {
        if ($HarnessMachine.CutDone) { $HarnessMachine.ChangesAfterCut++ }
        $null = $HarnessMachine.Changes.Add(@{ Kind = $Kind; Target = $Target; Tearable = ($null -ne $Tear) })
        if ($HarnessMachine.Changes.Count -ne $HarnessMachine.CutAt) { return }
        if ($HarnessMachine.CutTorn) {
            if ($null -eq $Tear) { throw "Change $($HarnessMachine.CutAt) ($Kind $Target) writes no file and cannot be torn." }
            & $Tear
        }
        $HarnessMachine.CutDone = $true
        exit $HarnessCutExitCode
    }
    function HarnessHalf([byte[]]$Bytes) {
        $half = New-Object byte[] ([Math]::Floor($Bytes.Length / 2))
        [System.Array]::Copy($Bytes, $half, $half.Length)
        return , $half
    }
    function HarnessWriteDefault([string]$Key, [string]$Text) {
        if (-not $HarnessMachine.Registry.ContainsKey($Key)) { HarnessNoKey $Key }
        if ($HarnessMachine.WriteDefaultBudget -eq 0) { throw "Injected registry write failure for '$Key'." }
        if ($HarnessMachine.WriteDefaultBudget -gt 0) { $HarnessMachine.WriteDefaultBudget-- }
        HarnessChange 'registry value' ($Key + ' (default)') $null
        $HarnessMachine.Registry[$Key][''] = $Text
    }
    function HarnessTestRegistryKey([string]$Key) { return $HarnessMachine.Registry.ContainsKey($Key) }
    function HarnessReadRegistryValues([string]$Key) {
        if (-not $HarnessMachine.Registry.ContainsKey($Key)) { HarnessNoKey $Key }
        return $HarnessMachine.Registry[$Key].Clone()
    }
    function HarnessNewRegistryKey([string]$Key) {
        HarnessChange 'registry key' $Key $null
        $HarnessMachine.Registry[$Key] = @{}
    }
    function HarnessWriteRegistryValue([string]$Key, [string]$Name, $Value, [string]$Kind) {
        if (-not $HarnessMachine.Registry.ContainsKey($Key)) { HarnessNoKey $Key }
        HarnessChange 'registry value' ($Key + ' ' + $Name) $null
        if ($Kind -eq 'DWord') { $Value = [int]$Value } else { $Value = [string]$Value }
        $HarnessMachine.Registry[$Key][$Name] = $Value
    }
    # The key and every key below it.
    function HarnessRemoveRegistryKey([string]$Key) {
        if (-not $HarnessMachine.Registry.ContainsKey($Key)) { HarnessNoKey $Key }
        HarnessChange 'registry key removed' $Key $null
        foreach ($name in @($HarnessMachine.Registry.Keys)) {
            if ($name -eq $Key -or $name.StartsWith($Key + '\', [System.StringComparison]::OrdinalIgnoreCase)) { $HarnessMachine.Registry.Remove($name) }
        }
    }
    function HarnessProtectDataFolder([string]$Path) {
        if (-not [System.IO.Directory]::Exists($Path)) {
            throw [System.Management.Automation.ItemNotFoundException]::new("Cannot find path '$Path' because it does not exist.")
        }
        HarnessChange 'access list' $Path $null
        $null = $HarnessMachine.ProtectedFolders.Add($Path)
    }
    # What Windows refuses on a file that another program holds open or that is
    # read-only, as the exception it gives ($null: nothing refused). Need: 'Read',
    # 'Write', 'Exclusive' (a write that shares the file with nobody) or 'Delete'
    # (a rename or a removal, which a read-only file allows). Named: the message
    # names the file, as it does for some calls and not for others.
    function HarnessFileRefusal([string]$Path, [string]$Need, [bool]$Named) {
        $share = $HarnessMachine.HeldFiles[$Path]
        if ($null -ne $share) {
            $allowed = @{ Read = @('Read', 'ReadWrite'); Write = @('ReadWrite'); Exclusive = @(); Delete = @('Delete') }[$Need]
            if ($allowed -notcontains $share) {
                if ($Named) { return [System.IO.IOException]::new("The process cannot access the file '$Path' because it is being used by another process.") }
                return [System.IO.IOException]::new('The process cannot access the file because it is being used by another process.')
            }
        }
        if (@('Write', 'Exclusive') -contains $Need -and $HarnessMachine.ReadOnlyPaths -contains $Path) {
            if ($Named) { return [System.UnauthorizedAccessException]::new("Access to the path '$Path' is denied.") }
            return [System.UnauthorizedAccessException]::new('Access to the path is denied.')
        }
        return $null
    }
    # A command's failure, which its caller's -ErrorAction (or preference) stops
    # at or lets pass, as for the command itself.
    function HarnessCommandError($Cmdlet, [Exception]$Exception) {
        $Cmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($Exception, 'HarnessRefusal', [System.Management.Automation.ErrorCategory]::NotSpecified, $null))
    }
    # A .NET call's failure as PowerShell reports it.
    function HarnessCallError([string]$Method, [int]$Count, [Exception]$Inner) {
        throw [System.Management.Automation.MethodInvocationException]::new(('Exception calling "{0}" with "{1}" argument(s): "{2}"' -f $Method, $Count, $Inner.Message), $Inner)
    }
    # A read-only file keeps its attribute when renamed; a removed one loses it.
    function HarnessMoveReadOnly([string]$Source, [string]$Target) {
        $readOnly = $HarnessMachine.ReadOnlyPaths -contains $Source
        $HarnessMachine.ReadOnlyPaths.Remove($Source)
        $HarnessMachine.ReadOnlyPaths.Remove($Target)
        if ($readOnly -and $Target) { $null = $HarnessMachine.ReadOnlyPaths.Add($Target) }
    }
    function HarnessNewFolder([string]$Path) {
        if ([System.IO.File]::Exists($Path)) {
            HarnessCallError 'CreateDirectory' 1 ([System.IO.IOException]::new("Cannot create '$Path' because a file or directory with the same name already exists."))
        }
        HarnessChange 'folder' $Path $null
        $null = [System.IO.Directory]::CreateDirectory($Path)
    }
    # The script's stream shares the file with nobody, so any other program's
    # hold on it refuses the write. The stream is opened as the script opens it,
    # so that a missing folder or a folder in the file's place fails as there.
    function HarnessWriteFileBytes([string]$Path, [byte[]]$Bytes) {
        $refusal = HarnessFileRefusal $Path 'Exclusive' $true
        if ($refusal) { HarnessCallError '.ctor' 6 $refusal }
        HarnessChange 'file written' $Path { [System.IO.File]::WriteAllBytes($Path, (HarnessHalf $Bytes)) }
        $stream = New-Object System.IO.FileStream -ArgumentList @($Path, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write,
            [System.IO.FileShare]::None, 4096, [System.IO.FileOptions]::WriteThrough)
        try {
            $stream.Write($Bytes, 0, $Bytes.Length)
        } finally {
            $stream.Dispose()
        }
    }
    # A rename to a path in $machine.FailRenameTo fails, as one that another
    # program's hold on the file refuses.
    function HarnessMoveFile([string]$Source, [string]$Target) {
        if (@($HarnessMachine.FailRenameTo) -contains $Target) { throw "Injected rename failure for '$Target'." }
        $refusal = HarnessFileRefusal $Source 'Delete' $false
        if ($refusal) { HarnessCallError 'Move' 2 $refusal }
        if ([System.IO.File]::Exists($Target) -or [System.IO.Directory]::Exists($Target)) {
            HarnessCallError 'Move' 2 ([System.IO.IOException]::new('Cannot create a file when that file already exists.'))
        }
        HarnessChange 'file renamed' $Target $null
        [System.IO.File]::Move($Source, $Target)
        HarnessMoveReadOnly $Source $Target
        # Another program's handle stays on the file under its new name.
        if ($HarnessMachine.HeldFiles.ContainsKey($Source)) {
            $HarnessMachine.HeldFiles[$Target] = $HarnessMachine.HeldFiles[$Source]
            $HarnessMachine.HeldFiles.Remove($Source)
        }
    }
    # The file commands, with the parameters the script passes them. A copy
    # takes the source's attributes; -Force lets it overwrite a read-only file.
    function HarnessCopyItem {
        [CmdletBinding()]
        param([string]$LiteralPath, [string]$Destination, [switch]$Force)
        $refusal = HarnessFileRefusal $LiteralPath 'Read' $true
        if (-not $refusal -and -not ($Force -and $HarnessMachine.ReadOnlyPaths -contains $Destination)) { $refusal = HarnessFileRefusal $Destination 'Write' $true }
        if ($refusal) { HarnessCommandError $PSCmdlet $refusal; return }
        HarnessChange 'file copied' $Destination { [System.IO.File]::WriteAllBytes($Destination, (HarnessHalf ([System.IO.File]::ReadAllBytes($LiteralPath)))) }
        Microsoft.PowerShell.Management\Copy-Item @PSBoundParameters
        if (-not [System.IO.Directory]::Exists($Destination)) {
            $HarnessMachine.ReadOnlyPaths.Remove($Destination)
            if ($HarnessMachine.ReadOnlyPaths -contains $LiteralPath) { $null = $HarnessMachine.ReadOnlyPaths.Add($Destination) }
        }
    }
    function HarnessMoveItem {
        [CmdletBinding()]
        param([string]$LiteralPath, [string]$Destination, [switch]$Force)
        $refusal = HarnessFileRefusal $LiteralPath 'Delete' $false
        if ($refusal) { HarnessCommandError $PSCmdlet $refusal; return }
        if ([System.IO.File]::Exists($Destination)) { HarnessCommandError $PSCmdlet ([System.IO.IOException]::new('Cannot create a file when that file already exists.')); return }
        HarnessChange 'file moved' $Destination $null
        Microsoft.PowerShell.Management\Move-Item @PSBoundParameters
        if (-not [System.IO.Directory]::Exists($Destination)) { HarnessMoveReadOnly $LiteralPath $Destination }
    }
    function HarnessRemoveItem {
        [CmdletBinding()]
        param([string]$LiteralPath, [switch]$Force, [switch]$Recurse)
        $refusal = HarnessFileRefusal $LiteralPath 'Delete' $true
        if ($refusal) { HarnessCommandError $PSCmdlet $refusal; return }
        HarnessChange 'file deleted' $LiteralPath $null
        Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
        HarnessMoveReadOnly $LiteralPath ''
    }
    function HarnessNewItem {
        [CmdletBinding()]
        param([string]$ItemType, [string]$Path, [switch]$Force)
        HarnessChange ('new ' + $ItemType) $Path $null
        Microsoft.PowerShell.Management\New-Item @PSBoundParameters
    }
    # Lines end as on Windows, with a carriage return and a line feed.
    function HarnessAddContent {
        [CmdletBinding()]
        param([string]$LiteralPath, [string]$Value)
        $refusal = HarnessFileRefusal $LiteralPath 'Write' $true
        if ($refusal) { HarnessCommandError $PSCmdlet $refusal; return }
        HarnessChange 'file appended' $LiteralPath {
            $stream = [System.IO.File]::Open($LiteralPath, [System.IO.FileMode]::Append)
            try { $bytes = HarnessHalf ([System.Text.Encoding]::ASCII.GetBytes($Value + "`r`n")); $stream.Write($bytes, 0, $bytes.Length) } finally { $stream.Dispose() }
        }
        Microsoft.PowerShell.Management\Add-Content -LiteralPath $LiteralPath -Value ($Value + "`r`n") -NoNewline
    }
    function HarnessGetDate {
        if ($null -eq $HarnessMachine.Clock) { return (Microsoft.PowerShell.Utility\Get-Date) }
        $now = $HarnessMachine.Clock
        $HarnessMachine.Clock = $now.AddSeconds(1)
        return $now
    }
    # The parameters the script passes to Get-ChildItem, all by name.
    function HarnessGetChildItem {
        [CmdletBinding()]
        param([string]$LiteralPath, [string]$Filter, [switch]$File, [switch]$Directory, [switch]$Force)
        $items = @(Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters)
        if ($Force) { return $items }
        return @($items | Where-Object { $HarnessMachine.HiddenPaths -notcontains $_.FullName })
    }
    function HarnessInvokeCommitStep([int]$Step, [scriptblock]$Action) {
        $null = & $Action
        if ($Step -eq $HarnessMachine.FailStep) { throw "Injected failure at commit step $Step." }
    }

    foreach ($seam in @($HarnessSeams.Functions) + @($HarnessSeams.Commands)) {
        Set-Alias -Name $seam.Name -Value ('Harness' + $seam.Name.Replace('-', ''))
    }
    foreach ($hook in $HarnessSeams.Hooks) { Set-Alias -Name $hook -Value ('Harness' + $hook.Replace('-', '')) }
}

# Runs Body with the machine's fakes in place of the seams and the script's
# functions and constants loaded (as the script sees them on that machine), for
# calling single seams and functions; returns what Body returns.
function Invoke-OnFakeMachine($Machine, [string]$Script, [scriptblock]$Body) {
    $HarnessMachine = $Machine
    . $HarnessFakes
    $saved = Set-MachineEnvironment $Machine
    try {
        . (Get-InstallerDefinitions $Script)
        . $Body
    } finally {
        Restore-Environment $saved
    }
}

function Invoke-InstallerScript([string]$Script, $Machine, [string]$Mode, [switch]$Quiet) {
    $HarnessMachine = $Machine
    . $HarnessFakes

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

# The bytes a correct private copy holds: the library with its import name rewritten.
function Get-PatchedStandin([byte[]]$Bytes) {
    $copy = [byte[]]$Bytes.Clone()
    $text = [System.Text.Encoding]::GetEncoding(28591).GetString($copy)
    $offset = $text.IndexOf("KERNEL32.dll`0", [System.StringComparison]::Ordinal)
    $written = [System.Text.Encoding]::ASCII.GetBytes("HARLUNE.dll`0`0")
    [System.Array]::Copy($written, 0, $copy, $offset, $written.Length)
    return , $copy
}

# Names stamped to the second must differ between two runs of one test.
function Wait-NextSecond {
    $now = Get-Date
    Start-Sleep -Milliseconds (1005 - $now.Millisecond)
}

# Writes a manual prototype library below C:\MorvaskOps\harlune\ (Relative uses
# backslashes; no bytes: no file) and returns the registry value naming it.
function Set-PrototypeLibrary($Machine, [string]$Relative, [byte[]]$Bytes) {
    $path = Join-Path $Machine.CDrive ('MorvaskOps/harlune/' + $Relative.Replace('\', '/'))
    $null = New-Item -ItemType Directory -Force -Path (Split-Path -Parent $path)
    if ($null -ne $Bytes) { [System.IO.File]::WriteAllBytes($path, $Bytes) }
    return ('C:\MorvaskOps\harlune\' + $Relative)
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

# The fake machine as the contract's rows see it (Contract.ps1, loaded by the
# caller): each row's state laid out in the machine's registry, in files below
# Root and in the machine's lists of read-only, hidden and held files; the rows
# run against the script's functions with the fakes in place of its seams.
# Returns the rows' results.
function Invoke-ContractOnFakeMachine($Machine, [string]$Root) {
    $fake = @{
        Reset = {
            $HarnessMachine.Registry.Clear()
            $HarnessMachine.HiddenPaths.Clear()
            $HarnessMachine.ReadOnlyPaths.Clear()
            $HarnessMachine.HeldFiles.Clear()
            if ([System.IO.Directory]::Exists($Root)) { [System.IO.Directory]::Delete($Root, $true) }
            $null = [System.IO.Directory]::CreateDirectory($Root)
            return $Root
        }
        Arrange = {
            param($Arrangement, [string]$Folder)
            $registry = $Arrangement['Registry']
            if ($null -ne $registry) {
                foreach ($key in $registry.Keys) { $HarnessMachine.Registry[$key] = $registry[$key].Clone() }
            }
            New-ContractLayout $Arrangement $Folder
            foreach ($name in @($Arrangement['ReadOnly'])) { if ($name) { $null = $HarnessMachine.ReadOnlyPaths.Add((Join-Path $Folder $name)) } }
            foreach ($name in @($Arrangement['Hidden'])) { if ($name) { $null = $HarnessMachine.HiddenPaths.Add((Join-Path $Folder $name)) } }
            $held = $Arrangement['Held']
            if ($null -ne $held) {
                foreach ($name in $held.Keys) { $HarnessMachine.HeldFiles[(Join-Path $Folder $name)] = $held[$name] }
            }
            $HarnessMachine.CpsProcesses = @(@($Arrangement['Processes']) | Where-Object { $_ } | ForEach-Object { [pscustomobject]@{ PSTypeName = 'HarnessProcess'; Name = $_ } })
        }
        Release = {
            $HarnessMachine.HeldFiles.Clear()
            $HarnessMachine.CpsProcesses = @()
        }
        Files = {
            param([string]$Folder)
            Get-ContractFiles $Folder { param($Path) $HarnessMachine.ReadOnlyPaths -contains $Path }
        }
        Registry = {
            param([string]$Key)
            $name = $Key
            if ($Key.StartsWith('32:')) { $name = Get-FakeViewKey $Key.Substring(3) }
            $values = $HarnessMachine.Registry[$name]
            if ($null -eq $values) { return ('no key ' + (Format-ContractText $Key '')) }
            $lines = foreach ($value in @($values.Keys | Sort-Object)) {
                $kind = $values[$value].GetType().Name
                if ($values[$value] -is [int]) { $kind = 'DWord' }
                if ($values[$value] -is [string]) { $kind = 'String' }
                Format-ContractRegistryValue $value $kind $values[$value]
            }
            if (@($lines).Count -eq 0) { $lines = @('no values') }
            return ('key ' + (Format-ContractText $Key '') + ': ' + (@($lines) -join ', '))
        }
    }
    return (Invoke-OnFakeMachine $Machine (Join-Path $SourceRoot 'installer/install.ps1') { Invoke-ContractRows $fake $ContractRows })
}

# Where a 64-bit program finds a key that 32-bit programs name Key: the fake
# registry is the 64-bit view, and the 32-bit one lies in its WOW6432Node keys.
function Get-FakeViewKey([string]$Key) {
    if ($Key -like 'HKLM:\SOFTWARE\Classes\*') { return ('HKLM:\SOFTWARE\Classes\WOW6432Node\' + $Key.Substring('HKLM:\SOFTWARE\Classes\'.Length)) }
    return ('HKLM:\SOFTWARE\WOW6432Node\' + $Key.Substring('HKLM:\SOFTWARE\'.Length))
}
