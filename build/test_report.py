#!/usr/bin/env python3
"""Writes the release's test report: one self-contained HTML page in the style of
the documentation page.

    test_report.py --out DIR [--selection TEXT] [--output FILE] [...]
    test_report.py --ctest-options      the options ./test.sh gives ctest, one a line

It reads, from the output folder DIR of ./test.sh: the tested files (the setup
program in DIR/release, the bridge and the installer script in DIR/pe/payload, the
system test's setup program and payload in DIR/system-test), CTest's JUnit results
(DIR/host/ctest-junit.xml) with each suite's whole output, the suites' labels
(DIR/host/ctest-tests.json, from ctest --show-only=json-v1), the figures that the
short runs write (DIR/host/figures/*.json), the system test's results file
(DIR/host/system/scenarios.tsv) or, for a run that wrote none, its driver's output
(DIR/host/system/driver.log), the runs on real machines recorded in
docs/system-runs/, and the hardware record (docs/hardware-record.tsv). Whatever
is missing is reported as missing; the page is written in every case, so that a
failed run has its report too.
"""
import argparse
import datetime
import hashlib
import html
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

import hardware_record
import settings
import system_results

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PAGE_TEMPLATE = os.path.join(SOURCE, "docs", "Documentation.html.in")
SYSTEM_RUNS_DIR = os.path.join(SOURCE, "docs", "system-runs")
FAILURE_LINES = 40
# CTest keeps 1 KB of a passing test's output unless told otherwise, and cuts the
# end, where a test runner says what it skipped: the report needs all of it.
CTEST_OPTIONS = ["--test-output-size-passed", "8388608", "--test-output-size-failed", "8388608"]
# The subsystems, as the labels of their suites, in the order the report lists them.
SUBSYSTEMS = ["tools", "wine", "bridge", "serial", "installer", "setup", "docs", "release", "reliability",
              "system"]
OTHER = "other"

# Rules of the report's own, after the documentation page's style sheet.
REPORT_STYLE = """\
.passed, .verified { color: #17643a; font-weight: 600; }
.failed { color: #a4161a; font-weight: 600; }
.skipped, .not-run, .not-verified { color: #4f6470; font-weight: 600; }
td.figure { font-variant-numeric: tabular-nums; }
h3 { font-size: 17px; margin: 16px 0 6px; }
p.passing { margin: 4px 0; overflow-wrap: anywhere; }
ul.problems li { margin: 4px 0; }
#hardware .status { margin-top: 0; }
"""


def escape(text):
    return html.escape(str(text), quote=True)


def page_style():
    """The documentation page's inline style sheet, as written in its template."""
    with open(PAGE_TEMPLATE, encoding="utf-8") as handle:
        template = handle.read()
    match = re.search(r"<style>\n(.*?)</style>", template, re.S)
    if not match:
        raise ValueError(f"{PAGE_TEMPLATE}: no inline style sheet")
    return match.group(1)


def sha256_upper(path):
    if not os.path.isfile(path):
        return None
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest().upper()


# ---- CTest's results -------------------------------------------------------------

# A unittest case in verbose output: "test_name (module.Class.test_name) ... skipped 'why'".
# Not anchored at the line's start: a runner's buffered standard output may land
# in front of it.
UNITTEST_SKIP = re.compile(r"(\w+) \(([\w.]+)\)(?: \[.*?\])? \.\.\. skipped '(.*)'$", re.M)
UNITTEST_SKIP_COUNT = re.compile(r"^OK \(.*skipped=(\d+).*\)$", re.M)
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] (\S+)(?: \(\d+ ms\))?$", re.M)
PESTER_SKIP_COUNT = re.compile(r"^Tests Passed: \d+, Failed: \d+, Skipped: (\d+)", re.M)


