# The installer script's frame, validation, library patching, registration
# classification and records, run as the stamped script against fake machines.

BeforeAll {
    . (Join-Path $PSScriptRoot 'Bench.ps1')
    $Bench = New-Bench -Seed 10 -Folder $TestDrive
    $Libraries = $Bench.Libraries
    $Package = $Bench.Package
    $TimeText = '\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}(Z|[+-]\d\d:\d\d)'

    function New-CasePackage([hashtable]$CaseLibraries) {
        $folder = Join-Path $TestDrive ('package-' + [guid]::NewGuid().ToString('N'))
        return (New-InstallerPackage -Folder $folder -Libraries $CaseLibraries -Payload $Bench.Payload)
    }

    function Get-Tree($Machine) {
        return @(Get-ChildItem -LiteralPath $Machine.Root -Recurse -Force | ForEach-Object { $_.FullName } | Sort-Object)
    }
}

Describe 'Mode selection and result reporting' {
    It 'runs Install without a Mode argument' {
        $machine = New-Machine
        $run = Invoke-Run $machine $null
        $run.ExitCode | Should -Be 0
        $run.Output[0] | Should -BeLike 'Installation complete.*'
        Test-Path $machine.Manifest | Should -BeTrue
    }

    It 'takes the mode word in any letter case' {
        $machine = New-Machine
        $run = Invoke-Run $machine 'check'
        $run.ExitCode | Should -Be 0
        ($run.Output -join "`n" | ConvertFrom-Json).Status | Should -Be 'ReadyToInstall'
    }

    It 'refuses an unknown mode before the script body runs' {
        $machine = New-Machine
        $run = Invoke-Run $machine 'Repair'
        $run.Error | Should -Not -BeNullOrEmpty
        $run.Output | Should -BeNullOrEmpty
        Test-Path $machine.DataRoot | Should -BeFalse
    }

    It 'fails <Mode> without administrator rights before any other test' -ForEach @(
        @{ Mode = 'Install' }, @{ Mode = 'Check' }, @{ Mode = 'Uninstall' }
    ) {
        $machine = New-FakeMachine (Join-Path $TestDrive ('bare-' + $Mode))
        $machine.IsAdministrator = $false
        $machine.Architecture = 'AMD64'
        Assert-Refused $machine $Mode 'Run the installer as administrator.'
    }

    It 'reports a quiet failure as the bare message, logs it when the data folder exists, and shows no window' {
        $machine = New-Machine
        $null = New-Item -ItemType Directory -Force -Path $machine.DataRoot
        $machine.Architecture = 'AMD64'
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @('This package is intended for Windows 11 ARM64. It is not required on standard Windows x64.')
        $machine.MessageBoxes.Count | Should -Be 0
        $lines = @(Get-Content -LiteralPath $machine.Log)
        $lines.Count | Should -Be 1
        $lines[0] | Should -Match ('^ERROR ' + $TimeText + ' This package is intended for Windows 11 ARM64\. It is not required on standard Windows x64\.$')
    }

    It 'creates neither the data folder nor a log when it fails on a machine without them' {
        $machine = New-Machine
        $machine.Architecture = 'x86'
        $before = Get-Tree $machine
        $run = Invoke-Run $machine 'Check'
        $run.ExitCode | Should -Be 1
        Get-Tree $machine | Should -Be $before
    }

    It 'shows a failure in an error box with the credit lines when not quiet' {
        $machine = New-Machine
        $machine.Architecture = 'AMD64'
        $run = Invoke-Run $machine 'Check' -Loud
        $run.ExitCode | Should -Be 1
        $run.Output | Should -BeNullOrEmpty
        $machine.MessageBoxes.Count | Should -Be 1
        $machine.MessageBoxes[0].Icon | Should -Be 'Error'
        $machine.MessageBoxes[0].Text | Should -BeExactly ((
                'This package is intended for Windows 11 ARM64. It is not required on standard Windows x64.', '',
                'Made by Morvask - Harlune Bridge engineering team', 'Email: harlune@morvask.example',
                'Website: https://morvask.example/harlune') -join "`r`n")
    }

    It 'shows an installation in an information box and a check in no box at all' {
        $machine = New-Machine
        $check = Invoke-Run $machine 'Check' -Loud
        $check.ExitCode | Should -Be 0
        $machine.MessageBoxes.Count | Should -Be 0
        ($check.Output -join "`n" | ConvertFrom-Json).Product | Should -Be 'Morvask Harlune Bridge'
        $install = Invoke-Run $machine 'Install' -Loud
        $install.ExitCode | Should -Be 0
        $install.Output | Should -BeNullOrEmpty
        $machine.MessageBoxes.Count | Should -Be 1
        $machine.MessageBoxes[0].Icon | Should -Be 'Information'
        $machine.MessageBoxes[0].Text | Should -BeLike "Installation complete.`r`n*`r`nMade by Morvask - *"
    }
}

