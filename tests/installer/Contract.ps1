# The contract between install.ps1 and the machine under it: one table of
# platform states and seam operations (Seams.psd1), each row with the result that
# the real platform gives. The same rows run twice:
#   - on the fake machine (Contract.Tests.ps1, PowerShell 7 on Linux, the seams
#     replaced by FakeMachine.psm1's fakes);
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
# and forward slashes. Where wine (run as root, as here) is known to answer
# otherwise than Windows, Expect holds what Windows gives, Wine what the prefix
# gives and Why the difference: the fake machine answers as Windows, and
# tests/installer/README.md names the row for a check on a real Windows.
#
# Arrange: Registry (key -> value table; '' is the default value, an int a DWord,
# anything else a String), Files (relative path -> ASCII text), Folders,
# ReadOnly and Hidden (relative paths), Held (relative path -> the share mode of
# a handle that another program holds open for reading: Read, ReadWrite, Delete),
# Processes (names of programs running). A held file is let go and a program
# ended after the call, before the state is read.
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
    @{ Seam = 'Read-Default'; State = 'key missing'; Arrange = @{}; Run = { Read-Default $ContractKey }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''HKLM:/SOFTWARE/MorvaskContract/Key'' because it does not exist.'; After = @('no key HKLM:/SOFTWARE/MorvaskContract/Key') } }
    @{ Seam = 'Read-Default'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Read-Default $ContractKey }; Report = @()
        Expect = @{ Result = 'null'; Error = ''; After = @() } }
    @{ Seam = 'Read-Default'; State = 'default unset, another value set'; Arrange = @{ Registry = @{ $ContractKey = @{ ThreadingModel = 'Both' } } }; Run = { Read-Default $ContractKey }; Report = @()
        Expect = @{ Result = 'null'; Error = ''; After = @() } }
    @{ Seam = 'Read-Default'; State = 'default empty'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = '' } } }; Run = { Read-Default $ContractKey }; Report = @()
        Expect = @{ Result = 'String '''''; Error = ''; After = @() } }
    @{ Seam = 'Read-Default'; State = 'default a path with spaces and [ ]'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 'C:\Program Files (x86)\A [1]\V.dll' } } }; Run = { Read-Default $ContractKey }; Report = @()
        Expect = @{ Result = 'String ''C:/Program Files (x86)/A [1]/V.dll'''; Error = ''; After = @() } }
    @{ Seam = 'Read-Default'; State = 'default a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 7 } } }; Run = { Read-Default $ContractKey }; Report = @()
        Expect = @{ Result = 'Int32 7'; Error = ''; After = @() } }
    @{ Seam = 'Write-Default'; State = 'key missing'; Arrange = @{}; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''HKLM:/SOFTWARE/MorvaskContract/Key'' because it does not exist.'; After = @('no key HKLM:/SOFTWARE/MorvaskContract/Key') } }
    @{ Seam = 'Write-Default'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: (default)=String:''C:/x.dll''') } }
    @{ Seam = 'Write-Default'; State = 'default a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 7; Other = 'o' } } }; Run = { Write-Default $ContractKey 'C:\x.dll' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: (default)=String:''C:/x.dll'', Other=String:''o''') } }
    @{ Seam = 'Write-Default'; State = 'class key of the 32-bit view, written from the 64-bit one'; Arrange = @{ Registry = @{ $ContractClassKey = @{ '' = 'C:\old.dll' } } }
        Run = { Write-Default $ContractClassKey 'C:\new.dll' }; Report = @($ContractClassKey, $ContractClassKey32)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/Classes/WOW6432Node/CLSID/{6D3C0A52-4E1B-4C8F-9A77-2B5E8F1D0C39}/InprocServer32: (default)=String:''C:/new.dll''', 'key 32:HKLM:/SOFTWARE/Classes/CLSID/{6D3C0A52-4E1B-4C8F-9A77-2B5E8F1D0C39}/InprocServer32: (default)=String:''C:/new.dll''') } }
    # ---- registry: keys and their values
    @{ Seam = 'Test-RegistryKey'; State = 'key missing'; Arrange = @{}; Run = { Test-RegistryKey $ContractKey }; Report = @()
        Expect = @{ Result = 'Boolean False'; Error = ''; After = @() } }
    @{ Seam = 'Test-RegistryKey'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Test-RegistryKey $ContractKey }; Report = @()
        Expect = @{ Result = 'Boolean True'; Error = ''; After = @() } }
    @{ Seam = 'Test-RegistryKey'; State = 'key of the 64-bit view, asked for in the 32-bit one'; Arrange = @{ Registry = @{ $ContractEntryKey = @{ DisplayName = 'n' } } }
        Run = { Test-RegistryKey 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarluneContract' }; Report = @()
        Expect = @{ Result = 'Boolean False'; Error = ''; After = @() } }
    @{ Seam = 'Read-RegistryValues'; State = 'key missing'; Arrange = @{}; Run = { Read-RegistryValues $ContractKey }; Report = @()
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''HKLM:/SOFTWARE/MorvaskContract/Key'' because it does not exist.'; After = @() } }
    @{ Seam = 'Read-RegistryValues'; State = 'key without values'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Read-RegistryValues $ContractKey }; Report = @()
        Expect = @{ Result = 'table {}'; Error = ''; After = @() } }
    @{ Seam = 'Read-RegistryValues'; State = 'default unset, a String and a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayName = 'n'; NoModify = 1 } } }; Run = { Read-RegistryValues $ContractKey }; Report = @()
        Expect = @{ Result = 'table {DisplayName=String ''n''; NoModify=Int32 1}'; Error = ''; After = @() } }
    @{ Seam = 'Read-RegistryValues'; State = 'default empty'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = '' } } }; Run = { Read-RegistryValues $ContractKey }; Report = @()
        Expect = @{ Result = 'table {=String ''''}'; Error = ''; After = @() } }
    @{ Seam = 'Read-RegistryValues'; State = 'a DWord where a String is expected'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayVersion = 3 } } }; Run = { Read-RegistryValues $ContractKey }; Report = @()
        Expect = @{ Result = 'table {DisplayVersion=Int32 3}'; Error = ''; After = @() } }
    @{ Seam = 'New-RegistryKey'; State = 'key and its parent missing'; Arrange = @{}; Run = { New-RegistryKey $ContractSubKey }; Report = @($ContractSubKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key/Sub: no values') } }
    @{ Seam = 'New-RegistryKey'; State = 'key with values'; Arrange = @{ Registry = @{ $ContractKey = @{ '' = 'd'; DisplayName = 'n' } } }; Run = { New-RegistryKey $ContractKey }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: no values') } }
    @{ Seam = 'New-RegistryKey'; State = 'uninstall key made in the 64-bit view'; Arrange = @{}; Run = { New-RegistryKey $ContractEntryKey }; Report = @($ContractEntryKey, $ContractEntryKey32)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/MorvaskHarluneContract: no values', 'no key 32:HKLM:/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/MorvaskHarluneContract') } }
    @{ Seam = 'Write-RegistryValue'; State = 'key missing'; Arrange = @{}; Run = { Write-RegistryValue $ContractKey 'DisplayName' 'n' 'String' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''HKLM:/SOFTWARE/MorvaskContract/Key'' because it does not exist.'; After = @('no key HKLM:/SOFTWARE/MorvaskContract/Key') } }
    @{ Seam = 'Write-RegistryValue'; State = 'key without values, a DWord'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-RegistryValue $ContractKey 'NoModify' 1 'DWord' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: NoModify=DWord:''1''') } }
    @{ Seam = 'Write-RegistryValue'; State = 'a String over a DWord of that name'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayVersion = 3 } } }; Run = { Write-RegistryValue $ContractKey 'DisplayVersion' '1.0' 'String' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: DisplayVersion=String:''1.0''') } }
    @{ Seam = 'Write-RegistryValue'; State = 'a String with spaces and [ ]'; Arrange = @{ Registry = @{ $ContractKey = @{} } }; Run = { Write-RegistryValue $ContractKey 'UninstallString' '"C:\A [1]\Setup.exe" /uninstall' 'String' }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('key HKLM:/SOFTWARE/MorvaskContract/Key: UninstallString=String:''"C:/A [1]/Setup.exe" /uninstall''') } }
    @{ Seam = 'Remove-RegistryKey'; State = 'key missing'; Arrange = @{}; Run = { Remove-RegistryKey $ContractKey }; Report = @($ContractKey)
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''HKLM:/SOFTWARE/MorvaskContract/Key'' because it does not exist.'; After = @('no key HKLM:/SOFTWARE/MorvaskContract/Key') } }
    @{ Seam = 'Remove-RegistryKey'; State = 'key with values and a subkey'; Arrange = @{ Registry = @{ $ContractKey = @{ DisplayName = 'n' }; $ContractSubKey = @{ '' = 's' } } }; Run = { Remove-RegistryKey $ContractKey }; Report = @($ContractKey, $ContractSubKey)
        Expect = @{ Result = 'no output'; Error = ''; After = @('no key HKLM:/SOFTWARE/MorvaskContract/Key', 'no key HKLM:/SOFTWARE/MorvaskContract/Key/Sub') } }

    # ---- files written by the script's own functions
    @{ Seam = 'New-Folder'; State = 'folder and its parent missing'; Arrange = @{}; Run = { param($R) New-Folder (Join-Path $R 'p q/r [1]') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('folder p q', 'folder p q/r [1]') } }
    @{ Seam = 'New-Folder'; State = 'folder exists'; Arrange = @{ Folders = @('d'); Files = @{ 'd/f.txt' = 'f' } }; Run = { param($R) New-Folder (Join-Path $R 'd') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('folder d', 'file d/f.txt ''f''') } }
    @{ Seam = 'New-Folder'; State = 'a file where the folder is expected'; Arrange = @{ Files = @{ 'd' = 'f' } }; Run = { param($R) New-Folder (Join-Path $R 'd') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "CreateDirectory" with "1" argument(s): "Cannot create ''<root>/d'' because a file or directory with the same name already exists."'; After = @('file d ''f''') } }
    @{ Seam = 'Write-FileBytes'; State = 'file missing'; Arrange = @{}; Run = { param($R) Write-FileBytes (Join-Path $R 'a b [1].txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a b [1].txt ''new''') } }
    @{ Seam = 'Write-FileBytes'; State = 'parent folder missing'; Arrange = @{}; Run = { param($R) Write-FileBytes (Join-Path $R 'no/a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "Could not find a part of the path ''<root>/no/a.txt''."'; After = @() } }
    @{ Seam = 'Write-FileBytes'; State = 'a leftover NAME.new cut short'; Arrange = @{ Files = @{ 'r.json' = 'old'; 'r.json.new' = '{"cu' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'r.json.new') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file r.json ''old''', 'file r.json.new ''new''') } }
    @{ Seam = 'Write-FileBytes'; State = 'file read-only'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; ReadOnly = @('a.txt') }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "Access to the path ''<root>/a.txt'' is denied."'; After = @('file a.txt ''old'' read-only') }
        Wine = @{ Result = 'no output'; Error = ''; After = @('file a.txt ''new'' read-only') }
        Why = 'wine enforces a read-only file only through the Unix permissions, which root passes; Windows refuses the write' }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'Read' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "The process cannot access the file ''<root>/a.txt'' because it is being used by another process."'; After = @('file a.txt ''old''') } }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'ReadWrite' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "The process cannot access the file ''<root>/a.txt'' because it is being used by another process."'; After = @('file a.txt ''old''') } }
    @{ Seam = 'Write-FileBytes'; State = 'file held open, share Delete'; Arrange = @{ Files = @{ 'a.txt' = 'old' }; Held = @{ 'a.txt' = 'Delete' } }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "The process cannot access the file ''<root>/a.txt'' because it is being used by another process."'; After = @('file a.txt ''old''') } }
    @{ Seam = 'Write-FileBytes'; State = 'a folder where the file is expected'; Arrange = @{ Folders = @('a.txt') }; Run = { param($R) Write-FileBytes (Join-Path $R 'a.txt') ([byte[]](110, 101, 119)) }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling ".ctor" with "6" argument(s): "Access to the path ''<root>/a.txt'' is denied."'; After = @('folder a.txt') } }
    @{ Seam = 'Move-File'; State = 'target missing, source cut short'; Arrange = @{ Files = @{ 'a b [1].json.new' = '{"cu' } }; Run = { param($R) Move-File (Join-Path $R 'a b [1].json.new') (Join-Path $R 'a b [1].json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a b [1].json ''{"cu''') } }
    @{ Seam = 'Move-File'; State = 'target exists'; Arrange = @{ Files = @{ 'a.json' = 'old'; 'a.json.new' = 'new' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "Cannot create a file when that file already exists."'; After = @('file a.json ''old''', 'file a.json.new ''new''') }
        Wine = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "File already exists."'; After = @('file a.json ''old''', 'file a.json.new ''new''') }
        Why = 'wine''s text for Win32 error 183 differs from Windows'' ''Cannot create a file when that file already exists.''' }
    @{ Seam = 'Move-File'; State = 'source missing'; Arrange = @{}; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "Could not find file ''<root>/a.json.new''."'; After = @() } }
    @{ Seam = 'Move-File'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; ReadOnly = @('a.json.new') }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.json ''new'' read-only') } }
    @{ Seam = 'Move-File'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'Read' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "The process cannot access the file because it is being used by another process."'; After = @('file a.json.new ''new''') } }
    @{ Seam = 'Move-File'; State = 'source held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'ReadWrite' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "The process cannot access the file because it is being used by another process."'; After = @('file a.json.new ''new''') } }
    @{ Seam = 'Move-File'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.json.new' = 'new' }; Held = @{ 'a.json.new' = 'Delete' } }; Run = { param($R) Move-File (Join-Path $R 'a.json.new') (Join-Path $R 'a.json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.json ''new''') } }

    # ---- the file commands, with the parameters the script passes them
    @{ Seam = 'Copy-Item'; State = 'source missing'; Arrange = @{}; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''<root>/a.dll'' because it does not exist.'; After = @() } }
    @{ Seam = 'Copy-Item'; State = 'target missing, names with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].dll' = 'lib' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a [1].dll') -Destination (Join-Path $R 'b [2].dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a [1].dll ''lib''', 'file b [2].dll ''lib''') } }
    @{ Seam = 'Copy-Item'; State = 'target exists, no -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib''') } }
    @{ Seam = 'Copy-Item'; State = 'target read-only, -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; ReadOnly = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib''') }
        Wine = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib'' read-only') }
        Why = 'wine writes through the read-only file and keeps its attribute; Windows clears it under -Force, and the copy takes the source''s attributes' }
    @{ Seam = 'Copy-Item'; State = 'target read-only, no -Force'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; ReadOnly = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.UnauthorizedAccessException: Access to the path ''<root>/b.dll'' is denied.'; After = @('file a.dll ''lib''', 'file b.dll ''old'' read-only') }
        Wine = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib'' read-only') }
        Why = 'wine enforces a read-only file only through the Unix permissions, which root passes; Windows refuses the write' }
    @{ Seam = 'Copy-Item'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; ReadOnly = @('a.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib'' read-only', 'file b.dll ''lib'' read-only') } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'Read' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/b.dll'' because it is being used by another process.'; After = @('file a.dll ''lib''', 'file b.dll ''old''') } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'ReadWrite' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib''') } }
    @{ Seam = 'Copy-Item'; State = 'target held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'b.dll' = 'old' }; Held = @{ 'b.dll' = 'Delete' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/b.dll'' because it is being used by another process.'; After = @('file a.dll ''lib''', 'file b.dll ''old''') } }
    @{ Seam = 'Copy-Item'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Read' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'file b.dll ''lib''') } }
    @{ Seam = 'Copy-Item'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Delete' } }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/a.dll'' because it is being used by another process.'; After = @('file a.dll ''lib''') } }
    @{ Seam = 'Copy-Item'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Folders = @('b.dll') }; Run = { param($R) Copy-Item -LiteralPath (Join-Path $R 'a.dll') -Destination (Join-Path $R 'b.dll') -Force }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'folder b.dll', 'file b.dll/a.dll ''lib''') } }
    @{ Seam = 'Move-Item'; State = 'target missing, names with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].json' = 'm' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a [1].json') -Destination (Join-Path $R 'b [2].json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file b [2].json ''m''') } }
    @{ Seam = 'Move-Item'; State = 'target exists'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib'; 'a.dll' = 'old' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: Cannot create a file when that file already exists.'; After = @('file a.dll ''old''', 'file a.dll.new ''lib''') }
        Wine = @{ Result = 'no output'; Error = 'System.IO.IOException: File already exists.'; After = @('file a.dll ''old''', 'file a.dll.new ''lib''') }
        Why = 'wine''s text for Win32 error 183 differs from Windows'' ''Cannot create a file when that file already exists.''' }
    @{ Seam = 'Move-Item'; State = 'source missing'; Arrange = @{}; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.PSInvalidOperationException: Cannot move item because the item at ''<root>/a.dll.new'' does not exist.'; After = @() } }
    @{ Seam = 'Move-Item'; State = 'source read-only'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; ReadOnly = @('a.dll.new') }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib'' read-only') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share Read'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'Read' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file because it is being used by another process.'; After = @('file a.dll.new ''lib''') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'ReadWrite' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file because it is being used by another process.'; After = @('file a.dll.new ''lib''') } }
    @{ Seam = 'Move-Item'; State = 'source held open, share Delete'; Arrange = @{ Files = @{ 'a.dll.new' = 'lib' }; Held = @{ 'a.dll.new' = 'Delete' } }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.dll.new') -Destination (Join-Path $R 'a.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''') } }
    @{ Seam = 'Move-Item'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'a.json' = 'm' }; Folders = @('b.json') }; Run = { param($R) Move-Item -LiteralPath (Join-Path $R 'a.json') -Destination (Join-Path $R 'b.json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('folder b.json', 'file b.json/a.json ''m''') } }
    @{ Seam = 'Remove-Item'; State = 'file missing'; Arrange = @{}; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''<root>/a.dll'' because it does not exist.'; After = @() } }
    @{ Seam = 'Remove-Item'; State = 'file read-only, name with spaces and [ ]'; Arrange = @{ Files = @{ 'a [1].dll' = 'lib' }; ReadOnly = @('a [1].dll') }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a [1].dll') -Force }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Read' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/a.dll'' because it is being used by another process.'; After = @('file a.dll ''lib''') } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'ReadWrite' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/a.dll'' because it is being used by another process.'; After = @('file a.dll ''lib''') } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib' }; Held = @{ 'a.dll' = 'Delete' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll') -Force }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Remove-Item'; State = 'a leftover NAME.new, with -ErrorAction SilentlyContinue'; Arrange = @{ Files = @{ 'a.dll.new' = 'li' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll.new') -Force -ErrorAction SilentlyContinue }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Remove-Item'; State = 'file held open, share Read, with -ErrorAction SilentlyContinue'; Arrange = @{ Files = @{ 'a.dll.new' = 'li' }; Held = @{ 'a.dll.new' = 'Read' } }; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll.new') -Force -ErrorAction SilentlyContinue }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll.new ''li''') } }
    @{ Seam = 'Remove-Item'; State = 'file missing, with -ErrorAction SilentlyContinue'; Arrange = @{}; Run = { param($R) Remove-Item -LiteralPath (Join-Path $R 'a.dll.new') -Force -ErrorAction SilentlyContinue }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'New-Item'; State = 'folder missing'; Arrange = @{}; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') }
        Expect = @{ Result = 'folder <root>/backup-1'; Error = ''; After = @('folder backup-1') } }
    @{ Seam = 'New-Item'; State = 'folder exists'; Arrange = @{ Folders = @('backup-1') }; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: An item with the specified name <root>/backup-1 already exists.'; After = @('folder backup-1') } }
    @{ Seam = 'New-Item'; State = 'a file where the folder is expected'; Arrange = @{ Files = @{ 'backup-1' = 'f' } }; Run = { param($R) New-Item -ItemType Directory -Path (Join-Path $R 'backup-1') }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: An item with the specified name <root>/backup-1 already exists.'; After = @('file backup-1 ''f''') } }
    @{ Seam = 'Add-Content'; State = 'file missing'; Arrange = @{}; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a [1].log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a [1].log ''line\r\n''') } }
    @{ Seam = 'Add-Content'; State = 'last line cut short'; Arrange = @{ Files = @{ 'a.log' = "one`r`ntw" } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.log ''one\r\ntwline\r\n''') } }
    @{ Seam = 'Add-Content'; State = 'file read-only'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; ReadOnly = @('a.log') }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = 'System.UnauthorizedAccessException: Access to the path ''<root>/a.log'' is denied.'; After = @('file a.log ''one\r\n'' read-only') }
        Wine = @{ Result = 'no output'; Error = ''; After = @('file a.log ''one\r\nline\r\n'' read-only') }
        Why = 'wine enforces a read-only file only through the Unix permissions, which root passes; Windows refuses the write' }
    @{ Seam = 'Add-Content'; State = 'file held open, share Read'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; Held = @{ 'a.log' = 'Read' } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = 'System.IO.IOException: The process cannot access the file ''<root>/a.log'' because it is being used by another process.'; After = @('file a.log ''one\r\n''') } }
    @{ Seam = 'Add-Content'; State = 'file held open, share ReadWrite'; Arrange = @{ Files = @{ 'a.log' = "one`r`n" }; Held = @{ 'a.log' = 'ReadWrite' } }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.log ''one\r\nline\r\n''') } }
    @{ Seam = 'Add-Content'; State = 'a folder where the file is expected'; Arrange = @{ Folders = @('a.log') }; Run = { param($R) Add-Content -LiteralPath (Join-Path $R 'a.log') -Value 'line' }
        Expect = @{ Result = 'no output'; Error = 'System.InvalidOperationException: Unable to write content because it is a directory: ''<root>/a.log''.'; After = @('folder a.log') } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; '.dot' = 'd'; 'hd/x' = 'x'; 'd [1]/y' = 'y' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R }
        Expect = @{ Result = 'file <root>/v.dll, folder <root>/d [1]'; Error = ''; After = @('file .dot ''d''', 'folder d [1]', 'file d [1]/y ''y''', 'file h.dll ''h''', 'folder hd', 'file hd/x ''x''', 'file v.dll ''v''') } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -Force'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; '.dot' = 'd'; 'hd/x' = 'x'; 'd [1]/y' = 'y' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Force }
        Expect = @{ Result = 'file <root>/.dot, file <root>/h.dll, file <root>/v.dll, folder <root>/d [1], folder <root>/hd'; Error = ''; After = @('file .dot ''d''', 'folder d [1]', 'file d [1]/y ''y''', 'file h.dll ''h''', 'folder hd', 'file hd/x ''x''', 'file v.dll ''v''') } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -File -Force'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'h.dll' = 'h'; 'hd/x' = 'x' }; Hidden = @('h.dll', 'hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -File -Force }
        Expect = @{ Result = 'file <root>/h.dll, file <root>/v.dll'; Error = ''; After = @('file h.dll ''h''', 'folder hd', 'file hd/x ''x''', 'file v.dll ''v''') } }
    @{ Seam = 'Get-ChildItem'; State = 'hidden entries in a folder, -Directory'; Arrange = @{ Files = @{ 'v.dll' = 'v'; 'd/x' = 'x'; 'hd/x' = 'x' }; Hidden = @('hd') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Directory }
        Expect = @{ Result = 'folder <root>/d'; Error = ''; After = @('folder d', 'file d/x ''x''', 'folder hd', 'file hd/x ''x''', 'file v.dll ''v''') } }
    @{ Seam = 'Get-ChildItem'; State = 'a hidden archive, -Filter -File -Force'; Arrange = @{ Files = @{ 'uninstalled-1.json' = 'a'; 'uninstalled-2.json' = 'b'; 'installation.json' = 'm' }; Hidden = @('uninstalled-2.json') }
        Run = { param($R) Get-ChildItem -LiteralPath $R -Filter 'uninstalled-*.json' -File -Force }
        Expect = @{ Result = 'file <root>/uninstalled-1.json, file <root>/uninstalled-2.json'; Error = ''; After = @('file installation.json ''m''', 'file uninstalled-1.json ''a''', 'file uninstalled-2.json ''b''') } }
    @{ Seam = 'Get-ChildItem'; State = 'folder missing, with -ErrorAction SilentlyContinue'; Arrange = @{}; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'no') -Directory -ErrorAction SilentlyContinue }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Get-ChildItem'; State = 'folder missing'; Arrange = @{}; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'no') -File }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''<root>/no'' because it does not exist.'; After = @() } }
    @{ Seam = 'Get-ChildItem'; State = 'folder name with [ ]'; Arrange = @{ Files = @{ 'd [1]/x' = 'x'; 'd1/y' = 'y' } }; Run = { param($R) Get-ChildItem -LiteralPath (Join-Path $R 'd [1]') }
        Expect = @{ Result = 'file <root>/d [1]/x'; Error = ''; After = @('folder d [1]', 'file d [1]/x ''x''', 'folder d1', 'file d1/y ''y''') } }

    # ---- the file routines built on these seams, as they are
    @{ Seam = 'Copy-FileOver'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old' }; Held = @{ 'c/b.dll' = 'Read' } }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.RuntimeException: Cannot replace ''<root>/c/b.dll'': The process cannot access the file because it is being used by another process.'; After = @('file a.dll ''lib''', 'folder c', 'file c/b.dll ''old''') } }
    @{ Seam = 'Copy-FileOver'; State = 'target held open, share Delete'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old' }; Held = @{ 'c/b.dll' = 'Delete' } }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'folder c', 'file c/b.dll ''lib''') } }
    @{ Seam = 'Copy-FileOver'; State = 'target read-only, a leftover NAME.new'; Arrange = @{ Files = @{ 'a.dll' = 'lib'; 'c/b.dll' = 'old'; 'c/b.dll.new' = 'li' }; ReadOnly = @('c/b.dll') }; Run = { param($R) Copy-FileOver (Join-Path $R 'a.dll') (Join-Path $R 'c/b.dll') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file a.dll ''lib''', 'folder c', 'file c/b.dll ''lib''') } }
    @{ Seam = 'Move-FileOver'; State = 'target held open, share Read'; Arrange = @{ Files = @{ 'm.json' = 'old'; 'm.json.new' = 'new' }; Held = @{ 'm.json' = 'Read' } }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "The process cannot access the file because it is being used by another process."'; After = @('file m.json ''old''', 'file m.json.new ''new''') } }
    @{ Seam = 'Move-FileOver'; State = 'target exists, a leftover NAME.old'; Arrange = @{ Files = @{ 'm.json' = 'old'; 'm.json.new' = 'new'; 'm.json.old' = 'older' } }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file m.json ''new''') } }
    @{ Seam = 'Move-FileOver'; State = 'target missing'; Arrange = @{ Files = @{ 'm.json.new' = 'new' } }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('file m.json ''new''') } }
    @{ Seam = 'Move-FileOver'; State = 'a folder where the target is expected'; Arrange = @{ Files = @{ 'm.json.new' = 'new' }; Folders = @('m.json') }; Run = { param($R) Move-FileOver (Join-Path $R 'm.json.new') (Join-Path $R 'm.json') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "Cannot create a file when that file already exists."'; After = @('folder m.json', 'file m.json.new ''new''') }
        Wine = @{ Result = 'no output'; Error = 'System.Management.Automation.MethodInvocationException: Exception calling "Move" with "2" argument(s): "File already exists."'; After = @('folder m.json', 'file m.json.new ''new''') }
        Why = 'wine''s text for Win32 error 183 differs from Windows'' ''Cannot create a file when that file already exists.''' }

    # ---- the machine
    @{ Seam = 'Test-Administrator'; State = 'run as administrator'; Arrange = @{}; Run = { Test-Administrator }
        Expect = @{ Result = 'Boolean True'; Error = ''; After = @() } }
    @{ Seam = 'Get-MachineArchitecture'; State = 'machine environment ARM64'; Arrange = @{}; Run = { Get-MachineArchitecture }
        Expect = @{ Result = 'String ''ARM64'''; Error = ''; After = @() } }
    @{ Seam = 'Get-CpsProcess'; State = 'CPS not running'; Arrange = @{}; Run = { Get-CpsProcess }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Get-CpsProcess'; State = 'CPS running'; Arrange = @{ Processes = @('gp300') }; Run = { Get-CpsProcess }
        Expect = @{ Result = 'process gp300'; Error = ''; After = @() } }
    @{ Seam = 'Read-PortDevices'; State = 'no PnP commands'; Arrange = @{}; Run = { Read-PortDevices }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.CommandNotFoundException: The term ''Get-PnpDevice'' is not recognized as a name of a cmdlet, function, script file, or executable program.\r\nCheck the spelling of the name, or if a path was included, verify that the path is correct and try again.'; After = @() } }
    @{ Seam = 'Show-MessageBox'; State = 'no display'; Arrange = @{}; Run = { Show-MessageBox 'text' 'Error' }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Protect-DataFolder'; State = 'folder exists'; Arrange = @{ Folders = @('data'); Files = @{ 'data/f.log' = 'f' } }; Run = { param($R) Protect-DataFolder (Join-Path $R 'data') }
        Expect = @{ Result = 'no output'; Error = ''; After = @('folder data', 'file data/f.log ''f''') } }
    @{ Seam = 'Protect-DataFolder'; State = 'folder missing'; Arrange = @{}; Run = { param($R) Protect-DataFolder (Join-Path $R 'data') }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.ItemNotFoundException: Cannot find path ''<root>/data'' because it does not exist.'; After = @() } }
    @{ Seam = 'Get-Date'; State = 'any time'; Arrange = @{}; Run = { Get-Date }
        Expect = @{ Result = 'DateTime Local'; Error = ''; After = @() } }
    @{ Seam = 'Invoke-CommitStep'; State = 'a step that gives output'; Arrange = @{}; Run = { Invoke-CommitStep 1 { 'out' } }
        Expect = @{ Result = 'no output'; Error = ''; After = @() } }
    @{ Seam = 'Invoke-CommitStep'; State = 'a step that fails'; Arrange = @{}; Run = { Invoke-CommitStep 1 { throw 'step failed' } }
        Expect = @{ Result = 'no output'; Error = 'System.Management.Automation.RuntimeException: step failed'; After = @() } }
)

# Lays out a row's folders and files (their text as ASCII) below Folder, alike
# on both machines; each machine adds what only it can give them.
function New-ContractLayout($Arrangement, [string]$Folder) {
    foreach ($name in @($Arrangement['Folders'])) { if ($name) { $null = [System.IO.Directory]::CreateDirectory((Join-Path $Folder $name)) } }
    $files = $Arrangement['Files']
    if ($null -ne $files) {
        foreach ($name in $files.Keys) {
            $path = Join-Path $Folder $name
            $null = [System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($path))
            [System.IO.File]::WriteAllBytes($path, [System.Text.Encoding]::ASCII.GetBytes($files[$name]))
        }
    }
}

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
    if ($Value -is [System.Diagnostics.Process] -or $Value.PSObject.TypeNames -contains 'FakeProcess') { return ('process ' + $Value.Name) }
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
        # Wine's replace leaves a temporary file of a random name (see the rows).
        $name = (Format-ContractText $path.Substring($Root.Length + 1) '') -replace '(^|/)rf[0-9a-f]+\.tmp$', '$1rf<n>.tmp'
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
# empty when they are the same. OnWine: the machine is the wine prefix, which
# gives a row's Wine result where it has one.
function Compare-ContractResult($Row, $Result, [switch]$OnWine) {
    $problems = New-Object System.Collections.ArrayList
    $name = Get-ContractRowName $Row
    $expect = $Row.Expect
    if ($OnWine -and $null -ne $Row.Wine) { $expect = $Row.Wine }
    if ($null -eq $Result) { $null = $problems.Add($name + ': no result'); return , $problems }
    if ($null -eq $expect) { $null = $problems.Add($name + ': the row has no expected result'); return , $problems }
    foreach ($field in @('Result', 'Error')) {
        if ([string]$Result[$field] -cne [string]$expect[$field]) {
            $null = $problems.Add($name + ': ' + $field + " expected '" + $expect[$field] + "', got '" + $Result[$field] + "'")
        }
    }
    $wanted = @($expect.After) -join "`n"
    $got = @($Result.After) -join "`n"
    if ($got -cne $wanted) { $null = $problems.Add($name + ": state afterwards expected`n  " + $wanted.Replace("`n", "`n  ") + "`ngot`n  " + $got.Replace("`n", "`n  ")) }
    return , $problems
}
