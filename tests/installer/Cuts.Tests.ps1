# Interrupted runs: a power loss, a killed console or a forced restart at any
# moment of an installation, a repair or an uninstall. Each configuration's run
# is made once uncut, counting every change it makes to the machine; then it is
# cut dead before each of those changes and, for a file's write, halfway through
# it (CutHarness.ps1, FakeMachine.psm1). A new change in the script is cut
# too, without a new row here. For each cut: nothing is lost, the next Install,
# Check and Uninstall are safe, and the way back that the page gives works.

BeforeDiscovery {
    . (Join-Path $PSScriptRoot 'CutHarness.ps1')
    $work = Join-Path ([System.IO.Path]::GetTempPath()) ('harlune-cuts-' + $PID)
    if (Test-Path -LiteralPath $work) { & /bin/rm -rf $work }
    $package = New-InstallerPackage -Folder (Join-Path $work 'package') -Libraries $CutBench.Libraries -Payload $CutBench.Payload
    $root = Join-Path $work 'machine'
    $CutShare = Get-CutShare
    $shares = New-Object System.Collections.ArrayList
    for ($index = 0; $index -lt $CutConfigurations.Count; $index++) {
        $Cases = New-Object System.Collections.ArrayList
        $configuration = $CutConfigurations[$index]
        if (Test-Path -LiteralPath $root) { & /bin/rm -rf $root }
        $machine = New-FakeMachine $root
        Initialize-StandardMachine $machine $CutBench.Libraries
        & $configuration.Arrange $machine
        $machine.Clock = $BenchClock
        if ($configuration.Kind -ne 'fresh') { $back = Get-CutBackView $machine; $before = Get-CutView $machine }
        & $configuration.Before $machine $package
        if ($configuration.Kind -eq 'fresh') { $back = Get-CutBackView $machine; $before = Get-CutView $machine }
        $start = Save-FakeMachine $machine (Join-Path $work ('start-' + $index))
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
        $null = $shares.Add(@{ Index = $index; Name = $configuration.Name; Changes = $changes.Count; Points = $points; Cases = $Cases })
    }
    # This run's share of the configurations: each goes whole to the share with
    # the fewest cut points so far, the largest first, so that every share makes
    # the same choice and the shares, run side by side, take about as long.
    $Cases = New-Object System.Collections.ArrayList
    $loads = New-Object 'int[]' $CutShare.Count
    foreach ($entry in @($shares | Sort-Object -Property @{ Expression = { $_.Points }; Descending = $true }, @{ Expression = { $_.Index } })) {
        $lightest = [array]::IndexOf($loads, [int]($loads | Measure-Object -Minimum).Minimum)
        $loads[$lightest] += $entry.Points
        if ($lightest -ne $CutShare.Index - 1) { continue }
        $Cases.AddRange($entry.Cases)
        Write-Host ("cut points: {0,3} changes, {1,3} cut points: {2}" -f $entry.Changes, $entry.Points, $entry.Name)
    }
    Write-Host ("share {0} of {1}: {2} cut points" -f $CutShare.Index, $CutShare.Count, $Cases.Count)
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
        Restore-FakeMachine $machine $Start
        $machine.CutAt = $At
        $machine.CutTorn = $Torn
        $run = Invoke-CutRun $context $Mode
        $Tally.Cuts++

        # The run ended at the cut and nothing of it ran after: no catch, no
        # rollback, no failure handler, no message.
        $run.ExitCode | Should -Be $FakeCutExitCode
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

# The checks beside the cuts: the first share takes these, the second the
# technician's ways on (all of them without shares).
if ($CutShare.Index -eq 1) {
    Describe 'What the cuts rely on' {
        It 'runs neither the rollback nor the failure handler after a cut in the commit stage' {
            $Bench = New-Bench -Seed 60 -Folder $TestDrive
            $machine = New-Machine -Clock $BenchClock
            $start = Save-FakeMachine $machine (Join-Path $TestDrive 'start')
            $null = Invoke-Run $machine 'Install'
            $registrations = @(for ($i = 0; $i -lt $machine.Changes.Count; $i++) { if ($machine.Changes[$i].Kind -eq 'registry value' -and $machine.Changes[$i].Target -like '*InprocServer32 (default)') { $i + 1 } })
            $registrations.Count | Should -Be 2
            Restore-FakeMachine $machine $start
            # Right after both classes were pointed at the private copies: a rollback
            # would give them back, and the failure handler would write a log line.
            $machine.CutAt = $registrations[1] + 1
            $run = Invoke-Run $machine 'Install'
            $run.ExitCode | Should -Be $FakeCutExitCode
            foreach ($file in $Bench.Files) { Get-FakeDefault $machine (Get-RegistrationKeyPath $file) | Should -BeExactly (Get-OwnCopyLibraryPath $machine $file) }
            Test-Path -LiteralPath $machine.Log | Should -BeFalse
            $run.Output | Should -BeNullOrEmpty
        }

        It 'makes every change of the script through a seam that the harness counts' {
            $tokens = $null; $errors = $null
            $ast = [System.Management.Automation.Language.Parser]::ParseFile((Join-Path $SourceRoot 'installer/install.ps1'), [ref]$tokens, [ref]$errors)
            $seams = Import-PowerShellDataFile (Join-Path $PSScriptRoot 'Seams.psd1')
            $countedFunctions = @($seams.Functions | Where-Object { $_.Changes } | ForEach-Object { $_.Name })
            $countedCommands = @($seams.Commands | Where-Object { $_.Changes } | ForEach-Object { $_.Name })
            $own = @($ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) | ForEach-Object Name)
            $changing = '^(Set|New|Remove|Move|Copy|Add|Clear|Rename|Out|Export|Write|Register|Unregister|Install|Uninstall|Enable|Disable|Start|Stop)-'
            $harmless = @('New-Object', 'Write-Output', 'Add-Type')
            $writers = '^(Write|Append|Create|Copy|Move|Replace|Delete|Open(?!Read|Text)|Set|Encrypt|Decrypt)'
            $found = foreach ($node in $ast.FindAll({ $true }, $true)) {
                $inside = $node.Parent
                while ($null -ne $inside -and $inside -isnot [System.Management.Automation.Language.FunctionDefinitionAst]) { $inside = $inside.Parent }
                if ($null -ne $inside -and $countedFunctions -contains $inside.Name) { continue }
                if ($node -is [System.Management.Automation.Language.CommandAst]) {
                    $name = $node.GetCommandName()
                    if ($null -eq $name -or $own -contains $name -or $countedCommands -contains $name -or $harmless -contains $name) { continue }
                    if ($name -match $changing) { 'command ' + $name }
                } elseif ($node -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -and $node.Static) {
                    if ($node.Member.Extent.Text -match $writers -and $node.Expression.Extent.Text -match 'IO\.|Registry') { 'call ' + $node.Extent.Text }
                }
            }
            @($found) | Should -BeNullOrEmpty
        }
    }
}

