# The contract between install.ps1 and the machine under it: one table of
# platform states and seam operations (Seams.psd1), each row with the result that
# the real platform gives. The same rows run twice:
#   - on the fake machine (Contract.Tests.ps1, PowerShell 7 on Linux, the seams
#     replaced by InstallerHarness.ps1's fakes);
#   - on the real 64-bit system prefix (Invoke-ContractPrefix.ps1, started by
#     test_contract_prefix.py: the script's own seams under the Windows build of
#     PowerShell, on wine's registry and files).
# Both must give each row's expected result exactly: what the operation gave
# (its output, or its error's type and message) and the state afterwards.
#
# A row: Seam (the operation's name), State (what the machine is like), Arrange
# (what to lay out first), Run (the call, given the root folder of the row's
# files), Report (registry keys to report afterwards; "32:" reads the 32-bit view),
# Expect (Result, Error, After). Paths in texts have the root folder as <root>
# and forward slashes.
#
# Arrange: Registry (key -> value table; '' is the default value, an int a DWord,
# anything else a String), Files (relative path -> ASCII text), Folders,
# ReadOnly and Hidden (relative paths), Held (relative path -> the share mode of
# a handle that another program holds open for reading: Read, ReadWrite, Delete).
# A held file is let go after the call, before the state is read.
#
# Both runners load this file into a scope where the script's functions (and, on
# the fake machine, the fakes) are defined, and give Invoke-ContractRows a
# machine: a table of Reset, Arrange, Release, Files and Registry blocks.

$ContractKey = 'HKLM:\SOFTWARE\MorvaskContract\Key'
$ContractSubKey = 'HKLM:\SOFTWARE\MorvaskContract\Key\Sub'
$ContractClassKey = 'HKLM:\SOFTWARE\Classes\WOW6432Node\CLSID\{6D3C0A52-4E1B-4C8F-9A77-2B5E8F1D0C39}\InprocServer32'
$ContractClassKey32 = '32:HKLM:\SOFTWARE\Classes\CLSID\{6D3C0A52-4E1B-4C8F-9A77-2B5E8F1D0C39}\InprocServer32'
$ContractEntryKey = 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarluneContract'
$ContractEntryKey32 = '32:HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarluneContract'
# Every key a row makes lies below one of these; each runner removes them
# before and after each row.
$ContractKeyRoots = @('HKLM:\SOFTWARE\MorvaskContract', 'HKLM:\SOFTWARE\WOW6432Node\MorvaskContract',
    'HKLM:\SOFTWARE\Classes\WOW6432Node\CLSID\{6D3C0A52-4E1B-4C8F-9A77-2B5E8F1D0C39}', $ContractEntryKey)

