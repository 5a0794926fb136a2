param(
    [ValidateSet('Install', 'Uninstall', 'Check')]
    [string]$Mode = 'Install',
    [switch]$Quiet
)

# Installs, repairs, checks and removes Morvask Harlune Bridge for Motorola CPS.
# Runs under the in-box Windows PowerShell 5.1; keep it ASCII, UTF-8 with a
# byte-order mark, and free of syntax or parameters that 5.1 lacks.
# Every Windows-only operation sits in the "Platform" section below, one small
# function each that does one operation and decides nothing, so that the rest,
# with every decision, runs against any folder tree. The tests' fake machine
# replaces exactly the functions listed in tests/installer/Seams.psd1.

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$Version = '@@PRODUCT_VERSION@@'
$Title = '@@PRODUCT_TITLE@@'
$Maker = '@@MAKER_NAME@@'
$Brand = '@@MAKER_NAME@@ - @@AUTHOR_CREDIT@@'
$ContactEmail = '@@CONTACT_EMAIL@@'
$Website = '@@WEBSITE@@'
$ExpectedPayloadHash = '@@BRIDGE_SHA256@@'

$InstallRoot = Join-Path (Join-Path ([Environment]::GetEnvironmentVariable('ProgramFiles(x86)')) 'Morvask') 'Harlune Bridge'
$MakerDataRoot = Join-Path ([Environment]::GetEnvironmentVariable('ProgramData')) 'Morvask'
$DataRoot = Join-Path $MakerDataRoot 'Harlune Bridge'
$Manifest = Join-Path $DataRoot 'installation.json'
$LogFile = Join-Path $DataRoot 'installation.log'
$UninstallKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune'
$Definitions = @(
    @{ File = 'VComESbp.dll'; Hash = '@@VCOMESBP_SHA256@@'; CLSID = '{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}' }
    @{ File = 'VComSbep.dll'; Hash = '@@VCOMSBEP_SHA256@@'; CLSID = '{CD8D04DC-E675-11D0-8013-0060B03C8AFF}' }
)

$CpsParent = Join-Path (Join-Path ([Environment]::GetEnvironmentVariable('ProgramFiles(x86)')) 'Motorola') 'Professional GP300 GM300 CPS'
$CpsFolderName = 'R03.11.16_EN'
$CpsMarker = 'gp300.exe'
$CpsProcessName = 'gp300'
$SystemLibraryRoot = Join-Path ([Environment]::GetEnvironmentVariable('windir')) 'SysWOW64'
$PrototypePattern = 'C:\MorvaskOps\harlune\*'
$BridgeName = 'HARLUNE.dll'
$SearchedImport = 'KERNEL32.dll' + [char]0
$WrittenImport = 'HARLUNE.dll' + [char]0 + [char]0

$MsgNotAdmin = 'Run the installer as administrator.'
$MsgNotArm64 = 'This package is intended for Windows 11 ARM64. It is not required on standard Windows x64.'
$MsgNoCps = 'CPS R03.11.16_EN was not found. Install CPS before running this package.'
$MsgBadPayload = 'A valid HARLUNE.dll is missing. The package is incomplete or has been modified.'
$MsgCpsRunning = 'Close CPS and run the installer again. No changes were made.'
$MsgCpsRunningUninstall = 'Close CPS before uninstalling.'
$MsgUnknownFormat = 'Unknown Motorola library format. Installation aborted.'
$MsgBadPrototype = 'Unrecognized previous test installation. Registration was not changed.'
$MsgBadRegistration = 'An unrecognized Motorola library registration was detected. Installation aborted.'
$MsgFolderNoManifest = 'The installation folder is not empty and has no manifest. No files were overwritten.'
$MsgPreviousUnverified = 'The previous installation could not be verified.'
$MsgFolderModified = 'The folder contains modified or unrecognized files. They were not overwritten.'
$MsgOtherVersion = 'A previous package version was detected. Uninstall it through Windows Settings first.'
$MsgInstallationInvalid = 'The existing installation is invalid. Uninstall the previous package first.'
$MsgCpsLibraryDifferent = 'A different library is present in the CPS folder. Uninstall the previous package first.'
$MsgNoManifest = 'The installation manifest was not found. No changes were made.'
$MsgManifestInvalid = 'The installation manifest is not valid. No changes were made.'
$MsgRegistrationChanged = 'Another application has changed the CPS registration. Uninstall aborted to avoid overwriting it.'
$MsgCpsLibraryChanged = 'The library in the CPS folder has been changed. Uninstall aborted.'

# ---------------------------------------------------------------- Platform

function Test-Administrator {
    $identity = [System.Security.Principal.WindowsIdentity]::GetCurrent()
    $principal = New-Object System.Security.Principal.WindowsPrincipal $identity
    return $principal.IsInRole([System.Security.Principal.WindowsBuiltInRole]::Administrator)
}

function Get-MachineArchitecture {
    return [Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'Machine')
}

function Get-CpsProcess {
    return @(Get-Process -Name $CpsProcessName -ErrorAction SilentlyContinue)
}

# Fails where the PnP commands are missing (a PowerShell without the PnpDevice
# module); Get-PortDevice decides what that means.
function Read-PortDevices {
    return @(Get-PnpDevice -PresentOnly -Class Ports -ErrorAction SilentlyContinue)
}

function Show-MessageBox([string]$Text, [string]$Icon) {
    Add-Type -AssemblyName System.Windows.Forms
    $null = [System.Windows.Forms.MessageBox]::Show($Text, $Title, [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]$Icon)
}

# The key's default value; $null when it has none. Fails when the key is absent.
function Read-Default([string]$Key) {
    $item = Get-Item -LiteralPath $Key
    return $item.GetValue('')
}

# Writes the default value of an existing key; fails when the key is absent.
function Write-Default([string]$Key, [string]$Text) {
    $null = Get-Item -LiteralPath $Key
    Set-ItemProperty -LiteralPath $Key -Name '(default)' -Value $Text -Type String
}