Describe 'Machine, CPS and payload validation' {
    It 'finds CPS in a folder <Case>' -ForEach @(
        @{ Case = 'named in other letter case'; Folder = 'r03.11.16_en'; Marker = 'gp300.exe'; Found = $true }
        @{ Case = 'without gp300.exe'; Folder = 'R03.11.16_EN'; Marker = 'readme.txt'; Found = $false }
        @{ Case = 'of another CPS release only'; Folder = 'R03.10.00_EN'; Marker = 'gp300.exe'; Found = $false }
    ) {
        $machine = New-Machine
        Remove-Item -LiteralPath $machine.CpsFolder -Recurse
        $folder = Join-Path $machine.CpsParent $Folder
        $null = New-Item -ItemType Directory -Path $folder
        Set-Content -LiteralPath (Join-Path $folder $Marker) -Value 'x'
        $run = Invoke-Run $machine 'Check'
        if ($Found) {
            $run.ExitCode | Should -Be 0
            ($run.Output -join "`n" | ConvertFrom-Json).Cps | Should -Be @($folder)
        } else {
            $run.ExitCode | Should -Be 1
            $run.Output | Should -Be @('CPS R03.11.16_EN was not found. Install CPS before running this package.')
        }
    }

    It 'fails <Mode> on a machine that is not ARM64' -ForEach @(@{ Mode = 'Install' }, @{ Mode = 'Check' }) {
        $machine = New-Machine
        $machine.Architecture = 'AMD64'
        Assert-Refused $machine $Mode 'This package is intended for Windows 11 ARM64. It is not required on standard Windows x64.'
    }

    It 'does not test the architecture in Uninstall' {
        $machine = New-Machine
        $machine.Architecture = 'AMD64'
        $run = Invoke-Run $machine 'Uninstall'
        $run.Output | Should -Be @('The installation manifest was not found. No changes were made.')
    }

    It 'refuses a payload that is <Case>' -ForEach @(
        @{ Case = 'missing'; Change = { param($path) Remove-Item -LiteralPath $path } }
        @{ Case = 'changed in one byte'; Change = { param($path) $b = [System.IO.File]::ReadAllBytes($path); $b[1500] = $b[1500] -bxor 1; [System.IO.File]::WriteAllBytes($path, $b) } }
    ) {
        $case = New-CasePackage $Libraries
        & $Change $case.Payload
        $machine = New-Machine
        foreach ($mode in @('Check', 'Install')) {
            $run = Invoke-Run $machine $mode -With $case
            $run.ExitCode | Should -Be 1
            $run.Output | Should -Be @('A valid HARLUNE.dll is missing. The package is incomplete or has been modified.')
        }
        Test-Path $machine.DataRoot | Should -BeFalse
    }

    It 'tests for a running CPS only after the whole validation, and only when installing' {
        $machine = New-Machine
        $machine.CpsProcesses = @([pscustomobject]@{ Name = 'gp300'; Id = 4242 })
        $check = Invoke-Run $machine 'Check'
        $check.ExitCode | Should -Be 0
        $install = Invoke-Run $machine 'Install'
        $install.ExitCode | Should -Be 1
        $install.Output | Should -Be @('Close CPS and run the installer again. No changes were made.')
        Test-Path $machine.DataRoot | Should -BeFalse
        [System.IO.File]::WriteAllBytes((Get-OriginalLibraryPath $machine 'VComSbep.dll'), [byte[]](1, 2, 3))
        $unsupported = Invoke-Run $machine 'Install'
        $unsupported.Output | Should -Be @('Unsupported version of VComSbep.dll. The installer will not modify it.')
    }
}

