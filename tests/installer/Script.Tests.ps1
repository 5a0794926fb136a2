# The installer script file itself: its bytes, and that Windows PowerShell 5.1,
# which runs it in production, can run all of it.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'FakeMachine.psm1')
    $Template = Join-Path $SourceRoot 'installer/install.ps1'
    $library = New-StandinLibrary -Seed 3
    $Stamped = (New-InstallerPackage -Folder (Join-Path $TestDrive 'package') -Libraries @{ 'VComESbp.dll' = $library; 'VComSbep.dll' = $library } -Payload ([byte[]](9, 9, 9)) -ScriptOnly).Script

    # Syntax and parameters that PowerShell 7 has and Windows PowerShell 5.1 lacks.
    $SevenOnlyTokens = @('QuestionQuestion', 'QuestionQuestionEquals', 'QuestionDot', 'QuestionLBracket', 'AndAnd', 'OrOr', 'Clean')
    $SevenOnlyParameters = @{
        'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
        'ConvertTo-Json'   = @('AsArray', 'EnumsAsStrings', 'EscapeHandling')
        'Get-Content'      = @('AsByteStream')
        'Set-Content'      = @('AsByteStream')
        'Add-Content'      = @('AsByteStream')
        'Join-Path'        = @('AdditionalChildPath')
        'Split-Path'       = @('Extension', 'LeafBase')
        'ForEach-Object'   = @('Parallel', 'ThrottleLimit')
        'Get-ChildItem'    = @('FollowSymlink')
        'Remove-Item'      = @('Stream')
        'Test-Path'        = @('IsValid')
    }
    $SevenOnlyCommands = @('Test-Json', 'Get-Error', 'ConvertTo-CliXml', 'Join-String', 'Get-Uptime', 'ConvertFrom-Markdown')
    $SevenOnlyEncodings = @('utf8NoBOM', 'utf8BOM', 'ansi')

    function Get-SevenOnlyUsage([string]$Text) {
        $tokens = $null; $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
        $found = New-Object System.Collections.ArrayList
        foreach ($parseError in $errors) { $null = $found.Add('parse error: ' + $parseError.Message) }
        foreach ($token in $tokens) {
            if ($SevenOnlyTokens -contains $token.Kind.ToString()) { $null = $found.Add('token ' + $token.Text) }
        }
        foreach ($node in $ast.FindAll({ $true }, $true)) {
            $type = $node.GetType().Name
            if ($type -eq 'TernaryExpressionAst' -or $type -eq 'PipelineChainAst') { $null = $found.Add($type + ': ' + $node.Extent.Text) }
            if ($node -isnot [System.Management.Automation.Language.CommandAst]) { continue }
            $name = $node.GetCommandName()
            if ($null -eq $name) { continue }
            if ($SevenOnlyCommands -contains $name) { $null = $found.Add('command ' + $name) }
            $parameters = @($node.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] })
            foreach ($parameter in $parameters) {
                foreach ($command in $SevenOnlyParameters.Keys) {
                    if ($name -eq $command -and @($SevenOnlyParameters[$command] | Where-Object { $_ -like ($parameter.ParameterName + '*') }).Count -gt 0) {
                        $null = $found.Add($name + ' -' + $parameter.ParameterName)
                    }
                }
            }
            if ($name -eq 'Join-Path') {
                $values = @($node.CommandElements | Select-Object -Skip 1 | Where-Object { $_ -isnot [System.Management.Automation.Language.CommandParameterAst] })
                if ($values.Count -gt 2) { $null = $found.Add('Join-Path with ' + $values.Count + ' paths') }
            }
            for ($i = 0; $i -lt $node.CommandElements.Count - 1; $i++) {
                $element = $node.CommandElements[$i]
                if ($element -is [System.Management.Automation.Language.CommandParameterAst] -and $element.ParameterName -eq 'Encoding') {
                    $value = $node.CommandElements[$i + 1].Extent.Text.Trim("'", '"')
                    if ($SevenOnlyEncodings -contains $value) { $null = $found.Add($name + ' -Encoding ' + $value) }
                }
            }
        }
        return , $found
    }

    # The seams (Seams.psd1): the functions of the Platform section, and the
    # file writers named beside them; each holds one operation and no decision.
    $SeamList = Import-PowerShellDataFile (Join-Path $PSScriptRoot 'Seams.psd1')
    $SeamNames = @($SeamList.Functions | ForEach-Object { $_.Name })

    # The functions of Text named Names, each with what in it decides something:
    # a branch, a loop with a condition, a caught error, a comparison or a logical operator.
    # A try with only a finally block releases what the operation opened, whatever happens.
    function Get-SeamDecisions([string]$Text, [string[]]$Names) {
        $tokens = $null; $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
        $found = New-Object System.Collections.ArrayList
        $functions = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true)
        $flags = [System.Management.Automation.Language.TokenFlags]
        $traits = [System.Management.Automation.Language.TokenTraits]
        foreach ($function in @($functions | Where-Object { $Names -contains $_.Name })) {
            foreach ($node in $function.Body.FindAll({ $true }, $true)) {
                $what = $null
                if ($node -is [System.Management.Automation.Language.IfStatementAst] -or
                    $node -is [System.Management.Automation.Language.SwitchStatementAst] -or
                    ($node -is [System.Management.Automation.Language.TryStatementAst] -and $node.CatchClauses.Count -gt 0) -or
                    $node -is [System.Management.Automation.Language.TrapStatementAst] -or
                    $node -is [System.Management.Automation.Language.LoopStatementAst] -and $node -isnot [System.Management.Automation.Language.ForEachStatementAst]) {
                    $what = $node.GetType().Name
                } elseif ($node -is [System.Management.Automation.Language.BinaryExpressionAst] -and
                    ($traits::HasTrait($node.Operator, $flags::BinaryPrecedenceComparison) -or $traits::HasTrait($node.Operator, $flags::BinaryPrecedenceLogical))) {
                    $what = 'operator -' + $node.Operator
                } elseif ($node -is [System.Management.Automation.Language.UnaryExpressionAst] -and @('Not', 'Exclaim') -contains $node.TokenKind.ToString()) {
                    $what = 'operator ' + $node.TokenKind
                } elseif ($node.GetType().Name -eq 'TernaryExpressionAst') {
                    $what = 'TernaryExpressionAst'
                }
                if ($what) { $null = $found.Add($function.Name + ': ' + $what + ' ' + $node.Extent.Text.Split("`n")[0]) }
            }
        }
        return , $found
    }

    # Calls of .NET methods with a bare $null argument. PowerShell passes "" for
    # $null to a string parameter (File.Replace would then refuse "" as a backup
    # name, with a message that differs between .NET Framework and .NET);
    # [NullString]::Value passes a null on both editions.
    function Get-NullArguments([string]$Text) {
        $tokens = $null; $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
        $calls = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.InvokeMemberExpressionAst] }, $true)
        return , @($calls | Where-Object {
                @($_.Arguments | Where-Object { $_ -is [System.Management.Automation.Language.VariableExpressionAst] -and $_.VariablePath.UserPath -eq 'null' }).Count -gt 0
            } | ForEach-Object { $_.Extent.Text })
    }
}

