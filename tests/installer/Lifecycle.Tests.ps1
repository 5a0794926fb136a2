# Fresh installation with rollback, check, uninstall and repair across runs of the
# stamped installer script on fake machines, and manifests planted by others.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'Bench.ps1')
    $Bench = New-Bench -Seed 40 -Folder $TestDrive
    $Libraries = $Bench.Libraries
    $Package = $Bench.Package
    $OldBridge = $Bench.OldBridge
    $Files = $Bench.Files
    $UninstallKey = Get-UninstallKeyPath
    $MsgManifestInvalid = 'The installation manifest is not valid. No changes were made.'
    $MsgNoManifest = 'The installation manifest was not found. No changes were made.'
    $MsgRestored = "The previous CPS configuration has been restored. Backups and logs remain in:`r`n"

    function Install-Machine($Machine) {
        $run = Invoke-Run $Machine 'Install'
        $run.Output | Should -BeLike 'Installation complete.*'
        $run.ExitCode | Should -Be 0
    }

    function Read-Manifest($Machine) { return (Get-Content -Raw -LiteralPath $Machine.Manifest | ConvertFrom-Json -DateKind String) }

    function Write-Manifest($Machine, $Manifest) {
        [System.IO.File]::WriteAllText($Machine.Manifest, (ConvertTo-Json -InputObject $Manifest -Depth 8))
    }

    function Get-Default($Machine, [string]$File) { return (Get-FakeDefault $Machine (Get-RegistrationKeyPath $File)) }

    function Set-Default($Machine, [string]$File, $Value) { Set-FakeDefault $Machine (Get-RegistrationKeyPath $File) $Value }

    function Get-CpsBridge($Machine) {
        $path = Join-Path $Machine.CpsFolder 'HARLUNE.dll'
        if (-not (Test-Path -LiteralPath $path)) { return 'absent' }
        return (Get-FileSha256 $path)
    }

    function Get-LogLines($Machine) {
        if (-not (Test-Path -LiteralPath $Machine.Log)) { return @() }
        return @(Get-Content -LiteralPath $Machine.Log)
    }

    function Get-UninstallEntry($Machine) { return (Get-FakeRegistryValues $Machine $UninstallKey) }

    function Get-Backups($Machine) { return @(Get-ChildItem -LiteralPath $Machine.DataRoot -Directory -Filter 'backup-*' | ForEach-Object FullName) }
}

Describe 'Rollback of a failed commit stage' {
    It 'restores everything when commit step <Step> fails (CPS bridge before: <Existed>)' -ForEach @(
        @{ Step = 1; Existed = $false }, @{ Step = 2; Existed = $true }, @{ Step = 3; Existed = $false }, @{ Step = 3; Existed = $true }
        @{ Step = 4; Existed = $true }, @{ Step = 5; Existed = $false }, @{ Step = 6; Existed = $true }, @{ Step = 7; Existed = $false }
        @{ Step = 7; Existed = $true }, @{ Step = 8; Existed = $true }, @{ Step = 9; Existed = $false }, @{ Step = 10; Existed = $true }
    ) {
        $machine = New-Machine -WithCpsBridge:$Existed
        $cpsBefore = Get-CpsBridge $machine
        $machine.FailStep = $Step
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @("Injected failure at commit step $Step.")
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Get-CpsBridge $machine | Should -Be $cpsBefore
        Test-Path -LiteralPath $machine.Manifest | Should -BeFalse
        Get-UninstallEntry $machine | Should -BeNullOrEmpty
        $backups = @(Get-ChildItem -LiteralPath $machine.DataRoot -Directory -Filter 'backup-*')
        $backups.Count | Should -Be 1
        Test-Path -LiteralPath (Join-Path $backups[0].FullName 'before.json') | Should -BeTrue
        $log = @(Get-LogLines $machine)
        $log.Count | Should -Be 1
        $log[0] | Should -BeLike "ERROR * Injected failure at commit step $Step."
    }

    It 'leaves the CPS folder as it was when another program holds its HARLUNE.dll (share <Share>)' -ForEach @(
        @{ Share = 'Read' }, @{ Share = 'ReadWrite' }
    ) {
        $machine = New-Machine -WithCpsBridge
        $bridge = Join-Path $machine.CpsFolder 'HARLUNE.dll'
        $machine.HeldFiles[$bridge] = $Share
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @("Cannot replace '$bridge': The process cannot access the file because it is being used by another process.")
        @(Get-LogLines $machine)[-1] | Should -BeLike "ERROR * Cannot replace '$bridge': *"
        @(Get-ChildItem -LiteralPath $machine.CpsFolder -Filter 'HARLUNE.dll*' | ForEach-Object Name) | Should -Be @('HARLUNE.dll')
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Test-Path -LiteralPath $machine.Manifest | Should -BeFalse
    }

    It 'finishes at the next installation what a rollback after an error left: its files, its record' {
        $machine = New-Machine -WithCpsBridge
        $machine.FailStep = 6
        $machine.Clock = $BenchClock
        $null = Invoke-Run $machine 'Install'
        $machine.FailStep = 0
        $failed = @(Get-Backups $machine)
        (Get-Report (Invoke-Run $machine 'Check')).Status | Should -Be 'ReadyToInstall'
        Install-Machine $machine
        Test-Path -LiteralPath (Join-Path $failed[0] 'rolled-back.json') | Should -BeTrue
        (Read-Manifest $machine).BackupRoot | Should -Not -Be $failed[0]
        $null = Invoke-Run $machine 'Uninstall'
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
    }

    It 'reports the rollback''s own failure and stops the rollback there' {
        $machine = New-Machine -WithCpsBridge
        $machine.FailStep = 10
        $machine.WriteDefaultBudget = 2
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $key = Get-RegistrationKeyPath 'VComESbp.dll'
        $run.Output | Should -Be @("Injected registry write failure for '$key'.")
        Test-Path -LiteralPath $machine.Manifest | Should -BeTrue
        Get-UninstallEntry $machine | Should -Not -BeNullOrEmpty
        Get-CpsBridge $machine | Should -Be $Package.PayloadHash
        @(Get-LogLines $machine)[0] | Should -BeLike "ERROR * Injected registry write failure for '$key'."
    }

    It 'leaves a taken-over prototype''s class on the Motorola original after a rollback' {
        $machine = New-Machine
        Set-Default $machine 'VComSbep.dll' (Set-PrototypeLibrary $machine 'VComSbep.dll' (Get-PatchedStandin $Libraries['VComSbep.dll']))
        $machine.FailStep = 9
        $null = Invoke-Run $machine 'Install'
        Get-Default $machine 'VComSbep.dll' | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComSbep.dll')
    }
}

