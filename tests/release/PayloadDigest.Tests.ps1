# The real installer script, as the setup programs write it out, against a fake
# machine: the one from a setup built with a wrong digest constant refuses its
# payload; the one from the release accepts it and goes on to the library check.
# HARLUNE_WRONG_PACKAGE and HARLUNE_RELEASE_PACKAGE name the folders that hold the
# four files each setup program wrote (test_payload_digest.py extracts them).
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot '../installer/FakeMachine.psm1')
    $PayloadRefused = 'A valid HARLUNE.dll is missing. The package is incomplete or has been modified.'

    function New-Machine {
        $machine = New-FakeMachine -Root (Join-Path $TestDrive ([guid]::NewGuid().ToString()))
        $libraries = @{ 'VComESbp.dll' = (New-StandinLibrary -Seed 1); 'VComSbep.dll' = (New-StandinLibrary -Seed 2) }
        Initialize-StandardMachine $machine $libraries
        return $machine
    }

    function Invoke-Package([string]$Folder, [string]$Mode) {
        $machine = New-Machine
        $run = Invoke-InstallerScript -Script (Join-Path $Folder 'install.ps1') -Machine $machine -Mode $Mode -Quiet
        return @{ Run = $run; Machine = $machine }
    }
}

Describe 'Payload digest bound by the build' {
    It 'a wrong digest constant makes the script refuse the payload in <Mode> mode' -ForEach @(
        @{ Mode = 'Install' }, @{ Mode = 'Check' }
    ) {
        $result = Invoke-Package $env:HARLUNE_WRONG_PACKAGE $Mode
        $result.Run.ExitCode | Should -Be 1
        $result.Run.Output | Should -Be @($PayloadRefused)
        Test-Path $result.Machine.DataRoot | Should -BeFalse
    }

    It 'the release script accepts the payload it was built with in <Mode> mode' -ForEach @(
        @{ Mode = 'Install' }, @{ Mode = 'Check' }
    ) {
        $result = Invoke-Package $env:HARLUNE_RELEASE_PACKAGE $Mode
        $result.Run.Output | Should -Not -Contain $PayloadRefused
    }
}
