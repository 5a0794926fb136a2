# Interrupted runs: a power loss, a killed console or a forced restart at any
# moment of an installation, a repair or an uninstall. Each configuration's run
# is made once uncut, counting every change it makes to the machine; then it is
# cut dead before each of those changes and, for a file's write, halfway through
# it (CutHarness.ps1, InstallerHarness.ps1). A new change in the script is cut
# too, without a new row here. For each cut: nothing is lost, the next Install,
# Check and Uninstall are safe, and the way back that the page gives works.

BeforeDiscovery {
    . (Join-Path $PSScriptRoot 'CutHarness.ps1')
    $work = Join-Path ([System.IO.Path]::GetTempPath()) ('harlune-cuts-' + $PID)
    if (Test-Path -LiteralPath $work) { & /bin/rm -rf $work }
    $package = New-InstallerPackage -Folder (Join-Path $work 'package') -Libraries $CutLibraries -Payload $CutPayload
    $root = Join-Path $work 'machine'
    $Cases = New-Object System.Collections.ArrayList
    for ($index = 0; $index -lt $CutConfigurations.Count; $index++) {
        $configuration = $CutConfigurations[$index]
        if (Test-Path -LiteralPath $root) { & /bin/rm -rf $root }
        $machine = New-FakeMachine $root
        Initialize-StandardMachine $machine $CutLibraries
        & $configuration.Arrange $machine
        $back = Get-CutBackView $machine
        $before = Get-CutView $machine
        $machine.Clock = $CutClock
        & $configuration.Before $machine $package
        $start = Save-CutSnapshot $machine (Join-Path $work ('start-' + $index))
        $run = Invoke-InstallerScript -Script $package.Script -Machine $machine -Mode $configuration.Mode -Quiet
        if ($run.ExitCode -ne 0) { throw "The uncut run of '$($configuration.Name)' ended with $($run.ExitCode): $($run.Output)" }
        $changes = @($machine.Changes)
        if ($changes.Count -eq 0) { throw "The uncut run of '$($configuration.Name)' made no change that the harness saw." }
        $points = 0
        for ($at = 1; $at -le $changes.Count; $at++) {
            $change = $changes[$at - 1]
            $target = $change.Target.Replace($root, '')
            foreach ($torn in @($false, $true)) {
                if ($torn -and -not $change.Tearable) { continue }
                $where = 'before change ' + $at + ' of ' + $changes.Count + ' (' + $change.Kind + ' ' + $target + ')'
                if ($torn) { $where = 'halfway through change ' + $at + ' of ' + $changes.Count + ' (' + $change.Kind + ' ' + $target + ')' }
                $null = $Cases.Add(@{
                        Configuration = $configuration.Name; Kind = $configuration.Kind; Mode = $configuration.Mode
                        Start = $start; Back = $back; Before = $before; At = $at; Torn = $torn; Where = $where
                        ChangeKind = $change.Kind; ChangeTarget = $change.Target
                        Root = $root; Work = $work; Script = $package.Script
                    })
                $points++
            }
        }
        Write-Host ("cut points: {0,3} changes, {1,3} cut points: {2}" -f $changes.Count, $points, $configuration.Name)
    }
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'CutHarness.ps1')
    $Watch = [System.Diagnostics.Stopwatch]::StartNew()
    $PageText = [System.IO.File]::ReadAllText((Join-Path $SourceRoot 'docs/Documentation.html.in'))
    $PageBlocks = Get-PageRecoveryCommands
    $Contexts = @{}
    $Tally = @{ Cuts = 0; States = 0 }
}

AfterAll {
    $states = 0
    $refusals = @{}
    foreach ($context in $Contexts.Values) {
        $states += $context.Verdicts.Count
        foreach ($text in $context.Refusals.Keys) { $refusals[$text] = [int]$refusals[$text] + $context.Refusals[$text] }
    }
    Write-Host 'refusals met after cuts (distinct states):'
    foreach ($text in @($refusals.Keys | Sort-Object)) { Write-Host ('  {0,4}  {1}' -f $refusals[$text], $text) }
    Write-Host ('cut suite: {0} cuts, {1} distinct states followed up, {2:N1} s' -f $Tally.Cuts, $states, $Watch.Elapsed.TotalSeconds)
    & /bin/rm -rf (Join-Path ([System.IO.Path]::GetTempPath()) ('harlune-cuts-' + $PID))
}