Describe 'Installation, check, repair and uninstall across runs' {
    It 'repairs registrations that a CPS repair set back' {
        $machine = New-Machine
        Install-Machine $machine
        $check = Invoke-Run $machine 'Check'
        $check.ExitCode | Should -Be 0
        (Get-Report $check).Status | Should -Be 'InstalledHealthy'
        foreach ($file in $Files) { Set-Default $machine $file (Get-OriginalLibraryPath $machine $file) }
        $broken = Invoke-Run $machine 'Check'
        $broken.ExitCode | Should -Be 2
        (Get-Report $broken).Status | Should -Be 'RepairNeeded'
        $repair = Invoke-Run $machine 'Install'
        $repair.ExitCode | Should -Be 0
        $repair.Output | Should -Be @('The module has been verified. CPS registration is correct; it was repaired automatically if necessary.')
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OwnCopyLibraryPath $machine $file) }
        (Get-Report (Invoke-Run $machine 'Check')).Status | Should -Be 'InstalledHealthy'
        @(Get-ChildItem -LiteralPath $machine.DataRoot -Directory).Count | Should -Be 1
        @(Get-LogLines $machine).Count | Should -Be 1
    }

    It 'uninstalls to the configuration before, archives the manifest and then finds no manifest' {
        $machine = New-Machine -WithCpsBridge
        Install-Machine $machine
        $manifestText = Get-Content -Raw -LiteralPath $machine.Manifest
        $installed = @(Get-ChildItem -LiteralPath $machine.InstallRoot -Force | ForEach-Object Name | Sort-Object)
        $machine.ProtectedFolders.Clear()
        $run = Invoke-Run $machine 'Uninstall'
        $run.ExitCode | Should -Be 0
        $machine.ProtectedFolders | Should -Contain $machine.DataRoot
        $run.Output | Should -Be @("The previous CPS configuration has been restored. Backups and logs remain in:`r`n" + $machine.DataRoot)
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
        Get-UninstallEntry $machine | Should -BeNullOrEmpty
        Test-Path -LiteralPath $machine.Manifest | Should -BeFalse
        $archives = @(Get-ChildItem -LiteralPath $machine.DataRoot -Filter 'uninstalled-*.json')
        $archives.Count | Should -Be 1
        $archives[0].Name | Should -Match '^uninstalled-\d{8}-\d{6}\.json$'
        Get-Content -Raw -LiteralPath $archives[0].FullName | Should -BeExactly $manifestText
        @(Get-ChildItem -LiteralPath $machine.InstallRoot -Force | ForEach-Object Name | Sort-Object) | Should -Be $installed
        @(Get-LogLines $machine).Count | Should -Be 1
        $again = Invoke-Run $machine 'Uninstall'
        $again.ExitCode | Should -Be 1
        $again.Output | Should -Be @('The installation manifest was not found. No changes were made.')
    }

    It 'reinstalls after an uninstall over the untouched install folder' {
        $machine = New-Machine
        Install-Machine $machine
        $null = Invoke-Run $machine 'Uninstall'
        Wait-NextSecond
        Install-Machine $machine
        @(Get-ChildItem -LiteralPath $machine.DataRoot -Directory -Filter 'backup-*').Count | Should -Be 2
        (Get-Report (Invoke-Run $machine 'Check')).Status | Should -Be 'InstalledHealthy'
    }

    It 'refuses to reinstall after an uninstall when <Case>' -ForEach @(
        @{ Case = 'a file was added'; Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'notes.txt') -Value 'x' } }
        @{ Case = 'a file was changed'; Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'Documentation.html') -Value 'x' } }
        @{ Case = 'a hidden file was added'; Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot '.cache') -Value 'x' } }
        @{ Case = 'a subfolder was added'; Change = { param($m) $null = New-Item -ItemType Directory -Path (Join-Path $m.InstallRoot 'sub') } }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        $null = Invoke-Run $machine 'Uninstall'
        & $Change $machine
        Assert-RefusedWithoutChange $machine 'Install' 'The folder contains modified or unrecognized files. They were not overwritten.'
    }

    It 'checks the install folder against the newest archive only: <Case>' -ForEach @(
        @{ Case = 'a newer archive lists other files'; Message = 'The folder contains modified or unrecognized files. They were not overwritten.'
            Archive = { param($a) $a.ManagedFiles = @(@{ Path = '/nowhere/HARLUNE.dll'; Hash = 'AB' }); $a } }
        @{ Case = 'a newer archive of another product'; Message = 'The previous installation could not be verified.'
            Archive = { param($a) $a.Product = 'Other Bridge'; $a } }
        @{ Case = 'a newer archive without managed files'; Message = 'The previous installation could not be verified.'
            Archive = { param($a) $a.ManagedFiles = @(); $a } }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        $null = Invoke-Run $machine 'Uninstall'
        $archived = @(Get-ChildItem -LiteralPath $machine.DataRoot -Filter 'uninstalled-*.json')[0]
        $newer = & $Archive (Get-Content -Raw -LiteralPath $archived.FullName | ConvertFrom-Json)
        Set-Content -LiteralPath (Join-Path $machine.DataRoot 'uninstalled-29991231-235959.json') -Value (ConvertTo-Json -InputObject $newer -Depth 8)
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @($Message)
    }

    It 'reinstalls after an uninstall whose archived manifest is hidden' {
        $machine = New-Machine
        Install-Machine $machine
        $null = Invoke-Run $machine 'Uninstall'
        $archived = @(Get-ChildItem -LiteralPath $machine.DataRoot -Filter 'uninstalled-*.json')
        $archived.Count | Should -Be 1
        $null = $machine.HiddenPaths.Add($archived[0].FullName)
        Wait-NextSecond
        Install-Machine $machine
    }

    It 'refuses an install folder with files and no archive' {
        $machine = New-Machine
        $null = New-Item -ItemType Directory -Force -Path $machine.InstallRoot
        Set-Content -LiteralPath (Join-Path $machine.InstallRoot 'HARLUNE.dll') -Value 'x'
        $run = Invoke-Run $machine 'Install'
        $run.Output | Should -Be @('The installation folder is not empty and has no manifest. No files were overwritten.')
        Test-Path -LiteralPath $machine.DataRoot | Should -BeFalse
    }

    It 'takes over a verified prototype and gives the class back to the Motorola original' {
        $machine = New-Machine
        Set-Default $machine 'VComESbp.dll' (Set-PrototypeLibrary $machine 'proto\VComESbp.dll' (Get-PatchedStandin $Libraries['VComESbp.dll']))
        Install-Machine $machine
        $record = @((Read-Manifest $machine).Registrations)[0]
        $record.PreviousPath | Should -BeExactly 'C:\MorvaskOps\harlune\proto\VComESbp.dll'
        $record.Path | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComESbp.dll')
        Get-FileSha256 (Join-Path (Read-Manifest $machine).BackupRoot 'VComESbp.dll.previous') | Should -Be (Get-Sha256 $Libraries['VComESbp.dll'])
        $run = Invoke-Run $machine 'Uninstall'
        $run.ExitCode | Should -Be 0
        Get-Default $machine 'VComESbp.dll' | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComESbp.dll')
    }

    It 'leaves the class on the private copy when that was the restore path' {
        $machine = New-Machine
        Set-Default $machine 'VComSbep.dll' (Get-OwnCopyLibraryPath $machine 'VComSbep.dll')
        Install-Machine $machine
        $null = Invoke-Run $machine 'Uninstall'
        Get-Default $machine 'VComSbep.dll' | Should -BeExactly (Get-OwnCopyLibraryPath $machine 'VComSbep.dll')
        Get-Default $machine 'VComESbp.dll' | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComESbp.dll')
    }

    It 'installs without the page and the setup copy when the package lacks them' {
        $bare = New-InstallerPackage -Folder (Join-Path $TestDrive 'bare-package') -Libraries $Libraries -Payload $Bench.Payload -ScriptOnly
        $machine = New-Machine
        $run = Invoke-Run $machine 'Install' -With $bare
        $run.ExitCode | Should -Be 0
        @((Read-Manifest $machine).ManagedFiles.Path | ForEach-Object { Split-Path -Leaf $_ } | Sort-Object) | Should -Be @('HARLUNE.dll', 'install.ps1', 'VComESbp.dll', 'VComSbep.dll')
    }
}