class Suite:
    def __init__(self, name, result, seconds, message, output, labels=()):
        self.name, self.result, self.seconds, self.message, self.output = name, result, seconds, message, output
        self.labels = list(labels)

    @property
    def counts_as_failure(self):
        # CTest counts a test that could not run (no executable, a failed fixture)
        # as failed; a skip that the test asked for, and a disabled test, it does not.
        return self.result in ("failed", "not run")

    @property
    def subsystem(self):
        # "wine" also marks every suite that needs the run's wine prefix; such a
        # suite belongs to its own folder's subsystem.
        own = [label for label in self.labels if label != "wine"] or self.labels
        for label in SUBSYSTEMS:
            if label in own:
                return label
        return OTHER

    def skipped_cases(self):
        """[(case, reason)] of the cases that the suite's runner skipped inside a
        run, from its output: unittest's verbose lines, GoogleTest's SKIPPED lines,
        Pester's count. A count without names is one entry that says so."""
        found = [(f"{where.rsplit('.', 1)[0]}.{case}", reason) for case, where, reason in UNITTEST_SKIP.findall(self.output)]
        found += [(case, "skipped by the test") for case in dict.fromkeys(GTEST_SKIP.findall(self.output))]
        counted = sum(int(n) for n in UNITTEST_SKIP_COUNT.findall(self.output))
        counted += sum(int(n) for n in PESTER_SKIP_COUNT.findall(self.output))
        if counted > len(found):
            unnamed = counted - len(found)
            found.append((f"{unnamed} case{'s' if unnamed > 1 else ''}",
                          "skipped; the output names no reason"))
        return found

    def reason(self):
        """Why a suite did not pass: CTest's message and the last line of its output."""
        last = next((line.strip() for line in reversed(self.output.splitlines()) if line.strip()), "")
        parts = [part for part in (self.message, last) if part]
        return ": ".join(parts) if parts else "no output"


def read_labels(path):
    """{suite name: [labels]} from ctest --show-only=json-v1; {} when missing."""
    try:
        with open(path, encoding="utf-8") as handle:
            listing = json.load(handle)
    except (OSError, ValueError):
        return {}
    labels = {}
    for test in listing.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[test.get("name", "")] = list(prop.get("value", []))
    return labels


def read_junit(path, labels=None):
    """(suites, problem): the test cases of CTest's JUnit file, in run order."""
    labels = labels or {}
    if not os.path.isfile(path):
        return [], f"CTest wrote no results ({os.path.basename(path)} is missing)."
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        return [], f"CTest's results could not be read: {error}."
    suites = []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        if status == "run":
            result = "passed"
        elif status == "fail":
            result = "failed"
        elif status == "disabled":
            result = "disabled"
        elif message.startswith("SKIP_"):
            result = "skipped"
        else:
            result = "not run"
        try:
            seconds = float(case.get("time", "0"))
        except ValueError:
            seconds = 0.0
        name = case.get("name", "")
        suites.append(Suite(name, result, seconds, message, case.findtext("system-out") or "",
                            labels.get(name, [])))
    if not suites:
        return [], "CTest's results list no test."
    return suites, None


# ---- figures of the short runs ---------------------------------------------------

def read_figures(folder, name):
    path = os.path.join(folder, name + ".json")
    try:
        with open(path, encoding="utf-8") as handle:
            figures = json.load(handle)
    except (OSError, ValueError):
        return None
    return figures if isinstance(figures, dict) else None


class MissingFigure(Exception):
    pass


def number(figures, name, digits=0):
    value = figures.get(name)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise MissingFigure(name)
    return f"{value:,.{digits}f}"


def plain(figures, name):
    value = figures.get(name)
    if isinstance(value, bool) or not isinstance(value, int):
        raise MissingFigure(name)
    return str(value)


def fuzz_text(f):
    return (f"{number(f, 'executions')} executions in {number(f, 'seconds')} s "
            f"({number(f, 'executions per second')} a second); coverage: "
            f"{number(f, 'edges')} edges, {number(f, 'features')} features, "
            f"corpus of {number(f, 'corpus')} inputs")


def soak_text(f):
    return (f"{number(f, 'steps')} steps, {number(f, 'operations')} operations, "
            f"{number(f, 'faults injected')} faults injected, {number(f, 'native failures')} "
            f"native failures, {number(f, 'recoveries')} recoveries; handles with the port open "
            f"{number(f, 'handles first')} at the start, {number(f, 'handles last')} at the end; "
            f"seed {plain(f, 'seed')}, {number(f, 'seconds', 1)} s")


