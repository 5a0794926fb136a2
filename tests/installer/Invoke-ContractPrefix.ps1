# Runs the contract's rows (Contract.ps1) on a real machine: the installer
# script's own seams, on the registry and the files of the Windows this runs on
# (the system prefix, started by test_contract_prefix.py). Writes one JSON list,
# a result per row with what differs from the row's expected result, to Output;
# exits with 1 when any row differs.
#
#   powershell.exe -NoProfile -File Invoke-ContractPrefix.ps1 -Script <install.ps1> -Root <empty folder> -Output <file> [-OnWindows]
param(
    [Parameter(Mandatory = $true)][string]$Script,
    [Parameter(Mandatory = $true)][string]$Root,
    [Parameter(Mandatory = $true)][string]$Output,
    # On a real Windows (the kit's check): compare with each row's Expect
    # result, also where the row gives wine's own.
    [switch]$OnWindows
)
$ErrorActionPreference = 'Stop'

# The script's functions and constants, without running it.
$tokens = $null; $errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($Script, [ref]$tokens, [ref]$errors)
$parts = foreach ($statement in $ast.EndBlock.Statements) {
    if ($statement -is [System.Management.Automation.Language.FunctionDefinitionAst] -or
        $statement -is [System.Management.Automation.Language.AssignmentStatementAst]) { $statement.Extent.Text }
}
. ([scriptblock]::Create(($parts -join "`n")))
. (Join-Path $PSScriptRoot 'Contract.ps1')

$ContractHandles = New-Object System.Collections.ArrayList
$ContractProcesses = New-Object System.Collections.ArrayList

function Get-ContractBaseKey([string]$View) {
    return [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]$View)
}

function Get-ContractSubKeyName([string]$Key) { return $Key.Substring('HKLM:\'.Length) }

$RealMachine = @{
    Reset = {
        & $RealMachine.Release
        $base = Get-ContractBaseKey 'Registry64'
        foreach ($key in $ContractKeyRoots) { $base.DeleteSubKeyTree((Get-ContractSubKeyName $key), $false) }
        if ([System.IO.Directory]::Exists($Root)) {
            foreach ($path in [System.IO.Directory]::GetFileSystemEntries($Root, '*', [System.IO.SearchOption]::AllDirectories)) {
                if ([System.IO.File]::Exists($path)) { [System.IO.File]::SetAttributes($path, [System.IO.FileAttributes]::Normal) }
                else { [System.IO.File]::SetAttributes($path, [System.IO.FileAttributes]::Directory) }
            }
            [System.IO.Directory]::Delete($Root, $true)
        }
        $null = [System.IO.Directory]::CreateDirectory($Root)
        return $Root
    }
    Arrange = {
        param($Arrangement, [string]$Folder)
        $base = Get-ContractBaseKey 'Registry64'
        $registry = $Arrangement['Registry']
        if ($null -ne $registry) {
            foreach ($key in $registry.Keys) {
                $handle = $base.CreateSubKey((Get-ContractSubKeyName $key))
                foreach ($name in $registry[$key].Keys) {
                    $value = $registry[$key][$name]
                    $kind = [Microsoft.Win32.RegistryValueKind]::String
                    if ($value -is [int]) { $kind = [Microsoft.Win32.RegistryValueKind]::DWord }
                    $handle.SetValue($name, $value, $kind)
                }
                $handle.Dispose()
            }
        }
        New-ContractLayout $Arrangement $Folder
        foreach ($attribute in @('ReadOnly', 'Hidden')) {
            foreach ($name in @($Arrangement[$attribute])) {
                if (-not $name) { continue }
                $path = Join-Path $Folder $name
                [System.IO.File]::SetAttributes($path, [System.IO.File]::GetAttributes($path) -bor [System.IO.FileAttributes]$attribute)
            }
        }
        # A program of that name: a copy of cmd.exe beside the root folder, kept
        # waiting by a ping until it is ended.
        foreach ($name in @($Arrangement['Processes'])) {
            if (-not $name) { continue }
            $program = Join-Path (Split-Path -Parent $Folder) ($name + '.exe')
            [System.IO.File]::Copy((Join-Path ([Environment]::SystemDirectory) 'cmd.exe'), $program, $true)
            $process = Start-Process -FilePath $program -ArgumentList '/c', 'ping -n 120 127.0.0.1 >nul' -WindowStyle Hidden -PassThru
            $null = $ContractProcesses.Add($process)
            $waited = 0
            while (@(Get-Process -Name $name -ErrorAction SilentlyContinue).Count -eq 0 -and $waited -lt 100) { Start-Sleep -Milliseconds 100; $waited++ }
        }
        $held = $Arrangement['Held']
        if ($null -ne $held) {
            foreach ($name in $held.Keys) {
                $stream = [System.IO.File]::Open((Join-Path $Folder $name), [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]$held[$name])
                $null = $ContractHandles.Add($stream)
            }
        }
    }
    Release = {
        foreach ($stream in $ContractHandles) { $stream.Dispose() }
        $ContractHandles.Clear()
        foreach ($process in $ContractProcesses) {
            Stop-Process -Id $process.Id -Force -ErrorAction SilentlyContinue
            $null = $process.WaitForExit(10000)
        }
        $ContractProcesses.Clear()
    }
    Files = {
        param([string]$Folder)
        Get-ContractFiles $Folder { param($Path) ([System.IO.File]::GetAttributes($Path) -band [System.IO.FileAttributes]::ReadOnly) -ne 0 }
    }
    Registry = {
        param([string]$Key)
        $view = 'Registry64'
        $name = $Key
        if ($Key.StartsWith('32:')) { $view = 'Registry32'; $name = $Key.Substring(3) }
        $handle = (Get-ContractBaseKey $view).OpenSubKey((Get-ContractSubKeyName $name))
        if ($null -eq $handle) { return ('no key ' + (Format-ContractText $Key '')) }
        try {
            $values = foreach ($value in @($handle.GetValueNames() | Sort-Object)) {
                Format-ContractRegistryValue $value ([string]$handle.GetValueKind($value)) $handle.GetValue($value, $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
            }
            if (@($values).Count -eq 0) { $values = @('no values') }
            return ('key ' + (Format-ContractText $Key '') + ': ' + (@($values) -join ', '))
        } finally {
            $handle.Dispose()
        }
    }
}

$results = Invoke-ContractRows $RealMachine $ContractRows
$failed = 0
for ($i = 0; $i -lt $results.Count; $i++) {
    $problems = Compare-ContractResult $ContractRows[$i] $results[$i] -OnWine:(-not $OnWindows)
    $results[$i]['Problems'] = @($problems)
    if ($problems.Count -gt 0) { $failed++ }
}
$json = ConvertTo-Json -InputObject @($results) -Depth 4
[System.IO.File]::WriteAllText($Output, $json, (New-Object System.Text.UTF8Encoding $false))
Write-Output ('contract rows run: ' + $results.Count + ', not as expected: ' + $failed)
if ($failed -gt 0) { exit 1 }
exit 0