if ($CutShare.Index -eq [math]::Min(2, $CutShare.Count)) {
    Describe 'After a cut installation, as a technician goes on' {
        BeforeAll {
            $Bench = New-Bench -Seed 60 -Folder $TestDrive

            # A machine whose CPS folder holds an earlier HARLUNE.dll, on the fake
            # clock, with what its uninstall must give back: the view of it and
            # its system folder.
            function New-TechnicianCase {
                $machine = New-Machine -WithCpsBridge -Clock $BenchClock
                return @{ Machine = $machine; View = (Get-CutView $machine); System = (Get-CutSystemState $machine) }
            }

            # Install completes and Check finds the installation healthy; the
            # backup folder Marked of a cut attempt, when given, then bears the
            # mark of its finished rollback; the uninstall gives back exactly the
            # machine before the first attempt.
            function Assert-InstalledAndBack($Case, [string]$Marked) {
                $run = Invoke-Run $Case.Machine 'Install'
                $run.ExitCode | Should -Be 0 -Because ($run.Output -join ' ')
                (Get-Report (Invoke-Run $Case.Machine 'Check')).Status | Should -Be 'InstalledHealthy'
                if ($Marked) { Test-Path -LiteralPath (Join-Path $Marked 'rolled-back.json') | Should -BeTrue }
                $run = Invoke-Run $Case.Machine 'Uninstall'
                $run.ExitCode | Should -Be 0 -Because ($run.Output -join ' ')
                Get-CutView $Case.Machine | Should -BeExactly $Case.View
                Get-CutSystemState $Case.Machine | Should -BeExactly $Case.System
            }
        }

        It 'installs when the technician empties the install folder after the cut and runs setup again' {
            $case = New-TechnicianCase
            $cut = Invoke-CutInstallation $case.Machine
            Get-ChildItem -LiteralPath $case.Machine.InstallRoot -Force | Remove-Item -Recurse -Force
            Assert-InstalledAndBack $case $cut
        }

        It 'installs after a second cut attempt' {
            $case = New-TechnicianCase
            $first = Invoke-CutInstallation $case.Machine
            $second = Invoke-CutInstallation $case.Machine
            Test-Path -LiteralPath (Join-Path $first 'rolled-back.json') | Should -BeTrue
            Test-Path -LiteralPath (Join-Path $second 'rolled-back.json') | Should -BeFalse
            Assert-InstalledAndBack $case $second
        }

        It 'goes by what the records name, not by the clock, put back between the cut and the next run' {
            $case = New-TechnicianCase
            $first = Invoke-CutInstallation $case.Machine
            $case.Machine.Clock = $BenchClock.AddHours(-2)
            $second = Invoke-CutInstallation $case.Machine
            $second | Should -BeLessThan $first -Because 'the second attempt''s backup folder is stamped earlier'
            Assert-InstalledAndBack $case
            $case.Machine.Clock = $BenchClock.AddHours(-3)
            Assert-InstalledAndBack $case
        }
    }
}