def bench_text(f):
    return (f"added share of wire time {number(f, 'added share of wire time', 2)} %: "
            f"{number(f, 'added ms', 3)} ms added to an exchange of "
            f"{number(f, 'wire ms at 9600 baud', 3)} ms on the wire at 9600 baud "
            f"(medians over {number(f, 'requests')} requests a side)")


def figures_text(render_figures, figures):
    """(text, None), or (None, the names of the figures that the file lacks)."""
    missing = []
    while True:
        try:
            text = render_figures(figures)
        except MissingFigure as error:
            missing.append(error.args[0])
            figures = dict(figures, **{error.args[0]: 0})
            continue
        return (None, missing) if missing else (text, None)


# Run, the CTest suite that writes its figures, the figure file, its rendering.
FIGURE_RUNS = [
    ("Fuzzing of the request frame", "reliability.fuzz_short", "fuzz", fuzz_text),
    ("Soak of the bridge under wine", "reliability.soak_short", "soak", soak_text),
    ("Bridge benchmark against plain Win32 serial calls", "serial.bench_smoke", "bench", bench_text),
]


# ---- the system test: this run's and the recorded runs on real machines -----------

DRIVER_LINES = 30


def read_system_run(results_path, driver_log):
    """(run, problem, tail): this run's system test. run is None when it wrote no
    results (tail: the last lines of the driver's output when it started), problem
    the reader's message for a file that is not what the driver writes."""
    if os.path.isfile(results_path):
        try:
            return system_results.load(results_path), None, ""
        except system_results.FormatError as error:
            problem = str(error)
    else:
        problem = None
    tail = ""
    if os.path.isfile(driver_log):
        with open(driver_log, encoding="utf-8", errors="replace") as handle:
            lines = handle.read().rstrip("\n").split("\n")
        tail = "\n".join(lines[-DRIVER_LINES:]) or "(no output)"
    return None, problem, tail


def recorded_runs(folder):
    """[(file name, run or None, problem)] of the runs recorded on real machines."""
    if not os.path.isdir(folder):
        return []
    found = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".tsv"):
            continue
        try:
            found.append((name, system_results.load(os.path.join(folder, name)), None))
        except system_results.FormatError as error:
            found.append((name, None, str(error)))
    return found


def files_digest(folder, names):
    """system_results.files_digest of the named files in folder; None when one is missing."""
    digests = {name: sha256_upper(os.path.join(folder, name)) for name in names}
    if None in digests.values():
        return None
    return system_results.files_digest(digests, names)


def bundle_digests(out):
    """(setup digest, payload digest, driver digest) of the system test's bundle in
    this output folder; None for what is not there."""
    bundle = os.path.join(out, "system-test")
    return (sha256_upper(os.path.join(bundle, "harlune-setup-test.exe")),
            files_digest(os.path.join(bundle, "payload"), system_results.PAYLOAD_FILES),
            files_digest(bundle, system_results.DRIVER_FILES))


def tested_files(run, current):
    setup, payload, driver = current
    files = ("this build's files" if run.platform["setup-sha256"] == setup and run.platform["payload-sha256"] == payload
             else "an earlier build's files")
    if run.platform["driver-sha256"] == driver:
        return files + " with this build's driver"
    return files + " with another build's driver"


def platform_text(run):
    p = run.platform
    revision = f".{p['windows-revision']}" if p["windows-revision"] else ""
    return (f"{p['windows-product']} {p['windows-version']} (build {p['windows-build']}{revision}); "
            f"{p['native-architecture']} machine, {p['installer-architecture']} to the installer "
            f"(PROCESSOR_ARCHITECTURE), {p['process-architecture']} PowerShell "
            f"{p['powershell-version']} {p['powershell-edition']}, CLR {p['clr-version']}; "
            f"display language {p['display-language']}; {'under Wine' if run.under_wine else 'not under Wine'}; "
            f"radio: {p['radio']}")


RADIO_WORDS = re.compile(r"\bradio\b", re.I)
NO_RADIO = "no radio read"