$ContractRows = @(
    # ---- registry: a key's default value
    @{ Seam = 'Read-Default'; State = 'key missing'; Arrange = @{}; Run = { Read-Default $ContractKey }; Report = @($ContractKey) }
    @{ Seam = 'Read-Default'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Read-Default $ContractKey }; Report = @() }
    @{ Seam = 'Read-Default'; State = 'default unset, another value set'; Arrange = @{ Registry = @{ $ContractKey = @{ ThreadingModel = 'Both' } } }; Run = { Read-Default $ContractKey }; Report = @() }
    @{ Seam = 'Read-Default'; State = 'default empty'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = '' } } }; Run = { Read-Default $ContractKey }; Report = @() }
    @{ Seam = 'Read-Default'; State = 'default a path with spaces and [ ]'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 'C:\Program Files (x86)\A [1]\V.dll' } } }; Run = { Read-Default $ContractKey }; Report = @() }
    @{ Seam = 'Read-Default'; State = 'default a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 7 } } }; Run = { Read-Default $ContractKey }; Report = @() }
    @{ Seam = 'Write-Default'; State = 'key missing'; Arrange = @{}; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey) }
    @{ Seam = 'Write-Default'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey) }
    @{ Seam = 'Write-Default'; State = 'default a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 7; Other = 'o' } } }; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey) }
    @{ Seam = 'Write-Default'; State = 'class key of the 32-bit view, written from the 64-bit one'; Arrange = @{ Registry = @{ $ContractClassKey = @{ '' = 'C:\old.dll' } } }
        Run = { Write-Default $ContractClassKey 'C:\new.dll' }; Report = @($ContractClassKey, $ContractClassKey32) }
    # ---- registry: keys and their values
    @{ Seam = 'Test-RegistryKey'; State = 'key missing'; Arrange = @{}; Run = { Test-RegistryKey $ContractKey }; Report = @() }
    @{ Seam = 'Test-RegistryKey'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Test-RegistryKey $ContractKey }; Report = @() }
    @{ Seam = 'Test-RegistryKey'; State = 'key of the 64-bit view, asked for in the 32-bit one'; Arrange = @{ Registry = @{ $ContractEntryKey = @{ DisplayName = 'n' } } }
        Run = { Test-RegistryKey 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarluneContract' }; Report = @() }
    @{ Seam = 'Read-RegistryValues'; State = 'key missing'; Arrange = @{}; Run = { Read-RegistryValues $ContractKey }; Report = @() }
    @{ Seam = 'Read-RegistryValues'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Read-RegistryValues $ContractKey }; Report = @() }
    @{ Seam = 'Read-RegistryValues'; State = 'default unset, a String and a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayName = 'n'; NoModify = 1 } } }; Run = { Read-RegistryValues $ContractKey }; Report = @() }
    @{ Seam = 'Read-RegistryValues'; State = 'default empty'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = '' } } }; Run = { Read-RegistryValues $ContractKey }; Report = @() }
    @{ Seam = 'Read-RegistryValues'; State = 'a DWord where a String is expected'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayVersion = 3 } } }; Run = { Read-RegistryValues $ContractKey }; Report = @() }
    @{ Seam = 'New-RegistryKey'; State = 'key and its parent missing'; Arrange = @{}; Run = { New-RegistryKey $ContractSubKey }; Report = @($ContractSubKey) }
    @{ Seam = 'New-RegistryKey'; State = 'key with values'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 'd'; DisplayName = 'n' } } }; Run = { New-RegistryKey $ContractKey }; Report = @($ContractKey) }
    @{ Seam = 'New-RegistryKey'; State = 'uninstall key made in the 64-bit view'; Arrange = @{}; Run = { New-RegistryKey $ContractEntryKey }; Report = @($ContractEntryKey, $ContractEntryKey32) }
    @{ Seam = 'Write-RegistryValue'; State = 'key missing'; Arrange = @{}; Run = { Write-RegistryValue $ContractKey 'DisplayName' 'n' 'String' }; Report = @($ContractKey) }
    @{ Seam = 'Write-RegistryValue'; State = 'key without values, a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-RegistryValue $ContractKey 'NoModify' 1 'DWord' }; Report = @($ContractKey) }
    @{ Seam = 'Write-RegistryValue'; State = 'a String over a DWord of that name'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayVersion = 3 } } }; Run = { Write-RegistryValue $ContractKey 'DisplayVersion' '1.0' 'String' }; Report = @($ContractKey) }
    @{ Seam = 'Write-RegistryValue'; State = 'a String with spaces and [ ]'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-RegistryValue $ContractKey 'UninstallString' '"C:\A [1]\Setup.exe" /uninstall' 'String' }; Report = @($ContractKey) }
    @{ Seam = 'Remove-RegistryKey'; State = 'key missing'; Arrange = @{}; Run = { Remove-RegistryKey $ContractKey }; Report = @($ContractKey) }
    @{ Seam = 'Remove-RegistryKey'; State = 'key with values and a subkey'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayName = 'n' }; $ContractSubKey = @{ '' = 's' } } }; Run = { Remove-RegistryKey $ContractKey }; Report = @($ContractKey, $ContractSubKey) }

    # ---- files written by the script's own functions
    @{ Seam = 'New-Folder'; State = 'folder and its parent missing'; Arrange = @{}; Run = { param($R) New-Folder (Join-Path $R 'p q/r [1]') } }
    @{ Seam = 'New-Folder'; State = 'folder exists'; Arrange = @{ Folders = @('d'); Files = @{ 'd/f.txt' = 'f' } }; Run = { param($R) New-Folder (Join-Path $R 'd') } }
    @{ Seam = 'New-Folder'; State = 'a file where the folder is expected'; Arrange = @{ Files = @{ 'd' = 'f' } }; Run = { param($R) New-Folder (Join-Path $R 'd') } }
    @{ Seam = 'Write-FileBytes'; State = 'file missing'; Arrange = @{}; Run = { param($R) Write-FileBytes (Join-Path $R 'a b [1].txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'parent folder missing'; Arrange = @{}; Run = { param($R) Write-FileBytes (Join-Path $R 'no/a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'a leftover NAME.new cut short'; Arrange = @{ Files = @{ 'r.json' = 'old'; 'r.json.new' = '{"cu' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'r.json.new') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'file read-only'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; ReadOnly = @('a.txt') }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'Read' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'ReadWrite' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share Delete'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'Delete' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Write-FileBytes'; State = 'a folder where the file is expected'; Arrange = @{ Folders = @('a.txt') }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) } }
    @{ Seam = 'Replace-File'; State = 'target exists, names with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].json' = 'old'; 'a [1].json.new' = 'new' } }; Run = { param($R) Replace-File (Join-Path $R 'a [1].json.new') (Join-Path $R 'a [1].json') } }
    @{ Seam = 'Replace-File'; State = 'target missing'; Arrange = @{ Files = @{ 'a.json.new' = 'new' } }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'target read-only'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; ReadOnly = @('a.json') }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; ReadOnly = @('a.json.new') }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; Held = @{ 'a.json' = 'Read' } }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'target held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; Held = @{ 'a.json' = 'ReadWrite' } }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'target held open, share Delete'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; Held = @{ 'a.json' = 'Delete' } }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'Read' } }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Replace-File'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Folders = @('a.json') }; Run = { param($R) Replace-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'target missing, source cut short'; Arrange = @{ Files = @{ 'a b [1].json.new' = '{"cu' } }; Run = { param($R) Move-File (Join-Path $R 'a b [1].json.new') (Join-Path $R 'a b [1].json') } }
    @{ Seam = 'Move-File'; State = 'target exists'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'source missing'; Arrange = @{}; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; ReadOnly = @('a.json.new') }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'Read' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'source held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'ReadWrite' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }
    @{ Seam = 'Move-File'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'Delete' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') } }

    # ---- the file commands, with the parameters the script passes them
    @{ Seam = 'Copy-Item'; State = 'source missing'; Arrange = @{}; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'target missing, names with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].dll' = 'lib' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a [1].dll') -Destination (Join-Path $R 'b [2].dll') } }
    @{ Seam = 'Copy-Item'; State = 'target exists, no -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'target read-only, -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; ReadOnly = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force } }
    @{ Seam = 'Copy-Item'; State = 'target read-only, no -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; ReadOnly = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; ReadOnly = @('a.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'Read' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'ReadWrite' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'Delete' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force } }
    @{ Seam = 'Copy-Item'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Read' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Delete' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') } }
    @{ Seam = 'Copy-Item'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Folders = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force } }
    @{ Seam = 'Move-Item'; State = 'target missing, names with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].json' = 'm' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a [1].json') -Destination (Join-Path $R 'b [2].json') } }
    @{ Seam = 'Move-Item'; State = 'target exists'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib'; 'a.dll' = 'old' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'source missing'; Arrange = @{}; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; ReadOnly = @('a.dll.new') }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'Read' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'ReadWrite' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'Delete' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') } }
    @{ Seam = 'Move-Item'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'a.json' = 'm' }; Folders = @('b.json') }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.json') -Destination (Join-Path $R 'b.json') } }
    @{ Seam = 'Remove-Item'; State = 'file missing'; Arrange = @{}; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force } }
    @{ Seam = 'Remove-Item'; State = 'file read-only, name with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].dll' = 'lib' }; ReadOnly = @('a [1].dll') }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a [1].dll') -Force } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Read' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'ReadWrite' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Delete' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force } }
    @{ Seam = 'Remove-Item'; State = 'a leftover NAME.new, with -ErrorAction SilentlyContinue'; Arrange = @{ Files = @{ 'a.dll.new' = 'li' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll.new') -Force -ErrorAction SilentlyContinue } }
    @{ Seam = 'Remove-Item'; State = 'file missing, with -ErrorAction SilentlyContinue'; Arrange = @{}; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll.new') -Force -ErrorAction SilentlyContinue } }
    @{ Seam = 'New-Item'; State = 'folder missing'; Arrange = @{}; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') } }
    @{ Seam = 'New-Item'; State = 'folder exists'; Arrange = @{ Folders = @('backup-1') }; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') } }
    @{ Seam = 'New-Item'; State = 'a file where the folder is expected'; Arrange = @{ Files = @{ 'backup-1' = 'f' } }; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') } }
    @{ Seam = 'Add-Content'; State = 'file missing'; Arrange = @{}; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a [1].log') -Value 'line' } }
    @{ Seam = 'Add-Content'; State = 'last line cut short'; Arrange = @{ Files = @{ 'a.log' = "one`r`ntw" } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' } }
    @{ Seam = 'Add-Content'; State = 'file read-only'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; ReadOnly = @('a.log') }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' } }
    @{ Seam = 'Add-Content'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; Held = @{ 'a.log' = 'Read' } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' } }
    @{ Seam = 'Add-Content'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; Held = @{ 'a.log' = 'ReadWrite' } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' } }
    @{ Seam = 'Add-Content'; State = 'a folder where the file is expected'; Arrange = @{ Folders = @('a.log') }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; '.dot' = 'd'; 'hd/x' = 'x'; 'd [1]/y' = 'y' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -Force'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; '.dot' = 'd'; 'hd/x' = 'x'; 'd [1]/y' = 'y' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Force } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -File -Force'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; 'hd/x' = 'x' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -File -Force } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -Directory'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'd/x' = 'x'; 'hd/x' = 'x' }; Hidden = @('hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Directory } }
    @{ Seam = 'Get-ChildItem'; State = 'a hidden archive, -Filter -File -Force'; Arrange = @{ Files = @{ 'uninstalled-1.json' = 'a'; 'uninstalled-2.json' = 'b'; 'installation.json' = 'm' }; Hidden = @('uninstalled-2.json') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Filter 'uninstalled-*.json' -File -Force } }
    @{ Seam = 'Get-ChildItem'; State = 'folder missing, with -ErrorAction SilentlyContinue'; Arrange = @{}; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'no') -Directory -ErrorAction SilentlyContinue } }
    @{ Seam = 'Get-ChildItem'; State = 'folder missing'; Arrange = @{}; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'no') -File } }
    @{ Seam = 'Get-ChildItem'; State = 'folder name with [ ]'; Arrange = @{ Files = @{ 'd [1]/x' = 'x'; 'd1/y' = 'y' } }; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'd [1]') } }

    # ---- the file routines built on these seams, as they are
    @{ Seam = 'Copy-FileOver'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old' }; Held = @{ 'c/b.dll' = 'Read' } }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') } }
    @{ Seam = 'Copy-FileOver'; State = 'target held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old' }; Held = @{ 'c/b.dll' = 'Delete' } }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') } }
    @{ Seam = 'Copy-FileOver'; State = 'target read-only, a leftover NAME.new'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old'; 'c/b.dll.new' = 'li' }; ReadOnly = @('c/b.dll') }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') } }
    @{ Seam = 'Move-FileOver'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'm.json' = 'old'; 'm.json.new' = 'new' }; Held = @{ 'm.json' = 'Read' } }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') } }
    @{ Seam = 'Move-FileOver'; State = 'target missing'; Arrange = @{ Files = @{ 'm.json.new' = 'new' } }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') } }

    # ---- the machine
    @{ Seam = 'Test-Administrator'; State = 'run as administrator'; Arrange = @{}; Run = { Test-Administrator } }
    @{ Seam = 'Get-MachineArchitecture'; State = 'machine environment ARM64'; Arrange = @{}; Run = { Get-MachineArchitecture } }
    @{ Seam = 'Get-CpsProcess'; State = 'CPS not running'; Arrange = @{}; Run = { Get-CpsProcess } }
    @{ Seam = 'Read-PortDevices'; State = 'no PnP commands'; Arrange = @{}; Run = { Read-PortDevices } }
    @{ Seam = 'Show-MessageBox'; State = 'no display'; Arrange = @{}; Run = { Show-MessageBox 'text' 'Error' } }
    @{ Seam = 'Protect-DataFolder'; State = 'folder exists'; Arrange = @{ Folders = @('data'); Files = @{ 'data/f.log' = 'f' } }; Run = { param($R) Protect-DataFolder (Join-Path $R 'data') } }
    @{ Seam = 'Protect-DataFolder'; State = 'folder missing'; Arrange = @{}; Run = { param($R) Protect-DataFolder (Join-Path $R 'data') } }
    @{ Seam = 'Get-Date'; State = 'any time'; Arrange = @{}; Run = { Get-Date } }
    @{ Seam = 'Invoke-CommitStep'; State = 'a step that gives output'; Arrange = @{}; Run = { Invoke-CommitStep 1 { 'out' } } }
    @{ Seam = 'Invoke-CommitStep'; State = 'a step that fails'; Arrange = @{}; Run = { Invoke-CommitStep 1 { throw 'step failed' } } }
)

