# The seam between install.ps1 and the machine: what the fake machine
# (FakeMachine.psm1) replaces, one fake for each row, read by the fake machine
# and its guard, by the guard that keeps every change of the script inside these
# seams (Cuts.Tests.ps1), by the guard on the Platform section (Script.Tests.ps1)
# and by the contract that holds each fake against the real platform
# (Contract.ps1, Contract.Tests.ps1).
#
# Functions: the script's own, each one platform operation without a decision;
# all of the Platform section, plus the two file writers of the Files section.
# Commands: PowerShell commands the script calls directly. Changes: the seam
# changes the machine, so the harness counts it and a cut can land before it.
@{
    Functions = @(
        @{ Name = 'Test-Administrator'; Changes = $false }
        @{ Name = 'Get-MachineArchitecture'; Changes = $false }
        @{ Name = 'Get-CpsProcess'; Changes = $false }
        @{ Name = 'Read-PortDevices'; Changes = $false }
        @{ Name = 'Show-MessageBox'; Changes = $false }
        @{ Name = 'Read-Default'; Changes = $false }
        @{ Name = 'Write-Default'; Changes = $true }
        @{ Name = 'Test-RegistryKey'; Changes = $false }
        @{ Name = 'Read-RegistryValues'; Changes = $false }
        @{ Name = 'New-RegistryKey'; Changes = $true }
        @{ Name = 'Write-RegistryValue'; Changes = $true }
        @{ Name = 'Remove-RegistryKey'; Changes = $true }
        @{ Name = 'Move-File'; Changes = $true }
        @{ Name = 'Protect-DataFolder'; Changes = $true }
        @{ Name = 'New-Folder'; Changes = $true }
        @{ Name = 'Write-FileBytes'; Changes = $true }
    )
    Commands = @(
        @{ Name = 'Copy-Item'; Changes = $true }
        @{ Name = 'Move-Item'; Changes = $true }
        @{ Name = 'Remove-Item'; Changes = $true }
        @{ Name = 'New-Item'; Changes = $true }
        @{ Name = 'Add-Content'; Changes = $true }
        @{ Name = 'Get-ChildItem'; Changes = $false }
        @{ Name = 'Get-Date'; Changes = $false }
    )
    # Not a platform operation: a step of the commit stage, which the fake
    # machine makes fail on demand ($machine.FailStep).
    Hooks = @('Invoke-CommitStep')
}