def scenario_note(run, scenario, row_title):
    """What a run's cell adds when the row's title does not say what that run did:
    the run's own title where it differs, and that no radio was read in a run
    without one under a title that reads the radio."""
    notes = []
    if scenario.title != row_title:
        notes.append(f"this run's scenario: {scenario.title}")
    if run.platform["radio"] == "none" and RADIO_WORDS.search(row_title) and NO_RADIO not in row_title \
            and NO_RADIO not in scenario.title:
        notes.append("no radio was read in this run")
    return "".join(f" ({note})" for note in notes)


# ---- the page ---------------------------------------------------------------------

def plural(count, word):
    return f"{count} {word}{'' if count == 1 else 's'}"


def render(values, data):
    title, version = values["PRODUCT_TITLE"], values["PRODUCT_VERSION"]
    email, website = values["CONTACT_EMAIL"], values["WEBSITE"]
    suites, junit_problem = data["suites"], data["junit_problem"]
    failed = [s for s in suites if s.counts_as_failure]
    out = []
    w = out.append

    w('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
      '<meta name="viewport" content="width=device-width,initial-scale=1">\n')
    w(f"<title>{escape(title)} — Test report {escape(version)}</title>\n")
    w("<style>\n" + page_style() + REPORT_STYLE + "</style>\n</head>\n<body>\n")
    w('<header>\n<div class="wrap">\n')
    w(f'<p class="maker">Made by {escape(values["MAKER_NAME"])}</p>\n<h1>Harlune Bridge</h1>\n')
    w(f'<p class="subtitle">Test report of release {escape(version)}: the files tested, the result of '
      'every automated test suite, the figures of the short runs, the system-test scenarios and the '
      'hardware record.</p>\n')
    if junit_problem:
        verdict = "No suite results"
    elif failed:
        verdict = f"{len(failed)} of {len(suites)} suites failed"
    else:
        verdict = f"All {len(suites)} suites passed" if all(s.result == "passed" for s in suites) \
            else f"No suite failed of {len(suites)}"
    w(f'<ul class="labels">\n<li>{escape(version)} · {escape(values["RELEASE_DATE"])}</li>\n'
      f'<li>Tested {escape(data["date"])}</li>\n<li>{escape(verdict)}</li>\n</ul>\n')
    w(f'<p class="contact">Contact: <a href="mailto:{escape(email)}">{escape(email)}</a> · '
      f'<a href="{escape(website)}">{escape(website)}</a></p>\n</div>\n</header>\n<main>\n')

    # 1. Summary
    inner_skips = [(suite, case, why) for suite in suites if suite.result == "passed"
                   for case, why in suite.skipped_cases()]
    w('<section id="summary">\n<h2>1. Summary</h2>\n')
    w(f'<p>This report belongs to <code>{escape(values["SETUP_FILE_NAME"])}</code>, release '
      f'{escape(version)}, and was written by <code>./test.sh</code> on {escape(data["date"])}. '
      f'CTest ran {escape(data["selection"])}.</p>\n')
    if junit_problem:
        w(f"<p>{escape(junit_problem)}</p>\n")
    else:
        tally = {}
        for suite in suites:
            tally[suite.result] = tally.get(suite.result, 0) + 1
        parts = ", ".join(f"{n} {r}" for r, n in tally.items())
        skipped_cases = f"; {plural(len(inner_skips), 'case')} skipped inside passing suites" if inner_skips else ""
        w(f"<p>{len(suites)} suites: {escape(parts)}{escape(skipped_cases)}.</p>\n")
    w("<p>The automated tests run the bridge under Wine against a simulated radio, on Wine's "
      "implementation of the Win32 serial functions over a Linux pseudo-terminal, and check the "
      "installer script and the setup program without CPS. Real radios, cables and their drivers, "
      "Windows 11 ARM64 and the real CPS are covered only by the hardware record in section 6 and by "
      "system-test runs recorded on real machines in section 5.</p>\n")
    w("</section>\n")

    # 2. Files tested
    w('<section id="files">\n<h2>2. Files tested</h2>\n<table>\n<thead><tr><th scope="col">File</th>'
      '<th scope="col">SHA-256</th></tr></thead>\n<tbody>\n')
    for name, digest in data["files"]:
        shown = f"<code>{digest}</code>" if digest else "not built"
        w(f"<tr><td>{name}</td><td>{shown}</td></tr>\n")
    w("</tbody>\n</table>\n<p>Digests in upper-case letters, as <code>Get-FileHash</code> prints them; "
      "<code>SHA256SUMS</code> holds the setup program's in lower case, and the comparison ignores "
      "the letter case. The system-test scenarios ran the test build of the setup program, which carries "
      "the same bridge and script template with the stand-in Motorola libraries' digests; its payload "
      "digest is the SHA-256 of the lines \"name digest\" of its three files.</p>\n</section>\n")

    # 3. Test suites
    w('<section id="suites">\n<h2>3. Test suites</h2>\n')
    if junit_problem:
        w(f"<p>{escape(junit_problem)}</p>\n")
    else:
        groups = {}
        for suite in suites:
            groups.setdefault(suite.subsystem, []).append(suite)
        order = [g for g in SUBSYSTEMS + [OTHER] if g in groups]
        w('<table>\n<thead><tr><th scope="col">Subsystem</th><th scope="col">Suites</th>'
          '<th scope="col">Time</th></tr></thead>\n<tbody>\n')
        for group in order:
            members = groups[group]
            counts = {}
            for suite in members:
                counts[suite.result] = counts.get(suite.result, 0) + 1
            text = ", ".join(f"{n} {r}" for r, n in counts.items())
            cases = sum(len(s.skipped_cases()) for s in members if s.result == "passed")
            if cases:
                text += f"; {plural(cases, 'case')} skipped"
            worst = "failed" if any(s.counts_as_failure for s in members) else \
                "skipped" if cases or any(s.result != "passed" for s in members) else "passed"
            seconds = sum(s.seconds for s in members)
            w(f'<tr><td>{escape(group)}</td><td><span class="{worst}">{escape(text)}</span></td>'
              f'<td class="figure">{seconds:.0f} s</td></tr>\n')
        w("</tbody>\n</table>\n")

        problems = [s for s in suites if s.result != "passed"]
        w("<h3>Failures and skips</h3>\n")
        if problems or inner_skips:
            w('<ul class="problems">\n')
            for suite in sorted(problems, key=lambda s: not s.counts_as_failure):
                w(f'<li><code>{escape(suite.name)}</code> ({escape(suite.subsystem)}): '
                  f'<span class="{suite.result.replace(" ", "-")}">{escape(suite.result)}</span>'
                  f' — {escape(suite.reason())}</li>\n')
            for suite, case, why in inner_skips:
                w(f'<li><code>{escape(suite.name)}</code> ({escape(suite.subsystem)}): case '
                  f'<code>{escape(case)}</code> <span class="skipped">skipped</span> — {escape(why)}</li>\n')
            w("</ul>\n")
        else:
            w("<p>None: every suite ran and passed, and none skipped a case.</p>\n")

        w("<h3>Passing suites</h3>\n")
        for group in order:
            passing = [s for s in groups[group] if s.result == "passed"]
            if passing:
                listed = " · ".join(f"{escape(s.name)} {s.seconds:.1f} s" for s in passing)
                w(f'<p class="passing"><strong>{escape(group)}</strong> ({len(passing)}): {listed}</p>\n')

        for suite in failed:
            tail = "\n".join(suite.output.rstrip("\n").split("\n")[-FAILURE_LINES:])
            w(f"<h3>{escape(suite.name)}: {escape(suite.result)}</h3>\n")
            w(f"<pre>{escape(tail) or '(no output)'}</pre>\n")
    w("</section>\n")

    # 4. Figures
    w('<section id="figures">\n<h2>4. Figures of the short runs</h2>\n<table>\n<thead><tr>'
      '<th scope="col">Run</th><th scope="col">Figures</th></tr></thead>\n<tbody>\n')
    results = {s.name: s.result for s in suites}
    for label, suite, name, text in FIGURE_RUNS:
        figures = data["figures"].get(name)
        kind = "figure"
        if suite not in results:
            shown = f"Not run in this test run ({suite})."
        elif results[suite] not in ("passed", "failed"):
            shown = f"{suite}: {results[suite]}; no figures."
        elif figures is None:
            shown = f"{suite} {results[suite]} and wrote no figures."
            kind = "figure failed"
        else:
            rendered, missing = figures_text(text, figures)
            if missing:
                shown = f"{suite} {results[suite]}, but its figures lack: {', '.join(missing)}."
                kind = "figure failed"
            else:
                shown = f"{rendered}. From {suite}, {results[suite]}."
        w(f'<tr><td>{escape(label)}</td><td class="{kind}">{escape(shown)}</td></tr>\n')
    w("</tbody>\n</table>\n<p>The short runs are part of every test run; the long runs, with their "
      "figures, are <code>tools/fuzz-bridge.sh</code>, <code>tools/soak-bridge.sh</code> and "
      "<code>tools/bench-bridge.sh</code>.</p>\n</section>\n")

    # 5. System test
    w('<section id="system">\n<h2>5. System-test scenarios</h2>\n')
    run, problem, tail = data["system"]
    recorded = data["recorded"]
    runs = []
    if run is not None:
        runs.append(("This test run", run))
    elif problem:
        w(f"<p>This run's system test <span class=\"failed\">failed</span>: its results file is not what "
          f"the driver writes: {escape(problem)}</p>\n")
    elif tail:
        w("<p>This run's system test started and <span class=\"failed\">failed</span> without writing "
          "results. The last lines of its output:</p>\n")
        w(f"<pre>{escape(tail)}</pre>\n")
    else:
        w("<p>The system test did not run in this test run.</p>\n")
    for name, recorded_run, recorded_problem in recorded:
        if recorded_run is None:
            w(f'<p>Recorded run <code>{escape(name)}</code> <span class="failed">cannot be read</span>: '
              f"{escape(recorded_problem)}</p>\n")
        else:
            runs.append((f"Recorded: {name}", recorded_run))
    if runs:
        current = data["bundle"]
        w('<table>\n<thead><tr><th scope="col">Run</th><th scope="col">Platform and files</th></tr>'
          '</thead>\n<tbody>\n')
        for title, shown_run in runs:
            w(f"<tr><td>{escape(title)}</td><td>{escape(platform_text(shown_run))}; tested "
              f"{escape(tested_files(shown_run, current))} (setup <code>{shown_run.platform['setup-sha256']}"
              f"</code>, driver <code>{shown_run.platform['driver-sha256']}</code>), "
              f"{escape(shown_run.platform['date'])}</td></tr>\n")
        w("</tbody>\n</table>\n")
        numbers = sorted({s.number for _, r in runs for s in r.scenarios})
        w('<table>\n<thead><tr><th scope="col">Scenario</th>')
        for title, _ in runs:
            w(f'<th scope="col">{escape(title)}</th>')
        w("</tr></thead>\n<tbody>\n")
        for number_ in numbers:
            titles = [s.title for _, r in runs for s in r.scenarios if s.number == number_]
            w(f"<tr><td>{number_}. {escape(titles[0])}</td>")
            for _, shown_run in runs:
                scenario = next((s for s in shown_run.scenarios if s.number == number_), None)
                if scenario is None:
                    w('<td><span class="not-run">not run</span></td>')
                else:
                    detail = f": {scenario.detail}" if scenario.detail else ""
                    w(f'<td><span class="{scenario.result}">{scenario.result}</span>, {escape(scenario.seconds)} s'
                      f"{escape(detail)}{escape(scenario_note(shown_run, scenario, titles[0]))}</td>")
            w("</tr>\n")
        w("<tr><td>The machine afterwards</td>")
        for _, shown_run in runs:
            kind = {"given-back": "passed", "differences": "failed", "kept": "skipped"}[shown_run.machine]
            words = {"given-back": "given back as found", "differences": "differs from before the run",
                     "kept": "kept for inspection (-Keep)"}[shown_run.machine]
            detail = f": {shown_run.machine_detail}" if shown_run.machine_detail else ""
            w(f'<td><span class="{kind}">{words}</span>{escape(detail)}</td>')
        w("</tr>\n</tbody>\n</table>\n")
    w("<p>Runs on real machines are the driver's <code>results.tsv</code> files, copied unchanged into "
      "<code>docs/system-runs/</code>.</p>\n</section>\n")

    # 6. Hardware record
    w('<section id="hardware">\n<h2>6. Hardware record</h2>\n<table>\n<thead><tr>'
      '<th scope="col">Component</th><th scope="col">Verified status</th></tr></thead>\n<tbody>\n')
    for row in data["hardware"]:
        w(f"<tr><td>{escape(row.component)}</td><td>{hardware_record.status_html(row)}</td></tr>\n")
    w("</tbody>\n</table>\n<p>Results of tests on real hardware, from the release's hardware record; "
      "a row without a recorded result reads \"Not verified\". Section 2 of "
      "<code>Documentation.html</code> shows the same rows beside each requirement.</p>\n</section>\n")

    w(f'<footer>\n<p>Harlune Bridge is made by {escape(values["MAKER_NAME"])} · '
      f'{escape(values["AUTHOR_CREDIT"])}</p>\n'
      f'<p><a href="mailto:{escape(email)}">{escape(email)}</a> · <a href="{escape(website)}">'
      f'{escape(website)}</a></p>\n</footer>\n</main>\n</body>\n</html>\n')
    return "".join(out)


