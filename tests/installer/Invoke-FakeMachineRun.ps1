# Runs a stamped installer script once against a fake machine, for callers that
# are not Pester suites (Python tests, a shell):
#
#   pwsh -NoProfile -File tests/installer/Invoke-FakeMachineRun.ps1 -Script <dir>/install.ps1 \
#        -Root <empty or earlier machine folder> [-Mode Check] [-Quiet] [-Architecture AMD64] [-NotAdministrator]
#
# A new Root gets a standard machine: CPS R03.11.16_EN with gp300.exe, stand-in
# Motorola libraries in Windows\SysWOW64 and both class registrations naming them.
# Those stand-ins match no real library digest, so a run of a build-stamped script
# that gets past the payload test stops at "Unsupported version of VComESbp.dll...".
# The registry lives in <Root>/registry.json between runs. Prints one JSON object
# {ExitCode, Output, MessageBoxes} and ends with the script's exit code (3 when the
# script could not be started at all, e.g. a refused -Mode).
param(
    [Parameter(Mandatory = $true)][string]$Script,
    [Parameter(Mandatory = $true)][string]$Root,
    [string]$Mode,
    [switch]$Quiet,
    [string]$Architecture = 'ARM64',
    [switch]$NotAdministrator
)
$ErrorActionPreference = 'Stop'
Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')

$registryFile = Join-Path $Root 'registry.json'
$fresh = -not (Test-Path -LiteralPath $registryFile)
$machine = New-FakeMachine $Root
if ($fresh) {
    Initialize-StandardMachine $machine @{ 'VComESbp.dll' = (New-StandinLibrary -Seed 1); 'VComSbep.dll' = (New-StandinLibrary -Seed 2) }
} else {
    Import-FakeRegistry $machine ([System.IO.File]::ReadAllText($registryFile))
}
$machine.Architecture = $Architecture
$machine.IsAdministrator = -not $NotAdministrator

$run = Invoke-InstallerScript -Script (Resolve-Path -LiteralPath $Script).Path -Machine $machine -Mode $Mode -Quiet:$Quiet
[System.IO.File]::WriteAllText($registryFile, (Export-FakeRegistry $machine))
$code = $run.ExitCode
if ($null -eq $code) { $code = 3 }
ConvertTo-Json -Depth 4 -InputObject ([ordered]@{
        ExitCode = $code
        Output = @($run.Output | ForEach-Object { [string]$_ })
        MessageBoxes = @($machine.MessageBoxes)
    })
exit $code