Describe 'Uninstall refusals' {
    It 'refuses when <Case>, before any change' -ForEach @(
        @{ Case = 'another product took a class'; Message = 'Another application has changed the CPS registration. Uninstall aborted to avoid overwriting it.'
            Change = { param($m) Set-Default $m 'VComSbep.dll' 'C:\Program Files (x86)\Other\VComSbep.dll' } }
        @{ Case = 'the CPS bridge was replaced'; Message = 'The library in the CPS folder has been changed. Uninstall aborted.'
            Change = { param($m) Set-Content -LiteralPath (Join-Path $m.CpsFolder 'HARLUNE.dll') -Value 'other build' } }
        @{ Case = 'CPS is running'; Message = 'Close CPS before uninstalling.'
            Change = { param($m) $m.CpsProcesses = @([pscustomobject]@{ Name = 'gp300' }) } }
        @{ Case = 'CPS was removed with its class keys'; Message = "Cannot find path '$(Get-RegistrationKeyPath 'VComESbp.dll')' because it does not exist."
            Change = { param($m) Remove-FakeRegistryKey $m (Get-RegistrationKeyPath 'VComESbp.dll'); Remove-FakeRegistryKey $m (Get-RegistrationKeyPath 'VComSbep.dll') } }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        & $Change $machine
        Assert-RefusedWithoutChange $machine 'Uninstall' $Message
        @(Get-LogLines $machine)[-1] | Should -BeLike ('ERROR * ' + $Message)
    }

    It 'accepts <Case>' -ForEach @(
        @{ Case = 'a class set back to its restore path by a CPS repair'; WithBridge = $false; Change = { param($m) Set-Default $m 'VComESbp.dll' (Get-OriginalLibraryPath $m 'VComESbp.dll') }; Bridge = 'absent' }
        @{ Case = 'a CPS bridge deleted by the user, none before'; WithBridge = $false; Change = { param($m) Remove-Item (Join-Path $m.CpsFolder 'HARLUNE.dll') }; Bridge = 'absent' }
        @{ Case = 'a CPS bridge deleted by the user, one before'; WithBridge = $true; Change = { param($m) Remove-Item (Join-Path $m.CpsFolder 'HARLUNE.dll') }; Bridge = 'old' }
        @{ Case = 'a machine that is not ARM64'; WithBridge = $false; Change = { param($m) $m.Architecture = 'AMD64' }; Bridge = 'absent' }
    ) {
        $machine = New-Machine -WithCpsBridge:$WithBridge
        Install-Machine $machine
        & $Change $machine
        $run = Invoke-Run $machine 'Uninstall'
        $run.ExitCode | Should -Be 0
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        $expected = if ($Bridge -eq 'old') { Get-Sha256 $OldBridge } else { 'absent' }
        Get-CpsBridge $machine | Should -Be $expected
    }
}