def collect(args, values):
    out = args.out
    host = os.path.join(out, "host")
    labels = read_labels(args.tests_json or os.path.join(host, "ctest-tests.json"))
    suites, junit_problem = read_junit(args.junit or os.path.join(host, "ctest-junit.xml"), labels)
    figures_dir = args.figures or os.path.join(host, "figures")
    files = [
        (values["SETUP_FILE_NAME"], os.path.join(out, "release", values["SETUP_FILE_NAME"])),
        ("HARLUNE.dll", os.path.join(out, "pe", "payload", "HARLUNE.dll")),
        ("install.ps1", os.path.join(out, "pe", "payload", "install.ps1")),
    ]
    bundle = bundle_digests(out)
    results = args.scenarios or os.path.join(host, "system", "scenarios.tsv")
    date = args.date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return {
        "date": date,
        "selection": args.selection or "every suite",
        "suites": suites,
        "junit_problem": junit_problem,
        "files": [(f"<code>{escape(name)}</code>", sha256_upper(path)) for name, path in files] + [
            ("<code>harlune-setup-test.exe</code>, the system test's setup program", bundle[0]),
            ("its payload (three files)", bundle[1]),
            ("the system test's driver (" + ", ".join(f"<code>{escape(name)}</code>" for name in system_results.DRIVER_FILES)
             + ")", bundle[2])],
        "figures": {name: read_figures(figures_dir, name) for _, _, name, _ in FIGURE_RUNS},
        "system": read_system_run(results, os.path.join(os.path.dirname(results), "driver.log")),
        "recorded": recorded_runs(args.system_runs),
        "bundle": bundle,
        "hardware": hardware_record.load(args.hardware_record),
    }


