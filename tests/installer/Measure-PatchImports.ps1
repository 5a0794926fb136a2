# Prints how long Patch-Imports of the installer script takes on a 1 MiB library
# holding the import name once near its end. Reports only; asserts no time.
$ErrorActionPreference = 'Stop'
Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')
$folder = Join-Path ([System.IO.Path]::GetTempPath()) ('installer-benchmark-' + [guid]::NewGuid().ToString('N'))
try {
    $library = New-StandinLibrary -Seed 7 -Size 1048576 -Offsets @(1000000)
    $package = New-InstallerPackage -Folder $folder -Libraries @{ 'VComESbp.dll' = $library; 'VComSbep.dll' = $library } -Payload ([byte[]](1, 2, 3)) -ScriptOnly
    foreach ($name in @('ProgramFiles(x86)', 'ProgramData', 'windir')) { [Environment]::SetEnvironmentVariable($name, $folder) }
    . (Get-InstallerDefinitions $package.Script)
    $times = foreach ($round in 1..5) {
        $bytes = [byte[]]$library.Clone()
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        $null = Patch-Imports $bytes
        $watch.Stop()
        $watch.Elapsed.TotalMilliseconds
    }
    $sorted = @($times | Sort-Object)
    'Patch-Imports on 1 MiB: first {0:N1} ms, median {1:N1} ms, best {2:N1} ms (5 rounds, pwsh {3})' -f $times[0], $sorted[2], $sorted[0], $PSVersionTable.PSVersion
} finally {
    Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue
}