Describe 'Motorola library verification and patching' {
    It 'refuses when <Case>' -ForEach @(
        @{ Case = 'VComESbp.dll is missing (and VComSbep.dll is never examined)'; Message = 'Unsupported version of VComESbp.dll. The installer will not modify it.'
            Change = { param($m) Remove-Item (Get-OriginalLibraryPath $m 'VComESbp.dll'); Remove-Item (Get-OriginalLibraryPath $m 'VComSbep.dll') } }
        @{ Case = 'VComESbp.dll has another digest'; Message = 'Unsupported version of VComESbp.dll. The installer will not modify it.'
            Change = { param($m) [System.IO.File]::WriteAllBytes((Get-OriginalLibraryPath $m 'VComESbp.dll'), (New-StandinLibrary -Seed 99)) } }
        @{ Case = 'VComSbep.dll has another digest'; Message = 'Unsupported version of VComSbep.dll. The installer will not modify it.'
            Change = { param($m) [System.IO.File]::WriteAllBytes((Get-OriginalLibraryPath $m 'VComSbep.dll'), (New-StandinLibrary -Seed 98)) } }
    ) {
        $machine = New-Machine
        & $Change $machine
        foreach ($mode in @('Check', 'Install')) {
            $run = Invoke-Run $machine $mode
            $run.ExitCode | Should -Be 1
            $run.Output | Should -Be @($Message)
        }
    }

    It 'refuses a library with <Case> as of unknown format' -ForEach @(
        @{ Case = 'the import name twice'; Bytes = { New-StandinLibrary -Seed 21 -Offsets @(100, 2000) } }
        @{ Case = 'the import name twice, back to back'; Bytes = { New-StandinLibrary -Seed 22 -Offsets @(100, 113) } }
        @{ Case = 'the import name only in other letter case'; Bytes = { New-StandinLibrary -Seed 23 -Name "Kernel32.dll`0" } }
        @{ Case = 'the import name without its zero'; Bytes = { New-StandinLibrary -Seed 24 -Name 'KERNEL32.dllX' } }
        @{ Case = 'no import name'; Bytes = { New-StandinLibrary -Seed 25 -Offsets @() } }
        @{ Case = 'fewer than 13 bytes'; Bytes = { , [byte[]][System.Text.Encoding]::ASCII.GetBytes('KERNEL32.dll') } }
    ) {
        $bad = & $Bytes
        $caseLibraries = @{ 'VComESbp.dll' = $Libraries['VComESbp.dll']; 'VComSbep.dll' = $bad }
        $case = New-CasePackage $caseLibraries
        $machine = New-Machine
        [System.IO.File]::WriteAllBytes((Get-OriginalLibraryPath $machine 'VComSbep.dll'), $bad)
        $run = Invoke-Run $machine 'Install' -With $case
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @('Unknown Motorola library format. Installation aborted.')
        Test-Path $machine.InstallRoot | Should -BeFalse
    }

    It 'writes private copies that differ from the originals in one 13-byte run only, <Case>' -ForEach @(
        @{ Case = 'inside the file'; Offset = 1234 }
        @{ Case = 'at the first offset'; Offset = 0 }
        @{ Case = 'at the last offset'; Offset = -1 }
    ) {
        $original = New-StandinLibrary -Seed 31 -Size 5000 -Offsets @($Offset)
        $caseLibraries = @{ 'VComESbp.dll' = $original; 'VComSbep.dll' = $Libraries['VComSbep.dll'] }
        $case = New-CasePackage $caseLibraries
        $machine = New-Machine
        [System.IO.File]::WriteAllBytes((Get-OriginalLibraryPath $machine 'VComESbp.dll'), $original)
        $run = Invoke-Run $machine 'Install' -With $case
        $run.ExitCode | Should -Be 0
        $copy = [System.IO.File]::ReadAllBytes((Get-OwnCopyLibraryPath $machine 'VComESbp.dll'))
        $copy.Length | Should -Be $original.Length
        $changed = [System.Collections.Generic.List[int]]::new()
        for ($i = 0; $i -lt $copy.Length; $i++) { if ($copy[$i] -ne $original[$i]) { $changed.Add($i) } }
        $start = $Offset
        if ($Offset -lt 0) { $start = $original.Length - 13 }
        $changed[0] | Should -BeGreaterOrEqual $start
        $changed.Count | Should -BeGreaterThan 0
        $changed[$changed.Count - 1] | Should -BeLessThan ($start + 13)
        [System.Text.Encoding]::ASCII.GetString($copy, $start, 13) | Should -BeExactly "HARLUNE.dll`0`0"
        Get-FileSha256 (Get-OriginalLibraryPath $machine 'VComESbp.dll') | Should -Be (Get-Sha256 $original)
    }
}