def main(argv):
    if argv == ["--ctest-options"]:
        print("\n".join(CTEST_OPTIONS))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="the output folder of ./test.sh")
    parser.add_argument("--output", help="the report file (default: the release folder, named from the settings)")
    parser.add_argument("--selection", help="which suites CTest was asked to run, in words")
    parser.add_argument("--junit", help="CTest's JUnit file")
    parser.add_argument("--figures", help="folder of the short runs' figure files")
    parser.add_argument("--tests-json", help="ctest --show-only=json-v1's listing, for the suites' labels")
    parser.add_argument("--scenarios", help="the system test's results file (its driver.log beside it)")
    parser.add_argument("--system-runs", default=SYSTEM_RUNS_DIR, help="folder of runs recorded on real machines")
    parser.add_argument("--hardware-record", default=hardware_record.RECORD_FILE)
    parser.add_argument("--date", help="the date shown (default: now, UTC)")
    args = parser.parse_args(argv)

    values = settings.load()
    try:
        data = collect(args, values)
    except hardware_record.RecordError as error:
        print(f"test report: {error}", file=sys.stderr)
        return 1
    output = args.output or os.path.join(args.out, "release", values["TEST_REPORT_FILE_NAME"])
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    partial = output + ".partial"
    with open(partial, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(render(values, data))
    os.replace(partial, output)
    print(f"Test report: {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