function Test-RegistryKey([string]$Key) {
    return (Test-Path -LiteralPath $Key)
}

# Every value of the key as a table by name ('' for the default value), empty
# when the key has none. Fails when the key is absent.
function Read-RegistryValues([string]$Key) {
    $item = Get-Item -LiteralPath $Key
    $values = @{}
    foreach ($name in $item.GetValueNames()) { $values[$name] = $item.GetValue($name) }
    return $values
}

# Makes the key, and any parent it lacks; a key that exists is made anew, empty.
function New-RegistryKey([string]$Key) {
    $null = New-Item -Path $Key -Force
}

# Writes one value of Kind (String, DWord) into an existing key, over any value of that name.
function Write-RegistryValue([string]$Key, [string]$Name, $Value, [string]$Kind) {
    $null = New-ItemProperty -LiteralPath $Key -Name $Name -Value $Value -PropertyType $Kind -Force
}

function Remove-RegistryKey([string]$Key) {
    Remove-Item -LiteralPath $Key -Recurse -Force
}

# Renames Source to Target, which must not exist.
function Move-File([string]$Source, [string]$Target) {
    [System.IO.File]::Move($Source, $Target)
}

# Ordinary users may create folders under ProgramData: the data folder and its
# maker folder get an explicit access list of their own, inherited by nothing
# above them, owned by Administrators.
function Protect-DataFolder([string]$Path) {
    $administrators = New-Object System.Security.Principal.SecurityIdentifier 'S-1-5-32-544'
    $system = New-Object System.Security.Principal.SecurityIdentifier 'S-1-5-18'
    $users = New-Object System.Security.Principal.SecurityIdentifier 'S-1-5-32-545'
    $inherit = [System.Security.AccessControl.InheritanceFlags]'ContainerInherit, ObjectInherit'
    $propagate = [System.Security.AccessControl.PropagationFlags]::None
    $allow = [System.Security.AccessControl.AccessControlType]::Allow
    $acl = New-Object System.Security.AccessControl.DirectorySecurity
    $acl.SetAccessRuleProtection($true, $false)
    $acl.SetOwner($administrators)
    foreach ($rule in @(
            @($administrators, [System.Security.AccessControl.FileSystemRights]::FullControl),
            @($system, [System.Security.AccessControl.FileSystemRights]::FullControl),
            @($users, [System.Security.AccessControl.FileSystemRights]::ReadAndExecute))) {
        $acl.AddAccessRule((New-Object System.Security.AccessControl.FileSystemAccessRule $rule[0], $rule[1], $inherit, $propagate, $allow))
    }
    Set-Acl -LiteralPath $Path -AclObject $acl
}

# ---------------------------------------------------------------- Machine state

# The present port devices; none on a machine without the PnP commands (the
# list is only shown, so a machine that cannot give it is not an error).
function Get-PortDevice {
    try {
        return @(Read-PortDevices)
    } catch {
        return @()
    }
}

# The key made anew, then one value after the other: a number as a DWord, any
# other value as a string.
function New-UninstallEntry([hashtable]$Values) {
    New-RegistryKey $UninstallKey
    foreach ($name in $Values.Keys) {
        $kind = 'String'
        if ($Values[$name] -is [int]) { $kind = 'DWord' }
        Write-RegistryValue $UninstallKey $name $Values[$name] $kind
    }
}

# True when the uninstall entry exists and holds each of the values as given.
# Two states that a run cut short leaves are "not whole" by name: no key at all,
# and a key made but without values yet.
function Test-UninstallEntry([hashtable]$Values) {
    if (-not (Test-RegistryKey $UninstallKey)) { return $false }
    $entry = Read-RegistryValues $UninstallKey
    if ($entry.Count -eq 0) { return $false }
    foreach ($name in $Values.Keys) {
        if (-not $entry.ContainsKey($name) -or [string]$entry[$name] -ne [string]$Values[$name]) { return $false }
    }
    return $true
}

function Remove-UninstallEntry {
    if (Test-RegistryKey $UninstallKey) { Remove-RegistryKey $UninstallKey }
}

# ---------------------------------------------------------------- Files

# Besides the file commands (Move-Item, Remove-Item, New-Item, Add-Content)
# and the rename of the Platform section (Move-File), the script changes files
# only through these two; the routines after them build on them.
function New-Folder([string]$Path) {
    $null = [System.IO.Directory]::CreateDirectory($Path)
}

# Writes the file through to the disk: when this returns, its bytes are there,
# so that a power loss after a later rename never leaves the new name on bytes
# that never reached the disk.
function Write-FileBytes([string]$Path, [byte[]]$Bytes) {
    $stream = New-Object System.IO.FileStream -ArgumentList @($Path, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write,
        [System.IO.FileShare]::None, 4096, [System.IO.FileOptions]::WriteThrough)
    try {
        $stream.Write($Bytes, 0, $Bytes.Length)
        $stream.Flush($true)
    } finally {
        $stream.Dispose()
    }
}

# Puts Source in Target's place (both lie in one folder) so that a whole copy
# lies there at every moment: Target is first renamed "<Target>.old", which is
# removed only once Source bears Target's name. An interruption or a failed
# rename in between leaves Target missing and "<Target>.old" whole; the readers
# of a record take that one then (Get-WholeFile), and the next move to the same
# place removes it.
function Move-FileOver([string]$Source, [string]$Target) {
    $previous = $Target + '.old'
    if (Test-File $Target) {
        if (Test-File $previous) { Remove-Item -LiteralPath $previous -Force }
        Move-File $Target $previous
    }
    Move-File $Source $Target
    if (Test-File $previous) { Remove-Item -LiteralPath $previous -Force }
}