function Get-ContractRowName($Row) { return ($Row.Seam + ': ' + $Row.State) }

# A text that both machines write alike: the root folder as <root>, forward slashes.
function Format-ContractText([string]$Text, [string]$Root) {
    if ($Root) { $Text = $Text.Replace($Root, '<root>') }
    return $Text.Replace('\', '/').Replace("`r", '\r').Replace("`n", '\n')
}

function Format-ContractValue($Value, [string]$Root) {
    if ($null -eq $Value) { return 'null' }
    if ($Value -is [System.IO.FileSystemInfo]) {
        $kind = 'file'
        if ($Value -is [System.IO.DirectoryInfo]) { $kind = 'folder' }
        return ($kind + ' ' + (Format-ContractText $Value.FullName $Root))
    }
    if ($Value -is [string]) { return ("String '" + (Format-ContractText $Value $Root) + "'") }
    if ($Value -is [datetime]) { return ('DateTime ' + $Value.Kind) }
    if ($Value -is [System.Collections.IDictionary]) {
        $parts = foreach ($name in @($Value.Keys | Sort-Object)) { $name + '=' + (Format-ContractValue $Value[$name] $Root) }
        return ('table {' + (@($parts) -join '; ') + '}')
    }
    if ($Value -is [ValueType]) { return ($Value.GetType().Name + ' ' + $Value) }
    return $Value.GetType().Name
}

# Output: "no output", or each object described, in a sorted list when it is
# a listing of files (their order is the file system's, not a promise).
function Format-ContractOutput([object[]]$Output, [string]$Root) {
    if ($Output.Count -eq 0) { return 'no output' }
    $texts = @($Output | ForEach-Object { Format-ContractValue $_ $Root })
    if (@($Output | Where-Object { $_ -isnot [System.IO.FileSystemInfo] }).Count -eq 0) { $texts = @($texts | Sort-Object) }
    return ($texts -join ', ')
}

# Runs each row on the machine; returns one result per row, in table order:
# Name, Result, Error, After.
function Invoke-ContractRows($Machine, [object[]]$Rows) {
    $results = New-Object System.Collections.ArrayList
    foreach ($row in $Rows) {
        $root = & $Machine.Reset
        & $Machine.Arrange $row.Arrange $root
        $output = @()
        $errorText = ''
        try {
            $output = @(& $row.Run $root)
        } catch {
            $errorText = $_.Exception.GetType().FullName + ': ' + (Format-ContractText $_.Exception.Message $root)
        } finally {
            & $Machine.Release
        }
        $after = @(& $Machine.Files $root)
        foreach ($key in @($row['Report'] | Where-Object { $_ })) { $after += @(& $Machine.Registry $key) }
        $null = $results.Add([ordered]@{
                Name = (Get-ContractRowName $row)
                Result = (Format-ContractOutput $output $root)
                Error = $errorText
                After = $after
            })
        $null = & $Machine.Reset
    }
    return , $results
}

# The registry state line of one value, as both machines describe it.
function Format-ContractRegistryValue([string]$Name, [string]$Kind, $Value) {
    if ($Name -eq '') { $Name = '(default)' }
    return ($Name + '=' + $Kind + ":'" + (Format-ContractText ([string]$Value) '') + "'")
}

# The files and folders below Root, one line each, in one order on both
# machines; IsReadOnly tells a read-only file (given its full path).
function Get-ContractFiles([string]$Root, [scriptblock]$IsReadOnly) {
    $entries = [System.IO.Directory]::GetFileSystemEntries($Root, '*', [System.IO.SearchOption]::AllDirectories)
    [System.Array]::Sort($entries, [System.StringComparer]::OrdinalIgnoreCase)
    foreach ($path in $entries) {
        $name = Format-ContractText $path.Substring($Root.Length + 1) ''
        if ([System.IO.Directory]::Exists($path)) {
            'folder ' + $name
            continue
        }
        $line = 'file ' + $name + " '" + (Format-ContractText ([System.IO.File]::ReadAllText($path)) '') + "'"
        if (& $IsReadOnly $path) { $line += ' read-only' }
        $line
    }
}

# What differs between a row's expected result and the result a machine gave;
# empty when they are the same.
function Compare-ContractResult($Row, $Result) {
    $problems = New-Object System.Collections.ArrayList
    $name = Get-ContractRowName $Row
    if ($null -eq $Result) { $null = $problems.Add($name + ': no result'); return , $problems }
    if ($null -eq $Row.Expect) { $null = $problems.Add($name + ': the row has no expected result'); return , $problems }
    foreach ($field in @('Result', 'Error')) {
        if ([string]$Result[$field] -cne [string]$Row.Expect[$field]) {
            $null = $problems.Add($name + ': ' + $field + " expected '" + $Row.Expect[$field] + "', got '" + $Result[$field] + "'")
        }
    }
    $expected = @($Row.Expect.After) -join "`n"
    $got = @($Result.After) -join "`n"
    if ($got -cne $expected) { $null = $problems.Add($name + ": state afterwards expected`n  " + $expected.Replace("`n", "`n  ") + "`ngot`n  " + $got.Replace("`n", "`n  ")) }
    return , $problems
}
