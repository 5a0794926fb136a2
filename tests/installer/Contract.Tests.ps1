# The contract (Contract.ps1) on the fake machine: each row's seam, replaced by
# its fake (FakeMachine.psm1), must give what the real platform gives in the
# same state. The same rows run on the system prefix (test_contract_prefix.py);
# the results of this run are written as JSON beside the test's output when
# HARLUNE_CONTRACT_RESULTS names a file, to compare with that run's. Beside
# it, the fake machine's own tools: the guard of its seams, its snapshots.

BeforeDiscovery {
    . (Join-Path $PSScriptRoot 'Contract.ps1')
    $Rows = @($ContractRows | ForEach-Object { @{ Name = (Get-ContractRowName $_); Row = $_ } })
    $Seams = @((Import-PowerShellDataFile (Join-Path $PSScriptRoot 'Seams.psd1')).GetEnumerator() |
            ForEach-Object { $_.Value } | ForEach-Object { if ($_ -is [string]) { $_ } else { $_.Name } } | ForEach-Object { @{ Seam = $_ } })
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')
    . (Join-Path $PSScriptRoot 'Contract.ps1')
    $machine = New-FakeMachine (Join-Path $TestDrive 'machine')
    $machine.Clock = [datetime]::new(2026, 3, 1, 9, 0, 0, [DateTimeKind]::Local)
    # The system prefix's PowerShell has no PnP commands; Windows 11 has them.
    $machine.PortCommands = $false
    $Results = @{}
    foreach ($result in (Invoke-ContractOnFakeMachine $machine (Join-Path $TestDrive 'contract'))) { $Results[$result.Name] = $result }
    if ($env:HARLUNE_CONTRACT_RESULTS) {
        $ordered = @($ContractRows | ForEach-Object { $Results[(Get-ContractRowName $_)] })
        [System.IO.File]::WriteAllText($env:HARLUNE_CONTRACT_RESULTS, (ConvertTo-Json -InputObject $ordered -Depth 4))
    }
}

Describe 'The fake machine keeps the contract' {
    It '<Name>' -ForEach $Rows {
        $problems = Compare-ContractResult $Row $Results[$Name]
        if ($problems.Count -gt 0) { throw ($problems -join "`n") }
    }
}

Describe 'The contract table' {
    It 'has a row for the seam <Seam>' -ForEach $Seams {
        @($ContractRows | Where-Object { $_.Seam -eq $Seam }).Count | Should -BeGreaterThan 0
    }

    It 'names each row once and gives each an expected result' {
        $names = @($ContractRows | ForEach-Object { Get-ContractRowName $_ })
        @($names | Group-Object | Where-Object { $_.Count -gt 1 } | ForEach-Object Name) | Should -BeNullOrEmpty
        @($ContractRows | Where-Object { $null -eq $_.Expect } | ForEach-Object { Get-ContractRowName $_ }) | Should -BeNullOrEmpty
    }
}

Describe 'The fake machine''s seams' {
    It 'have a fake each, and every fake a seam' {
        Get-FakeGaps | Should -BeNullOrEmpty
    }

    It 'have a guard that names a seam without a fake and a fake of no seam' {
        $script = Join-Path $TestDrive 'platform.ps1'
        Set-Content -LiteralPath $script -Value "# ---- Platform`nfunction Get-Elsewhere { 1 }`n# ---- Files`n"
        $gaps = Get-FakeGaps @{ Functions = @(@{ Name = 'Read-Nothing'; Changes = $false }); Commands = @(); Hooks = @() } $script
        $gaps | Should -Contain 'the seam Get-Elsewhere has no fake FakeGetElsewhere'
        $gaps | Should -Contain 'the seam Read-Nothing has no fake FakeReadNothing'
        $gaps | Should -Contain 'the fake FakeTestAdministrator stands for no seam'
    }
}

Describe 'The fake machine''s snapshots' {
    It 'give back the whole tree, the registry and the clock, whatever came after the save' {
        $machine = New-FakeMachine (Join-Path $TestDrive 'snapshot-machine')
        $machine.Clock = [datetime]::new(2026, 3, 1, 9, 0, 0, [DateTimeKind]::Local)
        $kept = Join-Path $machine.ProgramData 'kept.txt'
        $nested = Join-Path $machine.Windir 'SysWOW64/nested.dll'
        [System.IO.File]::WriteAllText($kept, 'as saved')
        [System.IO.File]::WriteAllText($nested, 'nested, as saved')
        [System.IO.File]::SetLastWriteTimeUtc($kept, [datetime]::new(2020, 1, 2, 3, 4, 5, [DateTimeKind]::Utc))
        $null = New-Item -ItemType Directory -Path (Join-Path $machine.CDrive 'empty')
        Set-FakeDefault $machine 'HKLM:\SOFTWARE\Classes\CLSID\{1}\InprocServer32' 'C:\saved.dll'
        $table = Get-FakeFileTable $machine.Root
        $table[$kept] | Should -Be (Get-Sha256 ([System.Text.Encoding]::UTF8.GetBytes('as saved')))
        $table[$nested] | Should -Not -BeNullOrEmpty
        $table[(Join-Path $machine.CDrive 'empty') + '/'] | Should -Be 'folder'
        $state = Get-FakeMachineState $machine
        $snapshot = Save-FakeMachine $machine (Join-Path $TestDrive 'snapshot')

        [System.IO.File]::WriteAllText($kept, 'changed')
        Remove-Item -LiteralPath $nested
        Remove-Item -LiteralPath (Join-Path $machine.CDrive 'empty')
        $null = New-Item -ItemType Directory -Path (Join-Path $machine.ProgramData 'later')
        [System.IO.File]::WriteAllText((Join-Path $machine.ProgramData 'later/new.txt'), 'came after')
        Set-FakeDefault $machine 'HKLM:\SOFTWARE\Classes\CLSID\{1}\InprocServer32' 'C:\later.dll'
        $machine.Clock = $machine.Clock.AddHours(1)

        Restore-FakeMachine $machine $snapshot
        Get-FakeMachineState $machine | Should -BeExactly $state
        [System.IO.File]::GetLastWriteTimeUtc($kept) | Should -Be ([datetime]::new(2020, 1, 2, 3, 4, 5, [DateTimeKind]::Utc))
        $machine.Clock | Should -Be ([datetime]::new(2026, 3, 1, 9, 0, 0, [DateTimeKind]::Local))
        (Get-FakeFileTable (Join-Path $machine.Root 'nowhere')).Count | Should -Be 0
    }
}