Describe 'Runs cut dead at every change they make' {
    It 'finds the page''s hand recovery commands' {
        $PageBlocks.Count | Should -BeGreaterThan 0 -Because 'section 6 of the page gives the hand recovery as PowerShell command blocks'
    }

    It '<Configuration>: cut <Where>' -ForEach $Cases {
        if (-not $Contexts.ContainsKey($Configuration)) { $Contexts[$Configuration] = New-CutContext $_ $PageText $PageBlocks }
        $context = $Contexts[$Configuration]
        $machine = $context.Machine
        Restore-CutSnapshot $machine $Start
        $machine.CutAt = $At
        $machine.CutTorn = $Torn
        $run = Invoke-CutRun $context $Mode
        $Tally.Cuts++

        # The run ended at the cut and nothing of it ran after: no catch, no
        # rollback, no failure handler, no message.
        $run.ExitCode | Should -Be $HarnessCutExitCode
        $machine.CutDone | Should -BeTrue
        $machine.Changes.Count | Should -Be $At
        $machine.ChangesAfterCut | Should -Be 0
        $machine.Changes[$At - 1].Kind + ' ' + $machine.Changes[$At - 1].Target | Should -Be ($ChangeKind + ' ' + $ChangeTarget) -Because 'the cut run makes the uncut run''s changes'
        $run.Output | Should -BeNullOrEmpty
        $machine.MessageBoxes.Count | Should -Be 0

        $problems = @(Get-CutLossProblems $context) + @(Get-CutFollowUpProblems $context)
        if ($problems.Count -gt 0) { throw ($problems -join "`n") }
    }
}

Describe 'What the cuts rely on' {
    It 'runs neither the rollback nor the failure handler after a cut in the commit stage' {
        $package = New-InstallerPackage -Folder (Join-Path $TestDrive 'package') -Libraries $CutLibraries -Payload $CutPayload
        $machine = New-FakeMachine (Join-Path $TestDrive 'machine')
        Initialize-StandardMachine $machine $CutLibraries
        $machine.Clock = $CutClock
        $start = Save-CutSnapshot $machine (Join-Path $TestDrive 'start')
        $null = Invoke-InstallerScript -Script $package.Script -Machine $machine -Mode Install -Quiet
        $registrations = @(for ($i = 0; $i -lt $machine.Changes.Count; $i++) { if ($machine.Changes[$i].Kind -eq 'registry value' -and $machine.Changes[$i].Target -like '*InprocServer32 (default)') { $i + 1 } })
        $registrations.Count | Should -Be 2
        Restore-CutSnapshot $machine $start
        # Right after both classes were pointed at the private copies: a rollback
        # would give them back, and the failure handler would write a log line.
        $machine.CutAt = $registrations[1] + 1
        $run = Invoke-InstallerScript -Script $package.Script -Machine $machine -Mode Install -Quiet
        $run.ExitCode | Should -Be $HarnessCutExitCode
        foreach ($file in $CutFiles) { Get-FakeDefault $machine (Get-RegistrationKeyPath $file) | Should -BeExactly (Get-OwnCopyLibraryPath $machine $file) }
        Test-Path -LiteralPath $machine.Log | Should -BeFalse
        $run.Output | Should -BeNullOrEmpty
    }

    It 'makes every change of the script through a seam that the harness counts' {
        $tokens = $null; $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseFile((Join-Path $SourceRoot 'installer/install.ps1'), [ref]$tokens, [ref]$errors)
        $own = @($ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) | ForEach-Object Name)
        $changing = '^(Set|New|Remove|Move|Copy|Add|Clear|Rename|Out|Export|Write|Register|Unregister|Install|Uninstall|Enable|Disable|Start|Stop)-'
        $harmless = @('New-Object', 'Write-Output', 'Add-Type')
        $writers = '^(Write|Append|Create|Copy|Move|Replace|Delete|Open(?!Read|Text)|Set|Encrypt|Decrypt)'
        $found = foreach ($node in $ast.FindAll({ $true }, $true)) {
            $inside = $node.Parent
            while ($null -ne $inside -and $inside -isnot [System.Management.Automation.Language.FunctionDefinitionAst]) { $inside = $inside.Parent }
            if ($null -ne $inside -and $HarnessCountedFunctions -contains $inside.Name) { continue }
            if ($node -is [System.Management.Automation.Language.CommandAst]) {
                $name = $node.GetCommandName()
                if ($null -eq $name -or $own -contains $name -or $HarnessCountedCommands -contains $name -or $harmless -contains $name) { continue }
                if ($name -match $changing) { 'command ' + $name }
            } elseif ($node -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -and $node.Static) {
                if ($node.Member.Extent.Text -match $writers -and $node.Expression.Extent.Text -match 'IO\.|Registry') { 'call ' + $node.Extent.Text }
            }
        }
        @($found) | Should -BeNullOrEmpty
    }
}
