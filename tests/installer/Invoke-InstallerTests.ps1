# Runs one Pester file of the installer suite; exits non-zero when a test fails.
param([Parameter(Mandatory = $true)][string]$Path)
$ErrorActionPreference = 'Stop'

# PowerShell on Linux holds its root drive "/" for one mounted on demand, and
# before each use of a path on it asks the system whether that drive is still
# there, reading /proc/self/mountinfo: a dozen times for each Test-Path, a
# third of an installer run on a fake machine. The root of the file system
# cannot go away, so the suites' process takes it for a drive of its own.
$autoMounted = [System.Management.Automation.PSDriveInfo].GetProperty('IsAutoMounted', [System.Reflection.BindingFlags]'Instance, NonPublic')
if ($null -eq $autoMounted) { throw "PowerShell $($PSVersionTable.PSVersion) no longer marks a drive mounted on demand; see Invoke-InstallerTests.ps1." }
$autoMounted.SetValue((Get-PSDrive -Name '/'), $false)

Import-Module '/opt/harlune-tools/nuget/pester/5.7.1/tools/Pester.psd1' -MinimumVersion 5.7.1
$configuration = New-PesterConfiguration
$configuration.Run.Path = $Path
$configuration.Run.Exit = $true
$configuration.Output.Verbosity = 'Detailed'
$configuration.Output.RenderMode = 'Plaintext'
Invoke-Pester -Configuration $configuration