# Writes Bytes over Target through a whole copy beside it, "<Target>.new",
# flushed and then moved over Target (Move-FileOver): a file of the install
# folder or of a CPS folder is the old one, the new one, or missing with the
# old one whole beside it, never one cut short. An interruption can leave the
# copy; the next write to the same place replaces it.
function Write-FileOver([string]$Target, [byte[]]$Bytes) {
    $temporary = $Target + '.new'
    try {
        Write-FileBytes $temporary $Bytes
        Move-FileOver $temporary $Target
    } catch {
        # A failure (a library that another program holds) leaves no copy
        # beside its place; the rollback that follows finds the folder as it was.
        # The failure names the file, which a rename's own error does not.
        Remove-Item -LiteralPath $temporary -Force -ErrorAction SilentlyContinue
        $reason = $_.Exception.GetBaseException().Message
        if ($reason.IndexOf($Target, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) { throw }
        throw ("Cannot replace '" + $Target + "': " + $reason)
    }
}

function Copy-FileOver([string]$Source, [string]$Target) {
    Write-FileOver $Target ([System.IO.File]::ReadAllBytes($Source))
}

# ---------------------------------------------------------------- Utilities

function Hash([string]$Path) {
    try {
        $digest = Get-FileHash -LiteralPath $Path -Algorithm SHA256 -ErrorAction Stop
        return $digest.Hash
    } catch {
        return $null
    }
}

function ByteHash([byte[]]$Bytes) {
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try {
        return [System.BitConverter]::ToString($sha.ComputeHash($Bytes)).Replace('-', '')
    } finally {
        $sha.Dispose()
    }
}

function Show-Result([string]$Text, [bool]$IsError = $false) {
    if ($Quiet) {
        Write-Output $Text
        return
    }
    $lines = @($Text, '', ('Made by ' + $Brand), ('Email: ' + $ContactEmail), ('Website: ' + $Website))
    $icon = 'Information'
    if ($IsError) { $icon = 'Error' }
    Show-MessageBox ($lines -join "`r`n") $icon
}

function Get-TimeText {
    return (Get-Date).ToString('o', [System.Globalization.CultureInfo]::InvariantCulture)
}

function Get-TimeStamp {
    return (Get-Date).ToString('yyyyMMdd-HHmmss', [System.Globalization.CultureInfo]::InvariantCulture)
}

function Test-File([string]$Path) {
    return (Test-Path -LiteralPath $Path -PathType Leaf)
}

function Get-OriginalPath($Definition) {
    return (Join-Path $SystemLibraryRoot $Definition.File)
}

function Get-OwnCopyPath($Definition) {
    return (Join-Path $InstallRoot $Definition.File)
}

function Get-RegistrationKey($Definition) {
    return ('HKLM:\SOFTWARE\Classes\WOW6432Node\CLSID\' + $Definition.CLSID + '\InprocServer32')
}

# ---------------------------------------------------------------- Records

# Turns objects read from JSON or built here into plain tables and lists, so
# that ConvertTo-Json writes every list as a JSON array on both editions.
function ConvertTo-RecordValue($Value) {
    if ($null -eq $Value) { return $null }
    if ($Value -is [string] -or $Value -is [ValueType]) { return $Value }
    if ($Value -is [System.Collections.IDictionary]) {
        $table = [ordered]@{}
        foreach ($key in @($Value.Keys)) { $table[$key] = ConvertTo-RecordValue $Value[$key] }
        return $table
    }
    if ($Value -is [System.Collections.IEnumerable]) {
        $list = New-Object System.Collections.ArrayList
        foreach ($item in $Value) { $null = $list.Add((ConvertTo-RecordValue $item)) }
        return , $list
    }
    $table = [ordered]@{}
    foreach ($property in $Value.PSObject.Properties) { $table[$property.Name] = ConvertTo-RecordValue $property.Value }
    return $table
}

# A record is written beside its place, flushed, and then moved over it
# (Write-FileOver), so that a power loss or a killed run never leaves a record
# cut short: the manifest a repair or an uninstall needs, or the baseline that
# a rollback needs, is either the old one or the new one (read through
# Get-WholeFile). A cut run can leave the part-written ".new" file behind; the
# next write of the record replaces it.
function Write-JsonRecord([string]$Path, $Record, [int]$Depth = 8) {
    $json = ConvertTo-Json -InputObject (ConvertTo-RecordValue $Record) -Depth $Depth
    $encoding = New-Object System.Text.UTF8Encoding $true
    Write-FileOver $Path ([byte[]]($encoding.GetPreamble() + $encoding.GetBytes($json + "`r`n")))
}

# The record at Path, or, while a move over it was cut short between its two
# renames (Move-FileOver), the whole earlier record beside it.
function Get-WholeFile([string]$Path) {
    if (-not (Test-File $Path) -and (Test-File ($Path + '.old'))) { return ($Path + '.old') }
    return $Path
}

function Test-Manifest {
    return (Test-File (Get-WholeFile $Manifest))
}

function Read-JsonRecord([string]$Path) {
    $text = Get-Content -LiteralPath $Path -Raw
    $options = @{}
    if ((Get-Command ConvertFrom-Json).Parameters.ContainsKey('DateKind')) { $options['DateKind'] = 'String' }
    return ($text | ConvertFrom-Json @options)
}

function New-RegistrationRecord([string]$Key, [string]$Path, [string]$PreviousPath, [string]$File) {
    return @{ Key = $Key; Path = $Path; PreviousPath = $PreviousPath; File = $File }
}

function New-CpsFileRecord([string]$Path, [bool]$Existed, [string]$Backup) {
    return @{ Path = $Path; Existed = $Existed; Backup = $Backup }
}

function Get-ManagedFiles {
    $records = New-Object System.Collections.ArrayList
    foreach ($file in @(Get-ChildItem -LiteralPath $InstallRoot -File)) {
        $null = $records.Add(@{ Path = $file.FullName; Hash = (Hash $file.FullName) })
    }
    return , $records
}

function New-BaselineRecord([string]$BackupRoot, $CpsFiles) {
    return @{
        Product = $Title
        Version = $Version
        Brand = $Brand
        Installed = (Get-TimeText)
        Registrations = [object[]]@($regs)
        CpsFiles = [object[]]@($CpsFiles)
        BridgeHash = (Hash $payload)
        BackupRoot = $BackupRoot
    }
}

function Get-UninstallValues {
    return @{
        DisplayName = $Title
        DisplayVersion = $Version
        Publisher = $Maker
        URLInfoAbout = $Website
        HelpLink = 'mailto:' + $ContactEmail
        InstallLocation = $InstallRoot
        UninstallString = '"' + (Join-Path $InstallRoot 'Setup.exe') + '" /uninstall'
        NoModify = 1
        NoRepair = 1
    }
}

# A line that an interruption cut short stays as it is; the next line starts
# on a line of its own.
function Write-LogLine([string]$Line) {
    if ((Test-File $LogFile) -and -not (Test-LineEnd $LogFile)) { $Line = [Environment]::NewLine + $Line }
    Add-Content -LiteralPath $LogFile -Value $Line
}

# True when the file is empty or ends with a line feed.
function Test-LineEnd([string]$Path) {
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        if ($stream.Length -eq 0) { return $true }
        $null = $stream.Seek(-1, [System.IO.SeekOrigin]::End)
        return ($stream.ReadByte() -eq 10)
    } finally {
        $stream.Dispose()
    }
}

# A manifest is trusted only when every record is one that an installation of
# this package can have written: the two known class keys with their own
# libraries and restore paths, HARLUNE.dll directly in a folder below the CPS
# parent folder, and backups inside a backup folder of the data folder.
function Test-ChildPath([string]$Path, [string]$Parent, [string]$FolderPattern, [string]$FilePattern) {
    $prefix = $Parent.TrimEnd('\', '/')
    if (-not $Path.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) { return $false }
    $rest = $Path.Substring($prefix.Length)
    if ($rest.Length -lt 2 -or ($rest[0] -ne '\' -and $rest[0] -ne '/')) { return $false }
    $parts = $rest.Substring(1).Split([char[]]@('\', '/'))
    if ($parts.Count -ne 2) { return $false }
    if ($parts[0] -eq '' -or $parts[0] -eq '.' -or $parts[0] -eq '..' -or $parts[0].TrimEnd('.', ' ') -ne $parts[0]) { return $false }
    if ($parts[0].IndexOfAny([char[]]@(':', '*', '?', '"', '<', '>', '|')) -ge 0) { return $false }
    if ($parts[0] -notlike $FolderPattern -or $parts[1] -notlike $FilePattern) { return $false }
    return $true
}

function Test-ManifestRecords($State) {
    $registrations = @($State.Registrations)
    if ($registrations.Count -ne $Definitions.Count) { return $false }
    for ($i = 0; $i -lt $Definitions.Count; $i++) {
        $definition = $Definitions[$i]
        $record = $registrations[$i]
        if ($null -eq $record) { return $false }
        if (-not ($record.Key -is [string] -and $record.Path -is [string] -and $record.File -is [string])) { return $false }
        if ($record.File -ne $definition.File) { return $false }
        if ($record.Key -ne (Get-RegistrationKey $definition)) { return $false }
        if ($record.Path -ne (Get-OriginalPath $definition) -and $record.Path -ne (Get-OwnCopyPath $definition)) { return $false }
    }
    foreach ($record in @($State.CpsFiles)) {
        if ($null -eq $record) { return $false }
        if (-not ($record.Path -is [string] -and $record.Backup -is [string] -and $record.Existed -is [bool])) { return $false }
        if (-not (Test-ChildPath $record.Path $CpsParent '*' $BridgeName)) { return $false }
        if (-not (Test-ChildPath $record.Backup $DataRoot 'backup-*' ('cps-*-' + $BridgeName))) { return $false }
    }
    return $true
}

# The manifest as read; its records are trusted only after Assert-ManifestRecords.
function Read-Manifest {
    $state = Read-JsonRecord (Get-WholeFile $Manifest)
    if ($null -eq $state) { throw $MsgManifestInvalid }
    return $state
}

function Assert-ManifestRecords($State) {
    if (-not (Test-ManifestRecords $State)) { throw $MsgManifestInvalid }
}

# ---------------------------------------------------------------- Validation

function Assert-Administrator {
    if (-not (Test-Administrator)) { throw $MsgNotAdmin }
}

function Assert-Architecture {
    if ((Get-MachineArchitecture) -ne 'ARM64') { throw $MsgNotArm64 }
}

function Find-CpsFolders {
    $folders = @(Get-ChildItem -LiteralPath $CpsParent -Directory -ErrorAction SilentlyContinue |
            Where-Object { $_.Name -eq $CpsFolderName -and (Test-Path -LiteralPath (Join-Path $_.FullName $CpsMarker)) })
    if ($folders.Count -eq 0) { throw $MsgNoCps }
    return , $folders
}

function Assert-Payload {
    if ((Hash $payload) -ne $ExpectedPayloadHash) { throw $MsgBadPayload }
}

function Assert-CpsClosed([string]$Message) {
    if (@(Get-CpsProcess).Count -gt 0) { throw $Message }
}

# ---------------------------------------------------------------- Libraries

function Patch-Imports([byte[]]$Bytes) {
    # Latin-1 maps every byte to the character of the same value, so an ordinal
    # search of the text finds exactly the byte offsets of the searched name.
    $text = [System.Text.Encoding]::GetEncoding(28591).GetString($Bytes)
    $first = $text.IndexOf($SearchedImport, [System.StringComparison]::Ordinal)
    if ($first -lt 0) { throw $MsgUnknownFormat }
    if ($text.IndexOf($SearchedImport, $first + 1, [System.StringComparison]::Ordinal) -ge 0) { throw $MsgUnknownFormat }
    $written = [System.Text.Encoding]::ASCII.GetBytes($WrittenImport)
    [System.Array]::Copy($written, 0, $Bytes, $first, $written.Length)
    return , $Bytes
}

function Get-PatchedLibrary($Definition) {
    $original = Get-OriginalPath $Definition
    if ((Hash $original) -ne $Definition.Hash) {
        throw ('Unsupported version of ' + $Definition.File + '. The installer will not modify it.')
    }
    return , (Patch-Imports ([System.IO.File]::ReadAllBytes($original)))
}

function Get-RegistrationRecord($Definition, [byte[]]$Patched) {
    $key = Get-RegistrationKey $Definition
    $value = Read-Default $key
    $text = [string]$value
    if ($null -ne $value -and $text -like $PrototypePattern) {
        if (-not (Test-File $text) -or (Hash $text) -ne (ByteHash $Patched)) { throw $MsgBadPrototype }
        $restore = Get-OriginalPath $Definition
    } elseif ($null -ne $value -and ($text -eq (Get-OriginalPath $Definition) -or $text -eq (Get-OwnCopyPath $Definition))) {
        $restore = $text
    } else {
        throw $MsgBadRegistration
    }
    return (New-RegistrationRecord $key $restore $text $Definition.File)
}

function Invoke-SharedValidation {
    Assert-Architecture
    $script:cps = Find-CpsFolders
    $script:payload = Join-Path $PSScriptRoot $BridgeName
    Assert-Payload
    $script:patched = @{}
    $script:regs = New-Object System.Collections.ArrayList
    foreach ($definition in $Definitions) {
        $bytes = Get-PatchedLibrary $definition
        $script:patched[$definition.File] = $bytes
        $null = $script:regs.Add((Get-RegistrationRecord $definition $bytes))
    }
}

function Update-RegistrationRecords {
    $script:regs = New-Object System.Collections.ArrayList
    foreach ($definition in $Definitions) {
        $null = $script:regs.Add((Get-RegistrationRecord $definition $patched[$definition.File]))
    }
}

# ---------------------------------------------------------------- Install

function Restore-State($State) {
    foreach ($record in @($State.Registrations)) {
        Write-Default $record.Key $record.Path
    }
    foreach ($record in @($State.CpsFiles)) {
        if ($record.Existed) {
            Copy-FileOver $record.Backup $record.Path
        } else {
            # With the copies that an interrupted placement left beside it (Write-FileOver).
            foreach ($path in @($record.Path, ($record.Path + '.new'), ($record.Path + '.old'))) {
                if (Test-Path -LiteralPath $path) { Remove-Item -LiteralPath $path -Force }
            }
        }
    }
}

# ---------------------------------------------------------------- Interrupted installation

# An installation cut short in its commit stage (a power loss, a closed console)
# is a commit-stage failure whose rollback never ran, and an error rollback
# leaves the files written so far in the install folder. The next run of any
# mode finds it by its baseline record and, when everything it would touch is
# as that installation left it, finishes the rollback before it goes on.

$RolledBackMark = 'rolled-back.json'

function Read-RecordOrNull([string]$Path) {
    try {
        return (Read-JsonRecord $Path)
    } catch {
        return $null
    }
}

# The baseline records of installations that never committed and whose rollback
# was never finished: the backup folders with a before.json that neither the
# manifest nor an archived manifest names and that bear no rolled-back mark.
# What the records name decides, not the folders' names, whose stamps come from
# a clock that can go back. A run finishes the one it finds before it makes a
# backup folder of its own, so there is never more than one.
function Get-OpenBaselines {
    $named = @{}
    $records = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -File -Force -ErrorAction SilentlyContinue | ForEach-Object { $_.FullName })
    if (Test-Manifest) { $records += Get-WholeFile $Manifest }
    foreach ($path in $records) {
        $record = Read-RecordOrNull $path
        if ($null -ne $record -and $record.BackupRoot -is [string]) { $named[$record.BackupRoot] = $true }
    }
    $open = New-Object System.Collections.ArrayList
    foreach ($folder in @(Get-ChildItem -LiteralPath $DataRoot -Directory -Filter 'backup-*' -Force -ErrorAction SilentlyContinue)) {
        if ($named.ContainsKey($folder.FullName)) { continue }
        if (Test-File (Get-WholeFile (Join-Path $folder.FullName $RolledBackMark))) { continue }
        $baseline = Get-WholeFile (Join-Path $folder.FullName 'before.json')
        if (Test-File $baseline) { $null = $open.Add($baseline) }
    }
    return , $open
}

# The names of the files that this package writes into the install folder, each
# with the digest it writes it with.
function Get-PackageFileDigests {
    $digests = @{ $BridgeName = $ExpectedPayloadHash; 'install.ps1' = (Hash $PSCommandPath) }
    foreach ($name in @('Documentation.html', 'setup.exe')) {
        $source = Join-Path $PSScriptRoot $name
        if (Test-File $source) { $digests[$name] = Hash $source }
    }
    foreach ($definition in $Definitions) {
        try {
            $digests[$definition.File] = ByteHash (Get-PatchedLibrary $definition)
        } catch {
            $null = $_
        }
    }
    return $digests
}

# The install folder's files that the interrupted installation wrote: files of
# this package with its digests, and the copies beside them that a cut left
# ("<name>.new", "<name>.old"). A file that the newest archived manifest lists
# unchanged stays, as the folder pre-check accepts it; anything else refuses.
function Get-InterruptedFiles([string]$Refusal) {
    $written = New-Object System.Collections.ArrayList
    if (-not (Test-Path -LiteralPath $InstallRoot -PathType Container)) { return , $written }
    $digests = Get-PackageFileDigests
    $listed = @()
    $archive = Get-NewestArchive
    if ($null -ne $archive) {
        $previous = Read-RecordOrNull $archive.FullName
        if ($null -ne $previous) { $listed = @($previous.ManagedFiles | Where-Object { $null -ne $_ }) }
    }
    foreach ($entry in @(Get-ChildItem -LiteralPath $InstallRoot -Force)) {
        if ($entry.PSIsContainer) { throw $Refusal }
        if ($entry.Name -match '^(.+)\.(new|old)$' -and $digests.ContainsKey($Matches[1])) {
            $null = $written.Add($entry.FullName)
            continue
        }
        $hash = Hash $entry.FullName
        if ($digests.ContainsKey($entry.Name) -and $digests[$entry.Name] -eq $hash) {
            $null = $written.Add($entry.FullName)
            continue
        }
        if (@($listed | Where-Object { $_.Path -eq $entry.FullName -and $_.Hash -eq $hash }).Count -ne 1) { throw $Refusal }
    }
    return , $written
}

# The interrupted installation whose rollback this run finishes, or $null when
# there is none: its baseline record as read, its backup folder and the install
# folder files it wrote. Before anything changes, everything the rollback would
# touch must be as that installation can have left it: each registration on
# the private copy, its restore path or the value found before; each CPS folder
# HARLUNE.dll the payload, the earlier file its backup holds, or missing; the
# install folder holding only what Get-InterruptedFiles accepts. Otherwise the
# run stops with Refusal and changes nothing.
function Get-InterruptedInstallation([string]$Refusal) {
    $open = Get-OpenBaselines
    if ($open.Count -eq 0) { return $null }
    if ($open.Count -gt 1) { throw $Refusal }
    $folder = Split-Path -Parent $open[0]
    $state = Read-RecordOrNull $open[0]
    if ($null -eq $state -or $state.Product -ne $Title -or $state.BridgeHash -ne $ExpectedPayloadHash -or
        [string]$state.BackupRoot -ne $folder -or -not (Test-ManifestRecords $state)) { throw $Refusal }
    foreach ($record in @($state.Registrations)) {
        $accepted = @((Join-Path $InstallRoot $record.File), $record.Path, [string]$record.PreviousPath) | Where-Object { $_ }
        if ($accepted -notcontains [string](Read-Default $record.Key)) { throw $Refusal }
    }
    foreach ($record in @($state.CpsFiles)) {
        if ((Split-Path -Parent $record.Backup) -ne $folder) { throw $Refusal }
        if ($record.Existed -and -not (Test-File $record.Backup)) { throw $Refusal }
        if (-not (Test-Path -LiteralPath $record.Path)) { continue }
        $current = Hash $record.Path
        $earlier = $record.Existed -and $current -eq (Hash $record.Backup)
        if ($current -ne $state.BridgeHash -and -not $earlier) { throw $Refusal }
    }
    $files = Get-InterruptedFiles $Refusal
    return @{ Folder = $folder; State = $state; Files = $files }
}

# Finishes the rollback: the registrations and the CPS folder files as the
# baseline record gives them, no uninstall entry (an error rollback cut short
# can leave it), the interrupted installation's files out of the install
# folder, the record marked as rolled back, a line in the log.
function Complete-InterruptedInstallation($Interrupted) {
    Initialize-DataFolder
    Restore-State $Interrupted.State
    Remove-UninstallEntry
    foreach ($path in $Interrupted.Files) { Remove-Item -LiteralPath $path -Force }
    Write-JsonRecord (Join-Path $Interrupted.Folder $RolledBackMark) @{ Product = $Title; RolledBack = (Get-TimeText) }
    Write-LogLine ('Rolled back the interrupted installation of ' + $Interrupted.Folder + ' at ' + (Get-TimeText))
}

function Get-NewestArchive {
    return (@(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -File -Force -ErrorAction SilentlyContinue |
                Sort-Object -Property Name -Descending) | Select-Object -First 1)
}

function Assert-InstallFolderRecognized {
    if (-not (Test-Path -LiteralPath $InstallRoot -PathType Container)) { return }
    if (@(Get-ChildItem -LiteralPath $InstallRoot).Count -eq 0) { return }
    $archive = Get-NewestArchive
    if ($null -eq $archive) { throw $MsgFolderNoManifest }
    $previous = Read-JsonRecord $archive.FullName
    $managed = @($previous.ManagedFiles | Where-Object { $null -ne $_ })
    if ($previous.Product -ne $Title -or $managed.Count -eq 0) { throw $MsgPreviousUnverified }
    # An installation that began after the one the archive records and never
    # committed has had its rollback finished before this (Invoke-FreshInstall),
    # its files removed: the archive speaks for what is left.
    foreach ($entry in @(Get-ChildItem -LiteralPath $InstallRoot -Force)) {
        $matching = @($managed | Where-Object { $_.Path -eq $entry.FullName })
        if ($entry.PSIsContainer -or $matching.Count -ne 1 -or (Hash $entry.FullName) -ne $matching[0].Hash) {
            throw $MsgFolderModified
        }
    }
}

function Initialize-DataFolder {
    New-Folder $DataRoot
    Protect-DataFolder $MakerDataRoot
    Protect-DataFolder $DataRoot
}

function Invoke-FreshInstall {
    $interrupted = Get-InterruptedInstallation $MsgFolderNoManifest
    if ($null -ne $interrupted) {
        Complete-InterruptedInstallation $interrupted
        # The registrations as the rollback left them are the ones to record.
        Update-RegistrationRecords
    }
    Assert-InstallFolderRecognized

    New-Folder $InstallRoot
    Initialize-DataFolder
    $backupRoot = Join-Path $DataRoot ('backup-' + (Get-TimeStamp))
    $null = New-Item -ItemType Directory -Path $backupRoot
    $cpsFiles = New-Object System.Collections.ArrayList
    $n = 0
    foreach ($folder in $cps) {
        $target = Join-Path $folder.FullName $BridgeName
        $backup = Join-Path $backupRoot ('cps-' + $n + '-' + $BridgeName)
        $existed = Test-Path -LiteralPath $target
        if ($existed) { Write-FileBytes $backup ([System.IO.File]::ReadAllBytes($target)) }
        $null = $cpsFiles.Add((New-CpsFileRecord $target $existed $backup))
        $n++
    }
    foreach ($record in $regs) {
        if (Test-File $record.Path) {
            Write-FileBytes (Join-Path $backupRoot ($record.File + '.previous')) ([System.IO.File]::ReadAllBytes($record.Path))
        }
    }
    foreach ($definition in $Definitions) {
        Write-FileBytes (Join-Path $backupRoot ($definition.File + '.motorola-original')) ([System.IO.File]::ReadAllBytes((Get-OriginalPath $definition)))
    }
    $state = New-BaselineRecord $backupRoot $cpsFiles
    Write-JsonRecord (Join-Path $backupRoot 'before.json') $state

    $committed = $false
    try {
        Invoke-CommitStep 1 { Copy-FileOver $payload (Join-Path $InstallRoot $BridgeName) }
        Invoke-CommitStep 2 {
            foreach ($definition in $Definitions) {
                Write-FileOver (Get-OwnCopyPath $definition) $patched[$definition.File]
            }
        }
        Invoke-CommitStep 3 {
            foreach ($record in $cpsFiles) { Copy-FileOver $payload $record.Path }
        }
        Invoke-CommitStep 4 { Copy-FileOver $PSCommandPath (Join-Path $InstallRoot 'install.ps1') }
        Invoke-CommitStep 5 {
            $page = Join-Path $PSScriptRoot 'Documentation.html'
            if (Test-File $page) { Copy-FileOver $page (Join-Path $InstallRoot 'Documentation.html') }
        }
        Invoke-CommitStep 6 {
            $setup = Join-Path $PSScriptRoot 'setup.exe'
            if (Test-File $setup) { Copy-FileOver $setup (Join-Path $InstallRoot 'Setup.exe') }
        }
        Invoke-CommitStep 7 {
            foreach ($definition in $Definitions) { Write-Default (Get-RegistrationKey $definition) (Get-OwnCopyPath $definition) }
        }
        Invoke-CommitStep 8 { $state['ManagedFiles'] = Get-ManagedFiles }
        Invoke-CommitStep 9 { Write-JsonRecord $Manifest $state }
        Invoke-CommitStep 10 { New-UninstallEntry (Get-UninstallValues) }
        $committed = $true
    } catch {
        Undo-FreshInstall $state
        throw
    }

    Write-LogLine ('Installed ' + $Version + ' at ' + (Get-TimeText) + '; bridge SHA256=' + $state.BridgeHash)
    Show-Result (@(
            'Installation complete.',
            'Start CPS, choose File > Read Device (Ctrl+R), then select the current COM port for your cable.',
            '',
            'Backups and installation log:',
            $DataRoot,
            '',
            'This package does not install a USB driver or program the radio.') -join "`r`n")
    exit 0
}

# The rollback of a commit stage that failed: the registrations and the CPS
# folder files as the baseline record gives them, then no manifest and no
# uninstall entry. The install folder, the data folder and the backup folder
# stay as they are. Its own first failure ends it, and is the one reported.
function Undo-FreshInstall($State) {
    Restore-State $State
    if (Test-Path -LiteralPath $Manifest) { Remove-Item -LiteralPath $Manifest -Force }
    Remove-UninstallEntry
}

# One step of the commit stage; Step names it for the rollback's tests.
function Invoke-CommitStep([int]$Step, [scriptblock]$Action) {
    $null = & $Action
}

function Find-InstalledFile([string]$Name) {
    $existing = @(Get-ChildItem -LiteralPath $InstallRoot -File -Force | Where-Object { $_.Name -eq $Name }) | Select-Object -First 1
    if ($null -ne $existing) { return $existing.FullName }
    return (Join-Path $InstallRoot $Name)
}

function Invoke-RepeatInstall {
    Initialize-DataFolder
    $state = Read-Manifest
    # The package test comes before the record validation, so that another
    # version's manifest is named as such, whatever its records hold.
    $installedBridge = Join-Path $InstallRoot $BridgeName
    if ($state.Version -ne $Version -or -not (Test-File $installedBridge) -or (Hash $installedBridge) -ne (Hash $payload)) {
        throw $MsgOtherVersion
    }
    Assert-ManifestRecords $state
    foreach ($record in $regs) {
        $definition = $Definitions | Where-Object { $_.File -eq $record.File }
        $current = [string](Read-Default $record.Key)
        if ($current -ne (Get-OwnCopyPath $definition) -and $current -ne (Get-OriginalPath $definition)) { throw $MsgInstallationInvalid }
        if ((Hash (Get-OwnCopyPath $definition)) -ne (ByteHash $patched[$definition.File])) { throw $MsgInstallationInvalid }
    }
    # A CPS folder file that is its own backup again was put back by an
    # uninstall that was cut short: the installation is completed again over it,
    # and its backup stays for a later uninstall.
    $missing = New-Object System.Collections.ArrayList
    foreach ($folder in $cps) {
        $target = Join-Path $folder.FullName $BridgeName
        $current = Hash $target
        $restored = @(@($state.CpsFiles) | Where-Object { $_.Path -eq $target -and $_.Existed -and $null -ne $current -and $current -eq (Hash $_.Backup) })
        if ((Test-Path -LiteralPath $target) -and $current -ne (Hash $payload) -and $restored.Count -eq 0) { throw $MsgCpsLibraryDifferent }
        if ($current -ne (Hash $payload)) { $null = $missing.Add($target) }
    }
    # A CPS folder without the bridge (removed by hand, or a CPS reinstalled in
    # place) gets it back, as a fresh installation would place it.
    foreach ($target in $missing) { Copy-FileOver $payload $target }
    foreach ($record in $regs) {
        $definition = $Definitions | Where-Object { $_.File -eq $record.File }
        Write-Default $record.Key (Get-OwnCopyPath $definition)
    }
    Copy-FileOver $PSCommandPath (Join-Path $InstallRoot 'install.ps1')
    foreach ($name in @('Documentation.html', 'setup.exe')) {
        $source = Join-Path $PSScriptRoot $name
        $target = Find-InstalledFile $name
        if ((Test-File $source) -and (-not (Test-File $target) -or (Hash $target) -ne (Hash $source))) {
            Copy-FileOver $source $target
        }
    }
    $record = ConvertTo-RecordValue $state
    $record['ManagedFiles'] = Get-ManagedFiles
    Write-JsonRecord $Manifest $record
    # An installation or an uninstall cut short after the manifest can leave the
    # uninstall entry without some of its values, or without the key: it is
    # written again then, as the installation writes it. A whole entry is left
    # as it is.
    $entry = Get-UninstallValues
    if (-not (Test-UninstallEntry $entry)) { New-UninstallEntry $entry }
    Show-Result 'The module has been verified. CPS registration is correct; it was repaired automatically if necessary.'
    exit 0
}

# ---------------------------------------------------------------- Check

function Invoke-Check {
    $ports = New-Object System.Collections.ArrayList
    foreach ($device in @(Get-PortDevice)) {
        $null = $ports.Add([ordered]@{ FriendlyName = [string]$device.FriendlyName; Status = [string]$device.Status })
    }
    $status = 'ReadyToInstall'
    if (-not (Test-Manifest)) {
        # What Install does first on this machine: a refusal there fails the
        # check; a rollback it will finish leaves the machine ready.
        $null = Get-InterruptedInstallation $MsgFolderNoManifest
    } else {
        $status = 'InstalledHealthy'
        $payloadHash = Hash $payload
        foreach ($record in $regs) {
            $definition = $Definitions | Where-Object { $_.File -eq $record.File }
            if ([string](Read-Default $record.Key) -ne (Get-OwnCopyPath $definition)) { $status = 'RepairNeeded' }
        }
        foreach ($folder in $cps) {
            $target = Join-Path $folder.FullName $BridgeName
            if (-not (Test-File $target) -or (Hash $target) -ne $payloadHash) { $status = 'RepairNeeded' }
        }
        $installedBridge = Join-Path $InstallRoot $BridgeName
        if (-not (Test-File $installedBridge) -or (Hash $installedBridge) -ne $payloadHash) { $status = 'RepairNeeded' }
    }
    $report = [ordered]@{
        Product = $Title
        Version = $Version
        Architecture = 'ARM64'
        Cps = [object[]]@($cps | ForEach-Object { $_.FullName })
        Ports = $ports
        PayloadHash = (Hash $payload)
        OriginalLibraries = 'Verified'
        Status = $status
        Mutations = $false
    }
    Write-Output (ConvertTo-Json -InputObject (ConvertTo-RecordValue $report) -Depth 5)
    if ($status -eq 'RepairNeeded') { exit 2 }
    exit 0
}

# ---------------------------------------------------------------- Uninstall

function Invoke-Uninstall {
    if (-not (Test-Manifest)) { Invoke-InterruptedUninstall }
    Assert-CpsClosed $MsgCpsRunningUninstall
    Initialize-DataFolder
    $state = Read-Manifest
    Assert-ManifestRecords $state
    foreach ($record in @($state.Registrations)) {
        $current = [string](Read-Default $record.Key)
        if ($current -ne (Join-Path $InstallRoot $record.File) -and $current -ne $record.Path) { throw $MsgRegistrationChanged }
    }
    # A CPS folder file that is already its own backup again was put back by an
    # uninstall that was cut short, not changed by someone else: it is restored
    # once more, and the uninstall completes.
    foreach ($record in @($state.CpsFiles)) {
        if (-not (Test-Path -LiteralPath $record.Path)) { continue }
        $current = Hash $record.Path
        $restored = $record.Existed -and $null -ne $current -and $current -eq (Hash $record.Backup)
        if ($current -ne $state.BridgeHash -and -not $restored) { throw $MsgCpsLibraryChanged }
    }
    Restore-State $state
    Remove-UninstallEntry
    Move-Item -LiteralPath (Get-WholeFile $Manifest) -Destination (Join-Path $DataRoot ('uninstalled-' + (Get-TimeStamp) + '.json'))
    Show-Result ('The previous CPS configuration has been restored. Backups and logs remain in:' + "`r`n" + $DataRoot)
    exit 0
}

# Without a manifest, an uninstall finishes the rollback of an installation
# that never committed, which gives the machine back as it was before it.
function Invoke-InterruptedUninstall {
    $interrupted = Get-InterruptedInstallation $MsgNoManifest
    if ($null -eq $interrupted) { throw $MsgNoManifest }
    Assert-CpsClosed $MsgCpsRunningUninstall
    Complete-InterruptedInstallation $interrupted
    Show-Result ('The previous CPS configuration has been restored. Backups and logs remain in:' + "`r`n" + $DataRoot)
    exit 0
}

# ---------------------------------------------------------------- Run

function Invoke-Installer {
    Assert-Administrator
    if ($Mode -eq 'Uninstall') { Invoke-Uninstall }
    Invoke-SharedValidation
    if ($Mode -eq 'Check') { Invoke-Check }
    Assert-CpsClosed $MsgCpsRunning
    if (Test-Manifest) { Invoke-RepeatInstall }
    Invoke-FreshInstall
}

try {
    Invoke-Installer
} catch {
    $message = $_.Exception.Message
    try {
        if (Test-Path -LiteralPath $DataRoot -PathType Container) {
            Write-LogLine ('ERROR ' + (Get-TimeText) + ' ' + $message)
        }
    } catch {
        $null = $_
    }
    try {
        Show-Result $message $true
    } catch {
        $null = $_
    }
    exit 1
}
exit 1