Describe 'COM registration classification' {
    It 'accepts <Case> and records the restore path' -ForEach @(
        @{ Case = 'the original path in other letter case'; Value = { param($m) (Get-OriginalLibraryPath $m 'VComESbp.dll').ToUpperInvariant() }; Restore = 'value' }
        @{ Case = 'the own copy path without a manifest'; Value = { param($m) Get-OwnCopyLibraryPath $m 'VComESbp.dll' }; Restore = 'value' }
        @{ Case = 'a verified prototype two folders deep'; Value = { param($m) Set-PrototypeLibrary $m 'build\x86\VComESbp.dll' (Get-PatchedStandin $Libraries['VComESbp.dll']) }; Restore = 'original' }
    ) {
        $machine = New-Machine
        $key = Get-RegistrationKeyPath 'VComESbp.dll'
        $value = & $Value $machine
        Set-FakeDefault $machine $key $value
        $check = Invoke-Run $machine 'Check'
        $check.ExitCode | Should -Be 0
        ($check.Output -join "`n" | ConvertFrom-Json).Status | Should -Be 'ReadyToInstall'
        $install = Invoke-Run $machine 'Install'
        $install.ExitCode | Should -Be 0
        $record = @((Get-Content -Raw $machine.Manifest | ConvertFrom-Json).Registrations)[0]
        $record.Key | Should -Be $key
        $record.File | Should -Be 'VComESbp.dll'
        $record.PreviousPath | Should -BeExactly $value
        if ($Restore -eq 'value') { $record.Path | Should -BeExactly $value } else { $record.Path | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComESbp.dll') }
        Get-FakeDefault $machine $key | Should -Be (Get-OwnCopyLibraryPath $machine 'VComESbp.dll')
    }

    It 'refuses <Case> in Check and Install alike' -ForEach @(
        @{ Case = 'a prototype with other content'; Message = 'Unrecognized previous test installation. Registration was not changed.'
            Value = { param($m) Set-PrototypeLibrary $m 'VComESbp.dll' $Libraries['VComESbp.dll'] } }
        @{ Case = 'a prototype whose file is missing'; Message = 'Unrecognized previous test installation. Registration was not changed.'
            Value = { param($m) Set-PrototypeLibrary $m 'a\b\VComESbp.dll' $null } }
        @{ Case = 'an empty value'; Message = 'An unrecognized Motorola library registration was detected. Installation aborted.'
            Value = { param($m) '' } }
        @{ Case = 'a missing default value'; Message = 'An unrecognized Motorola library registration was detected. Installation aborted.'
            Value = { param($m) $null } }
        @{ Case = 'another product''s path'; Message = 'An unrecognized Motorola library registration was detected. Installation aborted.'
            Value = { param($m) 'C:\Program Files (x86)\Other Vendor\VComESbp.dll' } }
        @{ Case = 'the original path in another form'; Message = 'An unrecognized Motorola library registration was detected. Installation aborted.'
            Value = { param($m) '"' + (Get-OriginalLibraryPath $m 'VComESbp.dll') + '"' } }
    ) {
        $machine = New-Machine
        $key = Get-RegistrationKeyPath 'VComESbp.dll'
        Set-FakeDefault $machine $key (& $Value $machine)
        foreach ($mode in @('Check', 'Install')) {
            $run = Invoke-Run $machine $mode
            $run.ExitCode | Should -Be 1
            $run.Output | Should -Be @($Message)
        }
        Test-Path $machine.InstallRoot | Should -BeFalse
    }

    It 'stops with the registry''s own message when a class key is missing' {
        $machine = New-Machine
        $key = Get-RegistrationKeyPath 'VComSbep.dll'
        Remove-FakeRegistryKey $machine $key
        $run = Invoke-Run $machine 'Check'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @("Cannot find path '$key' because it does not exist.")
    }

    It 'hides the second library''s state behind a rejection of the first' {
        $machine = New-Machine
        Set-FakeDefault $machine (Get-RegistrationKeyPath 'VComESbp.dll') 'D:\elsewhere.dll'
        Remove-Item (Get-OriginalLibraryPath $machine 'VComSbep.dll')
        $run = Invoke-Run $machine 'Check'
        $run.Output | Should -Be @('An unrecognized Motorola library registration was detected. Installation aborted.')
    }
}

Describe 'Installation records' {
    BeforeAll {
        $machine = New-Machine
        $null = New-Item -ItemType Directory -Force -Path $machine.InstallRoot
        Set-Content -LiteralPath (Join-Path $machine.InstallRoot '.hidden') -Value 'not ours'
        $run = Invoke-Run $machine 'Install'
        $manifestText = Get-Content -Raw -LiteralPath $machine.Manifest
        $manifest = $manifestText | ConvertFrom-Json -DateKind String
        $backupRoot = $manifest.BackupRoot
        $baselineText = Get-Content -Raw -LiteralPath (Join-Path $backupRoot 'before.json')
        $baseline = $baselineText | ConvertFrom-Json -DateKind String
    }

    It 'completes an installation on an install folder that holds only hidden entries' {
        $run.ExitCode | Should -Be 0
    }

    It 'writes <Name> as UTF-8 with a byte-order mark' -ForEach @(@{ Name = 'installation.json' }, @{ Name = 'before.json' }) {
        $path = if ($Name -eq 'before.json') { Join-Path $backupRoot $Name } else { $machine.Manifest }
        $bytes = [System.IO.File]::ReadAllBytes($path)
        $bytes[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
    }

    It 'stores the manifest''s nine fields, and the baseline without ManagedFiles' {
        @($manifest.PSObject.Properties.Name | Sort-Object) | Should -Be @('BackupRoot', 'Brand', 'BridgeHash', 'CpsFiles', 'Installed', 'ManagedFiles', 'Product', 'Registrations', 'Version')
        @($baseline.PSObject.Properties.Name | Sort-Object) | Should -Be @('BackupRoot', 'Brand', 'BridgeHash', 'CpsFiles', 'Installed', 'Product', 'Registrations', 'Version')
        $manifest.Product | Should -BeExactly 'Morvask Harlune Bridge'
        $manifest.Version | Should -BeExactly '0.3.0'
        $manifest.Brand | Should -BeExactly 'Morvask - Harlune Bridge engineering team'
        $manifest.BridgeHash | Should -BeExactly $Package.PayloadHash
        $manifest.Installed | Should -Match ('^' + $TimeText + '$')
        $manifest.Installed | Should -BeExactly $baseline.Installed
        Split-Path -Leaf $backupRoot | Should -Match '^backup-\d{8}-\d{6}$'
        Split-Path -Parent $backupRoot | Should -Be $machine.DataRoot
    }

    It 'writes one-element lists as JSON arrays' {
        $manifestText | Should -Match '"CpsFiles":\s*\['
        $baselineText | Should -Match '"CpsFiles":\s*\['
        $manifestText | Should -Match '"Registrations":\s*\['
        $manifestText | Should -Match '"ManagedFiles":\s*\['
    }

    It 'names a backup for a CPS folder that had no bridge, without making one' {
        $record = @($manifest.CpsFiles)[0]
        $record.Path | Should -Be (Join-Path $machine.CpsFolder 'HARLUNE.dll')
        $record.Existed | Should -BeFalse
        $record.Backup | Should -Be (Join-Path $backupRoot 'cps-0-HARLUNE.dll')
        Test-Path -LiteralPath $record.Backup | Should -BeFalse
    }

    It 'lists every visible install folder file with its digest, and no hidden one' {
        $expected = @('Documentation.html', 'HARLUNE.dll', 'install.ps1', 'Setup.exe', 'VComESbp.dll', 'VComSbep.dll' | ForEach-Object { Join-Path $machine.InstallRoot $_ } | Sort-Object)
        @($manifest.ManagedFiles.Path | Sort-Object) | Should -Be $expected
        foreach ($record in $manifest.ManagedFiles) { $record.Hash | Should -BeExactly (Get-FileSha256 $record.Path) }
    }

    It 'keeps backups of the originals and of the restore targets' {
        foreach ($file in @('VComESbp.dll', 'VComSbep.dll')) {
            Get-FileSha256 (Join-Path $backupRoot ($file + '.motorola-original')) | Should -Be (Get-Sha256 $Libraries[$file])
            Get-FileSha256 (Join-Path $backupRoot ($file + '.previous')) | Should -Be (Get-Sha256 $Libraries[$file])
        }
    }

    It 'appends the success line to the log' {
        @(Get-Content -LiteralPath $machine.Log) | Should -Match ('^Installed 0\.3\.0 at ' + $TimeText + '; bridge SHA256=' + $Package.PayloadHash + '$')
    }

    It 'creates the uninstall entry with its nine values' {
        $entry = Get-FakeRegistryValues $machine (Get-UninstallKeyPath)
        $entry.DisplayName | Should -BeExactly 'Morvask Harlune Bridge'
        $entry.DisplayVersion | Should -BeExactly '0.3.0'
        $entry.Publisher | Should -BeExactly 'Morvask'
        $entry.URLInfoAbout | Should -BeExactly 'https://morvask.example/harlune'
        $entry.HelpLink | Should -BeExactly 'mailto:harlune@morvask.example'
        $entry.InstallLocation | Should -BeExactly $machine.InstallRoot
        $entry.UninstallString | Should -BeExactly ('"' + (Join-Path $machine.InstallRoot 'Setup.exe') + '" /uninstall')
        $entry.NoModify | Should -Be 1
        $entry.NoRepair | Should -Be 1
        $entry.Keys.Count | Should -Be 9
        foreach ($name in $entry.Keys) {
            $kind = if ($name -like 'No*') { 'DWord' } else { 'String' }
            Get-FakeRegistryKind $machine (Get-UninstallKeyPath) $name | Should -Be $kind -Because $name
        }
    }

    It 'protects the data folder and its maker folder' {
        $machine.ProtectedFolders | Should -Contain $machine.DataRoot
        $machine.ProtectedFolders | Should -Contain (Split-Path -Parent $machine.DataRoot)
    }
}