Describe 'Interrupted uninstall' {
    It 'can be run again after a registry write failed halfway through the restore' {
        $machine = New-Machine -WithCpsBridge
        Install-Machine $machine
        $machine.WriteDefaultBudget = 1
        $first = Invoke-Run $machine 'Uninstall'
        $first.ExitCode | Should -Be 1
        Get-Default $machine 'VComESbp.dll' | Should -BeExactly (Get-OriginalLibraryPath $machine 'VComESbp.dll')
        Get-Default $machine 'VComSbep.dll' | Should -BeExactly (Get-OwnCopyLibraryPath $machine 'VComSbep.dll')
        Test-Path -LiteralPath $machine.Manifest | Should -BeTrue
        Get-UninstallEntry $machine | Should -Not -BeNullOrEmpty
        $machine.WriteDefaultBudget = -1
        $second = Invoke-Run $machine 'Uninstall'
        $second.ExitCode | Should -Be 0
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
    }
}

Describe 'An installation cut short in its commit stage' {
    It 'is rolled back by the next installation, which then installs afresh' {
        $machine = New-Machine -WithCpsBridge
        $cut = Invoke-CutInstallation $machine
        $check = Invoke-Run $machine 'Check'
        $check.ExitCode | Should -Be 0
        (Get-Report $check).Status | Should -Be 'ReadyToInstall'
        Install-Machine $machine
        Test-Path -LiteralPath (Join-Path $cut 'rolled-back.json') | Should -BeTrue
        @(Get-LogLines $machine)[0] | Should -BeLike ('Rolled back the interrupted installation of ' + $cut + ' at *')
        $manifest = Read-Manifest $machine
        $manifest.BackupRoot | Should -Not -Be $cut
        # The new baseline is the machine before the cut installation, not the half-changed one.
        @($manifest.Registrations).Path | Should -Be @($Files | ForEach-Object { Get-OriginalLibraryPath $machine $_ })
        @($manifest.CpsFiles)[0].Existed | Should -BeTrue
        Get-FileSha256 @($manifest.CpsFiles)[0].Backup | Should -Be (Get-Sha256 $OldBridge)
        $null = Invoke-Run $machine 'Uninstall'
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
    }

    It 'is rolled back by an uninstall, which leaves the machine as before it' {
        $machine = New-Machine -WithCpsBridge
        $cut = Invoke-CutInstallation $machine
        $run = Invoke-Run $machine 'Uninstall'
        $run.ExitCode | Should -Be 0
        $run.Output | Should -Be @($MsgRestored + $machine.DataRoot)
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
        @(Get-ChildItem -LiteralPath $machine.InstallRoot -Force) | Should -BeNullOrEmpty
        Test-Path -LiteralPath (Join-Path $cut 'rolled-back.json') | Should -BeTrue
        Assert-RefusedWithoutChange $machine 'Uninstall' $MsgNoManifest
    }

    It 'is left as it is, and <Mode> refuses, when <Case>' -ForEach @(
        foreach ($case in @(
                @{ Case = 'a file of someone else''s is in the install folder'; Install = 'The installation folder is not empty and has no manifest. No files were overwritten.'
                    Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'notes.txt') -Value 'x' } }
                @{ Case = 'a file of the installation was changed'; Install = 'The installation folder is not empty and has no manifest. No files were overwritten.'
                    Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'Documentation.html') -Value 'x' } }
                @{ Case = 'a private copy was changed'; Install = 'The installation folder is not empty and has no manifest. No files were overwritten.'
                    Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'VComSbep.dll') -Value 'x' } }
                @{ Case = 'a subfolder is in the install folder'; Install = 'The installation folder is not empty and has no manifest. No files were overwritten.'
                    Change = { param($m) $null = New-Item -ItemType Directory -Path (Join-Path $m.InstallRoot 'sub') } }
                @{ Case = 'the CPS bridge is neither the package''s nor the earlier one'; Install = 'The installation folder is not empty and has no manifest. No files were overwritten.'
                    Change = { param($m) Set-Content -LiteralPath (Join-Path $m.CpsFolder 'HARLUNE.dll') -Value 'a third build' } }
                @{ Case = 'a class names neither the private copy nor the recorded value'; Install = 'An unrecognized Motorola library registration was detected. Installation aborted.'
                    Change = { param($m) Set-Default $m 'VComSbep.dll' 'C:\Program Files (x86)\Other\VComSbep.dll' } }
            )) {
            @{ Case = $case.Case; Change = $case.Change; Mode = 'Install'; Message = $case.Install }
            @{ Case = $case.Case; Change = $case.Change; Mode = 'Check'; Message = $case.Install }
            @{ Case = $case.Case; Change = $case.Change; Mode = 'Uninstall'; Message = 'The installation manifest was not found. No changes were made.' }
        }
    ) {
        $machine = New-Machine -WithCpsBridge
        $null = Invoke-CutInstallation $machine
        & $Change $machine
        Assert-RefusedWithoutChange $machine $Mode $Message
    }

    It 'is rolled back also when CPS runs, but not by a run while it does' {
        $machine = New-Machine
        $null = Invoke-CutInstallation $machine
        $machine.CpsProcesses = @([pscustomobject]@{ Name = 'gp300' })
        Assert-RefusedWithoutChange $machine 'Install' 'Close CPS and run the installer again. No changes were made.'
        Assert-RefusedWithoutChange $machine 'Uninstall' 'Close CPS before uninstalling.'
        $machine.CpsProcesses = @()
        Install-Machine $machine
    }
}