Describe 'Installer script file' {
    It 'is stored as <Name> with a byte-order mark, ASCII only, single line feeds and a last line ended' -ForEach @(
        @{ Name = 'template'; Which = 'Template' }, @{ Name = 'stamped script'; Which = 'Stamped' }
    ) {
        $path = Get-Variable -Name $Which -ValueOnly
        $bytes = [System.IO.File]::ReadAllBytes($path)
        $bytes[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
        $body = [System.Text.Encoding]::GetEncoding(28591).GetString($bytes, 3, $bytes.Length - 3)
        $body | Should -Not -Match '[^\x00-\x7F]'
        $body | Should -Not -Match "`r"
        $bytes[-1] | Should -Be 0x0A
        $bytes[-2] | Should -Not -Be 0x0A
    }

    It 'leaves no placeholder unfilled once stamped' {
        Get-Content -Raw -LiteralPath $Stamped | Should -Not -Match '@@[A-Z0-9_]+@@'
    }

    It 'keeps each library definition on one line, File before Hash' {
        $lines = @(Get-Content -LiteralPath $Template | Where-Object { $_ -match "File = 'VCom" })
        $classes = @(Get-ProductClasses)
        $lines.Count | Should -Be $classes.Count
        for ($i = 0; $i -lt $classes.Count; $i++) {
            $lines[$i] | Should -Match ([regex]::Escape("File = '$($classes[$i].File)'; Hash = '@@$($classes[$i].Setting)@@'; CLSID = '$($classes[$i].CLSID)'"))
        }
    }

    It '<Name> uses nothing that Windows PowerShell 5.1 lacks' -ForEach @(
        @{ Name = 'the installer script'; Path = 'installer/install.ps1' }
    ) {
        Get-SevenOnlyUsage (Get-Content -Raw -LiteralPath (Join-Path $SourceRoot $Path)) | Should -BeNullOrEmpty
    }

    It 'the Windows kit uses nothing that Windows PowerShell 5.1 lacks: every PowerShell file of tests/system and the Product.psd1 its bundle carries' {
        $kit = @(Get-ChildItem -LiteralPath (Join-Path $SourceRoot 'tests/system') -Recurse -File -Include '*.ps1', '*.psm1', '*.psd1')
        $kit += Get-Item -LiteralPath (Join-Path $SourceRoot 'tests/support/Product.psd1')
        @($kit | ForEach-Object { $_.Name }) | Should -Contain 'Kit.psm1'
        $found = @(foreach ($file in $kit) {
                foreach ($usage in (Get-SevenOnlyUsage (Get-Content -Raw -LiteralPath $file.FullName))) { $file.Name + ': ' + $usage }
            })
        $found | Should -BeNullOrEmpty
    }

    It 'gives the page''s hand recovery in commands that Windows PowerShell 5.1 runs' {
        $blocks = Get-PageRecoveryCommands
        $blocks.Count | Should -BeGreaterThan 0
        Get-SevenOnlyUsage ($blocks -join "`n") | Should -BeNullOrEmpty
    }

    It 'has a guard that catches <Snippet>' -ForEach @(
        @{ Snippet = '$a = $b ?? 1' }
        @{ Snippet = '$a ??= 1' }
        @{ Snippet = '$a = $b ? 1 : 2' }
        @{ Snippet = 'Get-Item x && Get-Item y' }
        @{ Snippet = 'Get-Item x || Get-Item y' }
        @{ Snippet = '$a = ${b}?.Name' }
        @{ Snippet = '$t | ConvertFrom-Json -AsHashtable' }
        @{ Snippet = '$t | ConvertFrom-Json -Depth 5' }
        @{ Snippet = 'Get-Content -AsByteStream -LiteralPath x' }
        @{ Snippet = 'Join-Path a b c' }
        @{ Snippet = 'Join-Path a b -AdditionalChildPath c' }
        @{ Snippet = 'Set-Content -LiteralPath x -Value y -Encoding utf8NoBOM' }
        @{ Snippet = '1..3 | ForEach-Object -Parallel { $_ }' }
        @{ Snippet = 'Test-Json -Json $t' }
    ) {
        Get-SevenOnlyUsage $Snippet | Should -Not -BeNullOrEmpty
    }

    It 'is stamped by the build with the digest of the bridge it ships beside' -Skip:(-not $env:HARLUNE_PE_DIR) {
        $built = Join-Path $env:HARLUNE_PE_DIR 'payload'
        $machine = New-FakeMachine (Join-Path $TestDrive 'built-machine')
        Initialize-StandardMachine $machine @{ 'VComESbp.dll' = $library; 'VComSbep.dll' = $library }
        foreach ($case in @(@{ Name = 'own'; Payload = [System.IO.File]::ReadAllBytes((Join-Path $built 'HARLUNE.dll')) },
                @{ Name = 'other'; Payload = [byte[]](1, 2, 3) })) {
            $folder = Join-Path $TestDrive ('built-' + $case.Name)
            $null = New-Item -ItemType Directory -Path $folder
            Copy-Item -LiteralPath (Join-Path $built 'install.ps1') -Destination $folder
            [System.IO.File]::WriteAllBytes((Join-Path $folder 'HARLUNE.dll'), $case.Payload)
            $run = Invoke-InstallerScript -Script (Join-Path $folder 'install.ps1') -Machine $machine -Mode Check -Quiet
            $run.ExitCode | Should -Be 1
            if ($case.Name -eq 'own') {
                $run.Output | Should -Be @('Unsupported version of VComESbp.dll. The installer will not modify it.')
            } else {
                $run.Output | Should -Be @('A valid HARLUNE.dll is missing. The package is incomplete or has been modified.')
            }
        }
    }

    It 'lists in Seams.psd1 every function of its Platform section, and defines every function listed' {
        $text = Get-Content -Raw -LiteralPath $Template
        $defined = @([regex]::Matches($text, '(?m)^function ([A-Za-z-]+)') | ForEach-Object { $_.Groups[1].Value })
        @(Get-PlatformFunctionNames $text | Where-Object { $SeamNames -notcontains $_ }) | Should -BeNullOrEmpty
        @($SeamNames | Where-Object { $defined -notcontains $_ }) | Should -BeNullOrEmpty
    }

    It 'decides nothing in a seam: each does one platform operation' {
        Get-SeamDecisions (Get-Content -Raw -LiteralPath $Template) $SeamNames | Should -BeNullOrEmpty
    }

    It 'passes no bare $null to a .NET method, which PowerShell turns into an empty string' {
        Get-NullArguments (Get-Content -Raw -LiteralPath $Template) | Should -BeNullOrEmpty
        Get-NullArguments '[System.IO.File]::Replace($a, $b, $null)' | Should -Not -BeNullOrEmpty
        Get-NullArguments '$key.GetValue($null)' | Should -Not -BeNullOrEmpty
    }

    It 'has a seam guard that catches <Snippet>' -ForEach @(
        @{ Snippet = 'function Read-X { if (Test-Path x) { 1 } }' }
        @{ Snippet = 'function Read-X { return ($a -eq 1) }' }
        @{ Snippet = 'function Read-X { return ($a -like ''x*'') }' }
        @{ Snippet = 'function Read-X { try { Get-Item x } catch { $null } }' }
        @{ Snippet = 'function Read-X { return ($a -and $b) }' }
        @{ Snippet = 'function Read-X { return (-not $a) }' }
        @{ Snippet = 'function Read-X { switch ($a) { 1 { 2 } } }' }
        @{ Snippet = 'function Read-X { while ($a) { $a-- } }' }
    ) {
        Get-SeamDecisions $Snippet @('Read-X') | Should -Not -BeNullOrEmpty
    }

    It 'lets a seam close what it opened in a finally block' {
        Get-SeamDecisions 'function Write-X { $s = Open-X; try { $s.Write(1) } finally { $s.Dispose() } }' @('Write-X') | Should -BeNullOrEmpty
    }

    It 'runs a script once from the command line and passes its exit code on' {
        $folder = Join-Path $TestDrive 'command-line'
        $null = New-Item -ItemType Directory -Path $folder
        Copy-Item -LiteralPath $Stamped -Destination $folder
        [System.IO.File]::WriteAllBytes((Join-Path $folder 'HARLUNE.dll'), [byte[]](9, 9, 8))
        $pwsh = Join-Path $PSHOME 'pwsh'
        $text = & $pwsh -NoProfile -NonInteractive -File (Join-Path $PSScriptRoot 'Invoke-FakeMachineRun.ps1') -Script (Join-Path $folder 'install.ps1') -Root (Join-Path $TestDrive 'command-line-machine') -Mode Install -Quiet
        $LASTEXITCODE | Should -Be 1
        $result = $text -join "`n" | ConvertFrom-Json
        $result.ExitCode | Should -Be 1
        $result.Output | Should -Be @('A valid HARLUNE.dll is missing. The package is incomplete or has been modified.')
    }
}
