# Runs one Pester file of the installer suite; exits non-zero when a test fails.
param([Parameter(Mandatory = $true)][string]$Path)
$ErrorActionPreference = 'Stop'
Import-Module '/opt/harlune-tools/nuget/pester/5.7.1/tools/Pester.psd1' -MinimumVersion 5.7.1
$configuration = New-PesterConfiguration
$configuration.Run.Path = $Path
$configuration.Run.Exit = $true
$configuration.Output.Verbosity = 'Detailed'
$configuration.Output.RenderMode = 'Plaintext'
Invoke-Pester -Configuration $configuration