Describe 'A move over a file whose last rename fails, after the old file has left its name' {
    It 'leaves the manifest whole beside its place, and the installation healthy' {
        $machine = New-Machine -WithCpsBridge
        Install-Machine $machine
        $machine.FailRenameTo = @($machine.Manifest)
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        $run.Output | Should -Be @("Injected rename failure for '$($machine.Manifest)'.")
        Test-Path -LiteralPath $machine.Manifest | Should -BeFalse
        $machine.FailRenameTo = @()
        $check = Invoke-Run $machine 'Check'
        $check.ExitCode | Should -Be 0
        (Get-Report $check).Status | Should -Be 'InstalledHealthy'
        $repair = Invoke-Run $machine 'Install'
        $repair.ExitCode | Should -Be 0
        @(Get-ChildItem -LiteralPath $machine.DataRoot -Filter 'installation.json*' | ForEach-Object Name) | Should -Be @('installation.json')
        $null = Invoke-Run $machine 'Uninstall'
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
    }

    It 'leaves the CPS folder''s earlier HARLUNE.dll whole beside its place, and the next run puts it back' {
        $machine = New-Machine -WithCpsBridge
        $bridge = Join-Path $machine.CpsFolder 'HARLUNE.dll'
        $machine.FailRenameTo = @($bridge)
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 1
        Test-Path -LiteralPath $bridge | Should -BeFalse
        Get-FileSha256 ($bridge + '.old') | Should -Be (Get-Sha256 $OldBridge)
        $machine.FailRenameTo = @()
        $uninstall = Invoke-Run $machine 'Uninstall'
        $uninstall.ExitCode | Should -Be 0
        Get-CpsBridge $machine | Should -Be (Get-Sha256 $OldBridge)
        @(Get-ChildItem -LiteralPath $machine.CpsFolder -Filter 'HARLUNE.dll*' | ForEach-Object Name) | Should -Be @('HARLUNE.dll')
        foreach ($file in $Files) { Get-Default $machine $file | Should -BeExactly (Get-OriginalLibraryPath $machine $file) }
    }
}

