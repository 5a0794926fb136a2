#!/usr/bin/env python3
"""Writes the release's test report: one self-contained HTML page in the style of
the documentation page.

    test_report.py --out DIR [--selection TEXT] [--output FILE] [...]

It reads, from the output folder DIR of ./test.sh: the tested files (the setup
program in DIR/release, the bridge and the installer script in DIR/pe/payload),
CTest's JUnit results (DIR/host/ctest-junit.xml), the figures that the short runs
write (DIR/host/figures/*.json), the system test's scenarios
(DIR/host/system/scenarios.tsv) when that test ran, and the hardware record
(docs/hardware-record.tsv). Whatever is missing is reported as missing; the page
is written in every case, so that a failed run has its report too.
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

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PAGE_TEMPLATE = os.path.join(SOURCE, "docs", "Documentation.html.in")
SCENARIO_COLUMNS = ["scenario", "title", "result", "seconds"]
FAILURE_LINES = 40

# Rules of the report's own, after the documentation page's style sheet.
REPORT_STYLE = """\
.passed, .verified { color: #17643a; font-weight: 600; }
.failed { color: #a4161a; font-weight: 600; }
.skipped, .not-run, .not-verified { color: #4f6470; font-weight: 600; }
td.figure { font-variant-numeric: tabular-nums; }
h3 { font-size: 17px; margin: 16px 0 6px; }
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

class Suite:
    def __init__(self, name, result, seconds, message, output):
        self.name, self.result, self.seconds, self.message, self.output = name, result, seconds, message, output

    @property
    def counts_as_failure(self):
        # CTest counts a test that could not run (no executable, a failed fixture)
        # as failed; a skip that the test asked for, and a disabled test, it does not.
        return self.result in ("failed", "not run")

    def inner_skips(self):
        """Cases that a unittest suite skipped inside a passing run."""
        match = re.search(r"^OK \(skipped=(\d+)\)$", self.output, re.M)
        return int(match.group(1)) if match else 0


def read_junit(path):
    """(suites, problem): the test cases of CTest's JUnit file, in run order."""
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
        suites.append(Suite(case.get("name", "?"), result, seconds, message,
                            case.findtext("system-out") or ""))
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


def number(value, digits=0):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "?"
    return f"{value:,.{digits}f}"


def fuzz_text(f):
    return (f"{number(f.get('executions'))} executions in {number(f.get('seconds'))} s "
            f"({number(f.get('executions per second'))} a second); coverage: "
            f"{number(f.get('edges'))} edges, {number(f.get('features'))} features, "
            f"corpus of {number(f.get('corpus'))} inputs")


def soak_text(f):
    return (f"{number(f.get('steps'))} steps, {number(f.get('operations'))} operations, "
            f"{number(f.get('faults injected'))} faults injected, {number(f.get('native failures'))} "
            f"native failures, {number(f.get('recoveries'))} recoveries; handles with the port open "
            f"{number(f.get('handles first'))} at the start, {number(f.get('handles last'))} at the end; "
            f"seed {f.get('seed', '?')}, {number(f.get('seconds'), 1)} s")


def bench_text(f):
    return (f"added share of wire time {number(f.get('added share of wire time'), 2)} %: "
            f"{number(f.get('added ms'), 3)} ms added to an exchange of "
            f"{number(f.get('wire ms at 9600 baud'), 3)} ms on the wire at 9600 baud "
            f"(medians over {number(f.get('requests per side', f.get('requests')))} requests a side)")


# Run, the CTest suite that writes its figures, the figure file, its rendering.
FIGURE_RUNS = [
    ("Fuzzing of the request frame", "reliability.fuzz_short", "fuzz", fuzz_text),
    ("Soak of the bridge under wine", "reliability.soak_short", "soak", soak_text),
    ("Bridge benchmark against plain Win32 serial calls", "serial.bench_smoke", "bench", bench_text),
]


# ---- the system test's scenarios --------------------------------------------------

def read_scenarios(path):
    """(rows, problem); rows is None when the system test did not run."""
    if not os.path.isfile(path):
        return None, None
    with open(path, encoding="utf-8", errors="replace") as handle:
        lines = [line.rstrip("\r\n") for line in handle if line.strip()]
    if not lines or lines[0].split("\t") != SCENARIO_COLUMNS:
        return [], f"{os.path.basename(path)} does not start with the header {' / '.join(SCENARIO_COLUMNS)}."
    rows, bad = [], []
    for number_, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != len(SCENARIO_COLUMNS) or fields[2] not in ("passed", "failed"):
            bad.append(number_)
            continue
        rows.append(dict(zip(SCENARIO_COLUMNS, fields)))
    problem = f"Lines not understood in {os.path.basename(path)}: {', '.join(map(str, bad))}." if bad else None
    return rows, problem


# ---- the page ---------------------------------------------------------------------

def result_cell(result, extra=""):
    kind = result.replace(" ", "-")
    return f'<td><span class="{kind}">{escape(result)}</span>{escape(extra)}</td>'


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
        w(f"<p>{len(suites)} suites: {escape(parts)}.</p>\n")
    w("<p>The automated tests run the bridge under Wine against a simulated radio, on Wine's "
      "implementation of the Win32 serial functions over a Linux pseudo-terminal, and check the "
      "installer script and the setup program without CPS. Real radios, cables and their drivers, "
      "Windows 11 ARM64 and the real CPS are covered only by the hardware record in section 6.</p>\n")
    w("</section>\n")

    # 2. Files tested
    w('<section id="files">\n<h2>2. Files tested</h2>\n<table>\n<thead><tr><th scope="col">File</th>'
      '<th scope="col">SHA-256</th></tr></thead>\n<tbody>\n')
    for name, digest in data["files"]:
        shown = f"<code>{digest}</code>" if digest else "not built"
        w(f"<tr><td><code>{escape(name)}</code></td><td>{shown}</td></tr>\n")
    w("</tbody>\n</table>\n<p>Digests in upper-case letters, as <code>Get-FileHash</code> prints them; "
      "<code>SHA256SUMS</code> holds the setup program's in lower case, and the comparison ignores "
      "the letter case.</p>\n</section>\n")

    # 3. Test suites
    w('<section id="suites">\n<h2>3. Test suites</h2>\n')
    if junit_problem:
        w(f"<p>{escape(junit_problem)}</p>\n")
    else:
        w('<table>\n<thead><tr><th scope="col">Suite</th><th scope="col">Result, time</th></tr></thead>\n'
          '<tbody>\n')
        for suite in suites:
            extra = ""
            skips = suite.inner_skips() if suite.result == "passed" else 0
            if skips:
                extra = f" ({skips} case{'s' if skips > 1 else ''} skipped)"
            elif suite.message and suite.result != "passed":
                extra = f" ({suite.message})"
            if suite.result in ("passed", "failed"):
                extra += f", {suite.seconds:.1f} s"
            w(f"<tr><td><code>{escape(suite.name)}</code></td>{result_cell(suite.result, extra)}</tr>\n")
        w("</tbody>\n</table>\n")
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
        if suite not in results:
            shown = f"Not run in this test run ({suite})."
        elif results[suite] not in ("passed", "failed"):
            shown = f"{suite}: {results[suite]}; no figures."
        elif figures is None:
            shown = f"{suite} {results[suite]} and wrote no figures."
        else:
            shown = f"{text(figures)}. From {suite}, {results[suite]}."
        w(f'<tr><td>{escape(label)}</td><td class="figure">{escape(shown)}</td></tr>\n')
    w("</tbody>\n</table>\n<p>The short runs are part of every test run; the long runs, with their "
      "figures, are <code>tools/fuzz-bridge.sh</code>, <code>tools/soak-bridge.sh</code> and "
      "<code>tools/bench-bridge.sh</code>.</p>\n</section>\n")

    # 5. System test
    w('<section id="system">\n<h2>5. System-test scenarios</h2>\n')
    rows, problem = data["scenarios"]
    if rows is None:
        w("<p>The system test did not run: this test run left no scenario list.</p>\n")
    else:
        if rows:
            w('<table>\n<thead><tr><th scope="col">Scenario</th><th scope="col">Title</th>'
              '<th scope="col">Result, time</th></tr></thead>\n<tbody>\n')
            for row in rows:
                w(f"<tr><td><code>{escape(row['scenario'])}</code></td><td>{escape(row['title'])}</td>"
                  f"{result_cell(row['result'], ', ' + row['seconds'] + ' s')}</tr>\n")
            w("</tbody>\n</table>\n")
        else:
            w("<p>The system test listed no scenario.</p>\n")
        if problem:
            w(f"<p>{escape(problem)}</p>\n")
    w("</section>\n")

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
    suites, junit_problem = read_junit(args.junit or os.path.join(out, "host", "ctest-junit.xml"))
    figures_dir = args.figures or os.path.join(out, "host", "figures")
    files = [
        (values["SETUP_FILE_NAME"], os.path.join(out, "release", values["SETUP_FILE_NAME"])),
        ("HARLUNE.dll", os.path.join(out, "pe", "payload", "HARLUNE.dll")),
        ("install.ps1", os.path.join(out, "pe", "payload", "install.ps1")),
    ]
    date = args.date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return {
        "date": date,
        "selection": args.selection or "every suite",
        "suites": suites,
        "junit_problem": junit_problem,
        "files": [(name, sha256_upper(path)) for name, path in files],
        "figures": {name: read_figures(figures_dir, name) for _, _, name, _ in FIGURE_RUNS},
        "scenarios": read_scenarios(args.scenarios or os.path.join(out, "host", "system", "scenarios.tsv")),
        "hardware": hardware_record.load(args.hardware_record),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="the output folder of ./test.sh")
    parser.add_argument("--output", help="the report file (default: the release folder, named from the settings)")
    parser.add_argument("--selection", help="which suites CTest was asked to run, in words")
    parser.add_argument("--junit", help="CTest's JUnit file")
    parser.add_argument("--figures", help="folder of the short runs' figure files")
    parser.add_argument("--scenarios", help="the system test's scenario list")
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