Describe 'Repeat installation' {
    It 'refuses when <Case>, before any change' -ForEach @(
        @{ Case = 'the manifest is of another version'; Message = 'A previous package version was detected. Uninstall it through Windows Settings first.'
            Change = { param($m) $x = Read-Manifest $m; $x.Version = '0.2.9'; Write-Manifest $m $x } }
        @{ Case = 'the manifest is of another version and its records fail the validation'; Message = 'A previous package version was detected. Uninstall it through Windows Settings first.'
            Change = { param($m) $x = Read-Manifest $m; $x.Version = '0.2.9'; @($x.Registrations)[1].Path = 'C:\Users\Public\evil.dll'; Write-Manifest $m $x } }
        @{ Case = 'the installed bridge is missing'; Message = 'A previous package version was detected. Uninstall it through Windows Settings first.'
            Change = { param($m) Remove-Item (Join-Path $m.InstallRoot 'HARLUNE.dll') } }
        @{ Case = 'the installed bridge is missing and the manifest''s records fail the validation'; Message = 'A previous package version was detected. Uninstall it through Windows Settings first.'
            Change = { param($m) $x = Read-Manifest $m; @($x.CpsFiles)[0].Path = Join-Path $m.CpsFolder 'gp300.exe'; Write-Manifest $m $x
                Remove-Item (Join-Path $m.InstallRoot 'HARLUNE.dll') } }
        @{ Case = 'the installed bridge is another build'; Message = 'A previous package version was detected. Uninstall it through Windows Settings first.'
            Change = { param($m) Set-Content -LiteralPath (Join-Path $m.InstallRoot 'HARLUNE.dll') -Value 'older' } }
        @{ Case = 'a private copy was deleted'; Message = 'The existing installation is invalid. Uninstall the previous package first.'
            Change = { param($m) Remove-Item (Get-OwnCopyLibraryPath $m 'VComSbep.dll') } }
        @{ Case = 'a private copy was changed'; Message = 'The existing installation is invalid. Uninstall the previous package first.'
            Change = { param($m) [System.IO.File]::WriteAllBytes((Get-OwnCopyLibraryPath $m 'VComESbp.dll'), $Libraries['VComESbp.dll']) } }
        @{ Case = 'a class names a verified prototype'; Message = 'The existing installation is invalid. Uninstall the previous package first.'
            Change = { param($m) Set-Default $m 'VComESbp.dll' (Set-PrototypeLibrary $m 'VComESbp.dll' (Get-PatchedStandin $Libraries['VComESbp.dll'])) } }
        @{ Case = 'the CPS folder holds another build'; Message = 'A different library is present in the CPS folder. Uninstall the previous package first.'
            Change = { param($m) [System.IO.File]::WriteAllBytes((Join-Path $m.CpsFolder 'HARLUNE.dll'), $OldBridge) } }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        & $Change $machine
        Assert-RefusedWithoutChange $machine 'Install' $Message
    }

    It 'still checks a machine with a deleted private copy as healthy' {
        $machine = New-Machine
        Install-Machine $machine
        Remove-Item (Get-OwnCopyLibraryPath $machine 'VComSbep.dll')
        $run = Invoke-Run $machine 'Check'
        $run.ExitCode | Should -Be 0
        (Get-Report $run).Status | Should -Be 'InstalledHealthy'
    }

    It 'refreshes a changed page, keeps the first installation''s records and lists new files' {
        $machine = New-Machine
        Install-Machine $machine
        $first = Read-Manifest $machine
        Set-Content -LiteralPath (Join-Path $machine.InstallRoot 'Documentation.html') -Value 'edited'
        Set-Content -LiteralPath (Join-Path $machine.InstallRoot 'Setup.exe') -Value 'edited'
        Set-Content -LiteralPath (Join-Path $machine.InstallRoot 'notes.txt') -Value 'mine'
        $entryBefore = ConvertTo-Json (Get-UninstallEntry $machine)
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 0
        $page = Join-Path $machine.InstallRoot 'Documentation.html'
        Get-FileSha256 $page | Should -Be (Get-FileSha256 (Join-Path $Package.Folder 'Documentation.html'))
        Get-FileSha256 (Join-Path $machine.InstallRoot 'Setup.exe') | Should -Be (Get-FileSha256 (Join-Path $Package.Folder 'setup.exe'))
        @(Get-ChildItem -LiteralPath $machine.InstallRoot | Where-Object { $_.Name -eq 'setup.exe' }).Count | Should -Be 1
        $second = Read-Manifest $machine
        foreach ($field in @('Product', 'Version', 'Brand', 'Installed', 'BridgeHash', 'BackupRoot')) { $second.$field | Should -BeExactly $first.$field }
        ConvertTo-Json -InputObject $second.Registrations -Depth 4 | Should -BeExactly (ConvertTo-Json -InputObject $first.Registrations -Depth 4)
        ConvertTo-Json -InputObject @($second.CpsFiles) -Depth 4 | Should -BeExactly (ConvertTo-Json -InputObject @($first.CpsFiles) -Depth 4)
        ($second.ManagedFiles | Where-Object { $_.Path -eq $page }).Hash | Should -Be (Get-FileSha256 $page)
        $second.ManagedFiles.Path | Should -Contain (Join-Path $machine.InstallRoot 'notes.txt')
        [System.IO.File]::ReadAllBytes($machine.Manifest)[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
        ConvertTo-Json (Get-UninstallEntry $machine) | Should -BeExactly $entryBefore
        @(Get-LogLines $machine).Count | Should -Be 1
        $machine.ProtectedFolders | Should -Contain $machine.DataRoot
    }

    It 'puts the bridge back into a CPS folder that lost it, and nothing else' {
        $machine = New-Machine
        Install-Machine $machine
        $cpsBridge = Join-Path $machine.CpsFolder 'HARLUNE.dll'
        Remove-Item $cpsBridge
        (Get-Report (Invoke-Run $machine 'Check')).Status | Should -Be 'RepairNeeded'
        $cpsFiles = ConvertTo-Json -InputObject @((Read-Manifest $machine).CpsFiles) -Depth 4
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 0
        Get-FileSha256 $cpsBridge | Should -Be $Package.PayloadHash
        ConvertTo-Json -InputObject @((Read-Manifest $machine).CpsFiles) -Depth 4 | Should -BeExactly $cpsFiles
        (Get-Report (Invoke-Run $machine 'Check')).Status | Should -Be 'InstalledHealthy'
        $null = Invoke-Run $machine 'Uninstall'
        Test-Path -LiteralPath $cpsBridge | Should -BeFalse
    }
}

Describe 'Check report' {
    It 'lists the present port devices' -ForEach @(
        @{ Ports = @(); Expected = '[]' }
        @{ Ports = @([pscustomobject]@{ FriendlyName = 'USB Serial Port (COM7)'; Status = 'OK'; InstanceId = 'x' }); Expected = '[{"FriendlyName":"USB Serial Port (COM7)","Status":"OK"}]' }
    ) {
        $machine = New-Machine
        $machine.Ports = $Ports
        $run = Invoke-Run $machine 'Check'
        $run.ExitCode | Should -Be 0
        $report = Get-Report $run
        ConvertTo-Json -InputObject @($report.Ports) -Compress | Should -BeExactly $Expected
        $report.Architecture | Should -Be 'ARM64'
        $report.OriginalLibraries | Should -Be 'Verified'
        $report.Mutations | Should -BeFalse
        $report.PayloadHash | Should -Be $Package.PayloadHash
        $report.Version | Should -Be '0.3.0'
    }

    It 'needs a repair when an installed class names a verified prototype' {
        $machine = New-Machine
        Install-Machine $machine
        Set-Default $machine 'VComSbep.dll' (Set-PrototypeLibrary $machine 'VComSbep.dll' (Get-PatchedStandin $Libraries['VComSbep.dll']))
        $run = Invoke-Run $machine 'Check'
        $run.ExitCode | Should -Be 2
        (Get-Report $run).Status | Should -Be 'RepairNeeded'
    }
}

Describe 'Planted installation manifests' {
    BeforeAll {
        $Attacks = @{
            'a foreign registration key' = { param($m, $x)
                $key = (Get-RegistrationKeyPath 'VComESbp.dll') -replace '\{[^}]+\}', '{00000000-0000-0000-0000-000000000001}'
                Set-FakeDefault $m $key (Get-OwnCopyLibraryPath $m 'VComESbp.dll')
                @($x.Registrations)[0].Key = $key }
            'a registration file of the other library' = { param($m, $x) @($x.Registrations)[0].File = 'VComSbep.dll' }
            'a foreign restore path' = { param($m, $x) @($x.Registrations)[1].Path = 'C:\Users\Public\evil.dll' }
            'a single registration' = { param($m, $x) $x.Registrations = @(@($x.Registrations)[0]) }
            'a CPS file outside the CPS folders' = { param($m, $x)
                $target = Join-Path (Join-Path $m.Windir 'SysWOW64') 'HARLUNE.dll'
                [System.IO.File]::WriteAllBytes($target, $Bench.Payload)
                @($x.CpsFiles)[0].Path = $target }
            'a CPS file climbing out of the CPS parent' = { param($m, $x) @($x.CpsFiles)[0].Path = Join-Path (Join-Path $m.CpsParent '..') 'HARLUNE.dll' }
            'a CPS file of another name' = { param($m, $x) @($x.CpsFiles)[0].Path = Join-Path $m.CpsFolder 'gp300.exe' }
            'a backup outside the data folder' = { param($m, $x)
                $evil = Join-Path $m.Root 'evil.dll'
                Set-Content -LiteralPath $evil -Value 'evil'
                @($x.CpsFiles)[0].Existed = $true
                @($x.CpsFiles)[0].Backup = $evil }
            'a backup in a folder that is no backup folder' = { param($m, $x)
                @($x.CpsFiles)[0].Existed = $true
                @($x.CpsFiles)[0].Backup = Join-Path (Join-Path $m.DataRoot 'elsewhere') 'cps-0-HARLUNE.dll' }
        }
    }

    It 'refuses to <Mode> with <Attack>, before any change' -ForEach @(
        foreach ($attack in @('a foreign registration key', 'a registration file of the other library', 'a foreign restore path', 'a single registration',
                'a CPS file outside the CPS folders', 'a CPS file climbing out of the CPS parent', 'a CPS file of another name',
                'a backup outside the data folder', 'a backup in a folder that is no backup folder')) {
            @{ Attack = $attack; Mode = 'Uninstall' }
        }
        @{ Attack = 'a foreign restore path'; Mode = 'Install' }
        @{ Attack = 'a CPS file outside the CPS folders'; Mode = 'Install' }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        $manifest = Read-Manifest $machine
        & $Attacks[$Attack] $machine $manifest
        Write-Manifest $machine $manifest
        Assert-RefusedWithoutChange $machine $Mode $MsgManifestInvalid
    }

    It 'leaves a cut installation as it is, and <Mode> refuses, with a baseline record of <Attack>' -ForEach @(
        foreach ($attack in @('a foreign registration key', 'a registration file of the other library', 'a foreign restore path', 'a single registration',
                'a CPS file outside the CPS folders', 'a CPS file climbing out of the CPS parent', 'a CPS file of another name',
                'a backup outside the data folder', 'a backup in a folder that is no backup folder')) {
            @{ Attack = $attack; Mode = 'Uninstall'; Message = 'The installation manifest was not found. No changes were made.' }
        }
        @{ Attack = 'a foreign restore path'; Mode = 'Install'; Message = 'The installation folder is not empty and has no manifest. No files were overwritten.' }
        @{ Attack = 'a backup outside the data folder'; Mode = 'Install'; Message = 'The installation folder is not empty and has no manifest. No files were overwritten.' }
    ) {
        $machine = New-Machine
        $backup = Invoke-CutInstallation $machine
        $baseline = Join-Path $backup 'before.json'
        $record = Get-Content -Raw -LiteralPath $baseline | ConvertFrom-Json -DateKind String
        & $Attacks[$Attack] $machine $record
        [System.IO.File]::WriteAllText($baseline, (ConvertTo-Json -InputObject $record -Depth 8))
        Assert-RefusedWithoutChange $machine $Mode $Message
    }
}

Describe 'The uninstall entry on a repeat installation' {
    # The states that a run cut short, or another program, leaves the entry in;
    # the decision whether it is whole lies in the script, not in the fakes.
    It 'writes the entry whole again when <Case>' -ForEach @(
        @{ Case = 'its key is missing'; Change = { param($m, $key) Remove-FakeRegistryKey $m $key } }
        @{ Case = 'its key holds no values'; Change = { param($m, $key) New-FakeRegistryKey $m $key } }
        @{ Case = 'a value is missing'; Change = { param($m, $key) Remove-FakeRegistryValue $m $key 'Publisher' } }
        @{ Case = 'a value differs'; Change = { param($m, $key) Set-FakeRegistryValue $m $key 'DisplayVersion' '0.2.9' } }
        @{ Case = 'a number is written as other text'; Change = { param($m, $key) Set-FakeRegistryValue $m $key 'NoModify' '01' 'String' } }
    ) {
        $machine = New-Machine
        Install-Machine $machine
        $whole = Get-UninstallEntry $machine
        $kinds = @(Get-FakeRegistryEntries $machine $UninstallKey | ForEach-Object { $_.Name + ' ' + $_.Kind })
        & $Change $machine $UninstallKey
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 0
        $entry = Get-UninstallEntry $machine
        $entry.Keys.Count | Should -Be $whole.Keys.Count
        foreach ($name in $whole.Keys) { $entry[$name] | Should -BeExactly $whole[$name] -Because $name }
        @(Get-FakeRegistryEntries $machine $UninstallKey | ForEach-Object { $_.Name + ' ' + $_.Kind }) | Should -Be $kinds
        @($machine.Changes | Where-Object { $_.Kind -eq 'registry key' }).Count | Should -Be 1
    }

    It 'leaves a whole entry as it is' {
        $machine = New-Machine
        Install-Machine $machine
        $run = Invoke-Run $machine 'Install'
        $run.ExitCode | Should -Be 0
        @($machine.Changes | Where-Object { $_.Target -like ($UninstallKey + '*') }) | Should -BeNullOrEmpty
    }
}
