"""The release's test report and the hardware record: what the report takes from
CTest's results (made by a real CTest run, report_fixture.py), the figure files,
the system test's results and the runs recorded on real machines, and the tested
files; that the page and the report show the same hardware record; that a broken
record stops both; and that ./test.sh writes the report after a failed run too."""
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The documentation page's test helpers (tests/docs): the page's loader and its form checks, which the report shares.
sys.path.insert(1, os.path.join(HERE, "..", "docs"))
sys.path.insert(1, os.path.join(HERE, "..", "support"))
import page  # noqa: E402
import product  # noqa: E402
import report_fixture  # noqa: E402
import test_page_form  # noqa: E402
import hardware_record  # noqa: E402  (build/hardware_record.py, on the path through page)
import system_results  # noqa: E402
import test_report  # noqa: E402

SETTINGS = page.settings.load()
FIXTURE = report_fixture.FIXTURE
COMPONENTS = hardware_record.COMPONENTS
CTEST = {}


def setUpModule():
    CTEST["folder"] = tempfile.mkdtemp(prefix="release-report-ctest-")
    CTEST["junit"], CTEST["listing"] = report_fixture.make_ctest_results(CTEST["folder"])


def tearDownModule():
    shutil.rmtree(CTEST["folder"], True)


def make_report(out, output, *extra, **options):
    return report_fixture.make_report(out, output, CTEST["junit"], CTEST["listing"], *extra, **options)


def stamp_page(output, record):
    done = subprocess.run([sys.executable, "-B", page.FILL, "--template", page.TEMPLATE, "--output", output,
                           "--hardware-record", record], capture_output=True, text=True, check=False)
    return done.returncode, done.stderr


def read_html(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    return text, page.parse(text)[0]


def section(root, section_id):
    return next(s for s in page.sections(root) if s.attrs.get("id") == section_id)


def body_rows(table):
    return [[cell.text() for cell in tr.elements()] for tr in table.find("tbody").find_all("tr")]


def hardware_statuses(table):
    """Component -> status text, for a table whose rows hold a status span (the
    page's "Verified status: " label taken off)."""
    found = {}
    for tr in table.find("tbody").find_all("tr"):
        status = tr.find("span", "status")
        if status is not None:
            found[tr.elements()[0].text()] = status.text().removeprefix("Verified status: ")
    return found


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(data)


def run_file(path, titles=None, **platform):
    """The fixture's results file with some platform values and scenario titles
    ({number: title}) replaced, written to path."""
    with open(os.path.join(FIXTURE, "results.tsv"), encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    for number, line in enumerate(lines):
        fields = line.split("\t")
        if fields[0] == "platform" and fields[1] in platform:
            lines[number] = "\t".join(["platform", fields[1], platform[fields[1]]])
        if fields[0] == "scenario" and titles and int(fields[1]) in titles:
            lines[number] = "\t".join(fields[:2] + [titles[int(fields[1])]] + fields[3:])
    write(path, "\n".join(lines).encode("utf-8"))
    return path


class FixtureOutput:
    """An output folder with a release, a payload, a system-test bundle and a
    report made from the real CTest run and the fixture's files."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="release-report-")
        cls.out = cls.folder.name
        cls.files = {
            os.path.join("release", SETTINGS["SETUP_FILE_NAME"]): b"MZ setup",
            os.path.join("pe", "payload", "HARLUNE.dll"): b"MZ bridge",
            os.path.join("pe", "payload", "install.ps1"): b"# script\r\n",
        }
        cls.bundle = {
            os.path.join("system-test", "harlune-setup-test.exe"): b"MZ test setup",
            os.path.join("system-test", "payload", "HARLUNE.dll"): b"MZ bridge",
            os.path.join("system-test", "payload", "install.ps1"): b"# script for the stand-ins\r\n",
            os.path.join("system-test", "payload", "Documentation.html"): b"<!DOCTYPE html>",
            os.path.join("system-test", "Invoke-SystemTest.ps1"): b"# the driver\r\n",
            os.path.join("system-test", "Kit.psm1"): b"# the kit's routines\r\n",
            os.path.join("system-test", "Kit.cs"): b"// the window helpers\r\n",
            os.path.join("system-test", "Product.psd1"): b"@{}\r\n",
        }
        for relative, data in {**cls.files, **cls.bundle}.items():
            write(os.path.join(cls.out, relative), data)
        cls.driver_digest = system_results.driver_digest(
            {name: hashlib.sha256(cls.bundle[os.path.join("system-test", name)]).hexdigest().upper()
             for name in system_results.DRIVER_FILES})
        cls.setup_digest = hashlib.sha256(cls.bundle[os.path.join("system-test", "harlune-setup-test.exe")]).hexdigest().upper()
        cls.payload_digest = system_results.payload_digest(
            {name: hashlib.sha256(cls.bundle[os.path.join("system-test", "payload", name)]).hexdigest().upper()
             for name in product.PAYLOAD})
        cls.report = os.path.join(cls.out, "report.html")
        code, errors = make_report(cls.out, cls.report)
        if code != 0:
            raise AssertionError(errors)
        cls.text, cls.root = read_html(cls.report)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()


class ReportContents(FixtureOutput, unittest.TestCase):
    def test_one_line_per_subsystem_with_its_counts(self):
        rows = body_rows(section(self.root, "suites").find("table"))
        self.assertEqual([row[:2] for row in rows], [
            ["bridge", "1 passed"],
            ["serial", "1 failed"],
            ["setup", "1 skipped"],
            ["release", "1 passed; 1 case skipped"],
            ["reliability", "1 failed, 1 not run, 1 passed"],
        ])

    def test_failures_and_skips_come_first_each_with_its_reason(self):
        items = [li.text() for li in section(self.root, "suites").find("ul", "problems").find_all("li")]
        self.assertEqual(items, [
            "serial.fails (serial): failed — AssertionError: reply <0f 00> & more",
            "reliability.prefix (reliability): failed — Cannot run: no prefix",
            "reliability.soak_short (reliability): not run — Fixture dependency failed: "
            "Failed test dependencies: reliability.prefix",
            "setup.skipped_whole (setup): skipped — SKIP_RETURN_CODE=77: Skipped: needs an X display, and none is here",
            "release.long_with_skip (release): case __main__.Cases.test_b_needs_a_radio skipped — "
            "needs a radio on COM9 & a cable",
        ])
        passing = [p.text() for p in section(self.root, "suites").find_all("p", "passing")]
        self.assertEqual([re.sub(r" \d+\.\d s", " t", text) for text in passing],
                         ["bridge (1): bridge.passes t", "release (1): release.long_with_skip t",
                          "reliability (1): reliability.fuzz_short t"])

    def test_a_case_skipped_after_long_output_needs_the_whole_output(self):
        # CTest keeps 1 KB of a passing test's output unless told otherwise, and
        # cuts the end, where the skip is: with its defaults the skip is lost.
        folder = tempfile.mkdtemp(prefix="release-report-default-")
        self.addCleanup(shutil.rmtree, folder, True)
        junit, listing = report_fixture.make_ctest_results(folder, options=[])
        suites = {s.name: s for s in test_report.read_junit(junit, test_report.read_labels(listing))[0]}
        self.assertEqual(suites["release.long_with_skip"].skipped_cases(), [])
        kept = {s.name: s for s in test_report.read_junit(CTEST["junit"])[0]}["release.long_with_skip"]
        self.assertGreater(len(kept.output), 2048)
        self.assertEqual(kept.skipped_cases(), [("__main__.Cases.test_b_needs_a_radio", "needs a radio on COM9 & a cable")])

    def test_failures_are_counted_as_ctest_counts_them_and_show_their_output(self):
        # A test that could not run is a failure to CTest; a requested skip is not.
        labels = [li.text() for li in self.root.find("ul", "labels").find_all("li")]
        self.assertEqual(labels[-1], "3 of 7 suites failed")
        self.assertIn("7 suites: 3 passed, 2 failed, 1 skipped, 1 not run; 1 case skipped inside passing suites.",
                      section(self.root, "summary").text())
        suites = section(self.root, "suites")
        self.assertEqual([h.text() for h in suites.find_all("h3")][2:],
                         ["serial.fails: failed", "reliability.prefix: failed", "reliability.soak_short: not run"])
        self.assertIn("AssertionError: reply <0f 00> & more", suites.find("pre").raw_text())

    def test_digests_of_the_tested_files_and_of_the_system_tests_setup_program(self):
        rows = body_rows(section(self.root, "files").find("table"))
        expected = [[os.path.basename(p), hashlib.sha256(d).hexdigest().upper()] for p, d in self.files.items()]
        expected += [["harlune-setup-test.exe, the system test's setup program", self.setup_digest],
                     ["its payload (three files)", self.payload_digest],
                     ["the system test's driver (Invoke-SystemTest.ps1, Kit.psm1, Kit.cs, Product.psd1)",
                      self.driver_digest]]
        self.assertEqual(rows, expected)

    def test_figures_of_the_short_runs(self):
        rows = dict(body_rows(section(self.root, "figures").find("table")))
        fuzz, soak, bench = rows.values()
        for needed in ("123,456 executions in 20 s", "6,172 a second", "811 edges", "2,950 features",
                       "344 inputs", "reliability.fuzz_short, passed"):
            self.assertIn(needed, fuzz)
        # A figure file of a suite that did not run in this run is not this run's.
        self.assertEqual(soak, "reliability.soak_short: not run; no figures.")
        self.assertEqual(bench, "Not run in this test run (serial.bench_smoke).")

    def test_this_runs_system_test_with_its_platform(self):
        tables = section(self.root, "system").find_all("table")
        platform = dict(body_rows(tables[0]))["This test run"]
        for needed in ("Windows 11 Pro 24H2 (build 26100.4652)", "ARM64 machine, AMD64 to the installer",
                       "Arm64 PowerShell 5.1.26100.4652 Desktop",
                       "CLR 4.0.30319.42000", "display language de-DE", "not under Wine", "radio: COM4",
                       "tested an earlier build's files with another build's driver", "2031-01-02T09:30:00Z"):
            self.assertIn(needed, platform)
        self.assertEqual(body_rows(tables[1]), [
            ["1. Before installation the CPS stand-in fails <at> the device open & stops", "passed, 0.4 s"],
            ["2. setup /quiet installs; the CPS stand-in reads the radio through the bridge",
             "failed, 17.9 s: setup /quiet exit code: expected '0', found '1'"],
            ["The machine afterwards", "given back as found"],
        ])

    def test_header_date_and_identity_come_from_the_run_and_the_settings(self):
        self.assertEqual(self.root.find("title").text(),
                         f"{SETTINGS['PRODUCT_TITLE']} — Test report {SETTINGS['PRODUCT_VERSION']}")
        labels = [li.text() for li in self.root.find("ul", "labels").find_all("li")]
        self.assertEqual(labels[:2], [f"{SETTINGS['PRODUCT_VERSION']} · {SETTINGS['RELEASE_DATE']}",
                                      "Tested 2031-01-03 10:00 UTC"])
        self.assertIn(SETTINGS["SETUP_FILE_NAME"], section(self.root, "summary").text())

    def test_no_figure_or_value_is_shown_as_a_question_mark(self):
        self.assertNotIn("?", section(self.root, "figures").text())
        self.assertNotIn("?", section(self.root, "suites").find("table").text())

    def test_report_loads_nothing_and_carries_the_page_style_sheet(self):
        self.assertEqual(test_page_form.loading_problems(self.text), [])
        styles = self.root.find_all("style")
        self.assertEqual(len(styles), 1)
        with open(page.TEMPLATE, encoding="utf-8") as handle:
            page_style = re.search(r"<style>\n(.*?)</style>", handle.read(), re.S).group(1)
        self.assertTrue(styles[0].raw_text().lstrip("\n").startswith(page_style))


class RecordedRuns(FixtureOutput, unittest.TestCase):
    """Runs on real machines, copied into the system-runs folder, beside this run's."""

    def report_with(self, runs):
        folder = tempfile.mkdtemp(prefix="release-report-runs-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, make in runs.items():
            make(os.path.join(folder, name))
        output = os.path.join(folder, "report.html")
        code, errors = make_report(self.out, output, system_runs=folder)
        self.assertEqual(code, 0, errors)
        return section(read_html(output)[1], "system")

    def test_each_recorded_run_shows_its_platform_and_whether_it_tested_this_builds_files(self):
        shown = self.report_with({
            "2031-01-02-surface.tsv": lambda path: run_file(path, **{"setup-sha256": self.setup_digest,
                                                                     "payload-sha256": self.payload_digest,
                                                                     "driver-sha256": self.driver_digest}),
            "2030-12-01-older.tsv": lambda path: run_file(path, **{"windows-product": "Windows 11 Home"}),
        })
        platform = dict(body_rows(shown.find_all("table")[0]))
        self.assertEqual(list(platform), ["This test run", "Recorded: 2030-12-01-older.tsv",
                                          "Recorded: 2031-01-02-surface.tsv"])
        self.assertIn("tested this build's files with this build's driver", platform["Recorded: 2031-01-02-surface.tsv"])
        self.assertIn("Windows 11 Home", platform["Recorded: 2030-12-01-older.tsv"])
        self.assertIn("tested an earlier build's files with another build's driver",
                      platform["Recorded: 2030-12-01-older.tsv"])
        headers = [th.text() for th in shown.find_all("table")[1].find("thead").find_all("th")]
        self.assertEqual(headers, ["Scenario", "This test run", "Recorded: 2030-12-01-older.tsv",
                                   "Recorded: 2031-01-02-surface.tsv"])

    def test_each_run_cell_says_what_that_run_did_where_the_row_title_does_not(self):
        own_title = ("setup /quiet installs; the CPS stand-in reads the radio through the bridge "
                     "[no radio read: run without -ComPort]")
        shown = self.report_with({
            # The driver marks the titles of a run without a radio; its own title is shown.
            "a-marked.tsv": lambda path: run_file(path, titles={2: own_title}, radio="none"),
            # A run without a radio under the very title that reads one.
            "b-unmarked.tsv": lambda path: run_file(path, radio="none"),
            "c-with-radio.tsv": lambda path: run_file(path, titles={1: "Before installation, in other words"}),
        })
        rows = body_rows(shown.find_all("table")[1])
        self.assertEqual(rows[1][0], "2. setup /quiet installs; the CPS stand-in reads the radio through the bridge")
        this_run, marked, unmarked, with_radio = rows[1][1:]
        self.assertNotIn("this run's scenario", this_run)
        self.assertNotIn("no radio", this_run)
        self.assertIn("(this run's scenario: " + own_title + ")", marked)
        self.assertNotIn("no radio was read in this run", marked)
        self.assertIn("(no radio was read in this run)", unmarked)
        self.assertNotIn("this run's scenario", unmarked)
        self.assertNotIn("no radio", with_radio)
        first = rows[0]
        self.assertIn("(this run's scenario: Before installation, in other words)", first[4])
        self.assertEqual([cell for cell in first[1:4] if "this run's scenario" in cell], [])

    def test_a_run_file_that_the_driver_did_not_write_is_named_with_the_fault(self):
        def truncated(path):
            run_file(path)
            with open(path, encoding="utf-8") as handle:
                lines = handle.read().splitlines()
            write(path, ("\n".join(lines[:-1]) + "\n").encode())
        # (file made, words of the message)
        cases = [
            (lambda path: write(path, b"scenario\ttitle\tresult\tseconds\n1\tFresh\tpassed\t3\n"),
             "expected the format line"),
            (truncated, "no machine record at the end"),
            (lambda path: run_file(path, **{"setup-sha256": "not a digest"}), "setup-sha256 is not 64"),
            (lambda path: run_file(path, wine="maybe"), "platform wine is 'maybe'"),
            (lambda path: run_file(path, **{"driver-sha256": "abc"}), "driver-sha256 is not 64"),
            (lambda path: write(path, b"format\tharlune-system-results\t1\nplatform\twindows-product\tWindows 11\n"),
             "written by an earlier driver"),
        ]
        for make, words in cases:
            with self.subTest(words):
                shown = self.report_with({"bad.tsv": make})
                self.assertIn("Recorded run bad.tsv cannot be read", shown.text())
                self.assertIn(words, shown.text())


class SystemTestWithoutResults(FixtureOutput, unittest.TestCase):
    def report_for(self, driver_output):
        folder = tempfile.mkdtemp(prefix="release-report-system-")
        self.addCleanup(shutil.rmtree, folder, True)
        if driver_output is not None:
            write(os.path.join(folder, "driver.log"), driver_output.encode())
        output = os.path.join(folder, "report.html")
        code, errors = make_report(self.out, output, results=os.path.join(folder, "scenarios.tsv"))
        self.assertEqual(code, 0, errors)
        return section(read_html(output)[1], "system")

    def test_a_run_that_started_and_wrote_no_results_failed_and_shows_its_last_lines(self):
        lines = [f"line {n}" for n in range(100)] + ["Fatal error. Internal CLR error (0x80131506)"]
        shown = self.report_for("\n".join(lines) + "\n")
        self.assertIn("started and failed without writing results", shown.text())
        tail = shown.find("pre").raw_text()
        self.assertTrue(tail.endswith("Fatal error. Internal CLR error (0x80131506)"), tail)
        self.assertNotIn("line 69\n", tail)

    def test_a_run_that_did_not_start_says_so(self):
        self.assertIn("The system test did not run in this test run.", self.report_for(None).text())


class MissingInputs(unittest.TestCase):
    """The report is written whatever is missing, and says what is."""

    def test_nothing_built_no_results_no_system_test(self):
        with tempfile.TemporaryDirectory(prefix="release-report-") as out:
            output = os.path.join(out, "report.html")
            code, errors = report_fixture.make_report(out, output, os.path.join(out, "none.xml"),
                                                      os.path.join(out, "none.json"),
                                                      results=os.path.join(out, "none.tsv"))
            self.assertEqual(code, 0, errors)
            _, root = read_html(output)
        self.assertEqual([r[1] for r in body_rows(section(root, "files").find("table"))], ["not built"] * 6)
        self.assertIn("CTest wrote no results", section(root, "suites").text())
        self.assertEqual(section(root, "system").find("p").text(), "The system test did not run in this test run.")

    def test_figures_that_a_run_did_not_write_are_named_not_shown_as_question_marks(self):
        with tempfile.TemporaryDirectory(prefix="release-report-") as out:
            figures = os.path.join(out, "figures")
            shutil.copytree(os.path.join(FIXTURE, "figures"), figures)
            with open(os.path.join(figures, "fuzz.json"), encoding="utf-8") as handle:
                fuzz = json.load(handle)
            del fuzz["edges"], fuzz["corpus"]
            write(os.path.join(figures, "fuzz.json"), json.dumps(fuzz).encode())
            output = os.path.join(out, "report.html")
            self.assertEqual(make_report(out, output, figures=figures)[0], 0)
            rows = dict(body_rows(section(read_html(output)[1], "figures").find("table")))
        self.assertEqual(rows["Fuzzing of the request frame"],
                         "reliability.fuzz_short passed, but its figures lack: edges, corpus.")


class RunsInTheRepository(unittest.TestCase):
    def test_every_recorded_run_is_what_the_driver_writes(self):
        folder = test_report.SYSTEM_RUNS_DIR
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        for name in names:
            with self.subTest(name):
                self.assertTrue(name.endswith(".tsv"), f"{name} in docs/system-runs/ is not a results file (.tsv)")
                try:
                    run = system_results.load(os.path.join(folder, name))
                except system_results.FormatError as error:
                    self.fail(f"docs/system-runs/{name} is not what the system-test driver writes: {error}")
                self.assertFalse(run.under_wine, f"docs/system-runs/{name} is a run under Wine, not a real machine's")


class HardwareRecord(unittest.TestCase):
    def test_page_and_report_show_the_same_record(self):
        record = os.path.join(FIXTURE, "hardware-record.tsv")
        with tempfile.TemporaryDirectory(prefix="release-report-") as out:
            stamped, report = os.path.join(out, "page.html"), os.path.join(out, "report.html")
            self.assertEqual(stamp_page(stamped, record), (0, ""))
            self.assertEqual(make_report(out, report)[0], 0)
            on_page = hardware_statuses(page.sections(read_html(stamped)[1])[1].find("table"))
            in_report = hardware_statuses(section(read_html(report)[1], "hardware").find("table"))
        self.assertEqual(list(on_page), COMPONENTS)
        self.assertEqual(on_page, in_report)
        self.assertEqual(on_page["Operating system"],
                         "Verified on 2031-01-01: fixture: Windows 11 ARM64 → a made-up build")
        self.assertEqual(on_page["Cable"], "Failed on 2031-01-02: fixture: echo <missing> & more")
        self.assertEqual(on_page["CPS"], "Not verified")

    def test_built_page_shows_the_repository_record(self):
        rows = hardware_record.load()
        _, root = read_html(page.stamped_path())
        shown = hardware_statuses(page.sections(root)[1].find("table"))
        self.assertEqual(shown, {r.component: hardware_record.status_text(r) for r in rows})
        labels = {s.text().split(": ")[0] for s in page.sections(root)[1].find_all("span", "status")}
        self.assertEqual(labels, {"Verified status"})

    def test_template_has_one_status_per_component(self):
        with open(page.TEMPLATE, encoding="utf-8") as handle:
            template = handle.read()
        self.assertEqual(re.findall(r"@@(HARDWARE_[A-Z0-9_]+)@@", template),
                         [hardware_record.placeholder(c) for c in COMPONENTS])

    def test_broken_records_stop_the_page_and_the_report(self):
        header = "component\tstatus\tdate\tevidence\n"
        rest = "".join(c + "\t\t\t\n" for c in COMPONENTS[1:])
        cases = [
            ("status without a date", header + "Operating system\tVerified\t\tread and written\n" + rest),
            ("date that is no date", header + "Operating system\tVerified\t1 May 2031\tread\n" + rest),
            ("result without what was checked", header + "Operating system\tFailed\t2031-05-01\t\n" + rest),
            ("unknown status", header + "Operating system\tWorks\t2031-05-01\tread\n" + rest),
            ("evidence without a result", header + "Operating system\t\t\tread once\n" + rest),
            ("missing row", header + rest),
            ("unknown row", header + "Operating system\t\t\t\nGP999\t\t\t\n" + rest),
            ("repeated row", header + "Operating system\t\t\t\n" + "Operating system\t\t\t\n" + rest),
            ("wrong header", "component\tstatus\tevidence\n" + "Operating system\t\t\t\n" + rest),
        ]
        with tempfile.TemporaryDirectory(prefix="release-report-") as out:
            record = os.path.join(out, "record.tsv")
            for name, content in cases:
                with self.subTest(name):
                    with open(record, "w", encoding="utf-8") as handle:
                        handle.write(content)
                    code, errors = stamp_page(os.path.join(out, "page.html"), record)
                    self.assertEqual(code, 1)
                    self.assertIn("record.tsv", errors)
                    code, errors = make_report(out, os.path.join(out, "report.html"),
                                               "--hardware-record", record)
                    self.assertEqual(code, 1)
                    self.assertIn("record.tsv", errors)
                    self.assertFalse(os.path.exists(os.path.join(out, "report.html")))


FAKE_CTEST = """#!/bin/sh
# Stands in for ctest: lists the fixture's labels, or copies the fixture's results
# to --output-junit and fails.
for argument in "$@"; do
  if [ "$argument" = --show-only=json-v1 ]; then cat "$FIXTURE_LISTING"; exit 0; fi
done
while [ $# -gt 0 ]; do
  if [ "$1" = --output-junit ]; then cp "$FIXTURE_JUNIT" "$2"; fi
  shift
done
echo "7/7 Test #7: release.reproducible ...***Not Run (Disabled)"
echo
echo "71% tests passed, 2 tests failed out of 7"
echo
echo "The following tests FAILED:"
echo "	  3 - serial.session (Failed)"
echo "Errors while running CTest" >&2
exit 8
"""


class TestScript(unittest.TestCase):
    """./test.sh in a copy of the tree whose tool installation, build and CTest are stand-ins."""

    def test_failed_run_writes_the_report_exits_with_ctest_status_and_ends_with_its_summary(self):
        with tempfile.TemporaryDirectory(prefix="release-testsh-") as tree:
            for relative in ("test.sh", "build/settings.conf", "build/settings.py", "build/test_report.py",
                             "build/hardware_record.py", "build/system_results.py", "docs/Documentation.html.in", "docs/hardware-record.tsv"):
                os.makedirs(os.path.join(tree, os.path.dirname(relative)), exist_ok=True)
                shutil.copy2(os.path.join(page.SOURCE, relative), os.path.join(tree, relative))
            tools = os.path.join(tree, "bin")
            os.makedirs(os.path.join(tree, "tools"))
            os.makedirs(tools)
            stand_ins = {"tools/deps.sh": "#!/bin/sh\nexit 0\n", "build.sh": "#!/bin/sh\nexit 0\n",
                         "bin/cmake": "#!/bin/sh\nexit 0\n", "bin/ctest": FAKE_CTEST}
            for relative, content in stand_ins.items():
                path = os.path.join(tree, relative)
                with open(path, "w", encoding="utf-8") as handle:
                    handle.write(content)
                os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            out = os.path.join(tree, "out")
            stale = os.path.join(out, "host", "figures", "fuzz.json")
            os.makedirs(os.path.dirname(stale))
            with open(stale, "w", encoding="utf-8") as handle:
                handle.write('{"executions": 99999}\n')
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], HARLUNE_OUT=out,
                       FIXTURE_JUNIT=CTEST["junit"], FIXTURE_LISTING=CTEST["listing"])
            env.pop("HARLUNE_FIGURES_DIR", None)
            done = subprocess.run([os.path.join(tree, "test.sh"), "-R", "serial"], env=env,
                                  capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 8, done.stdout + done.stderr)
            lines = done.stdout.rstrip("\n").split("\n")
            self.assertEqual(lines[-5:], ["71% tests passed, 2 tests failed out of 7", "",
                                          "The following tests FAILED:", "\t  3 - serial.session (Failed)",
                                          "Errors while running CTest"])
            report = os.path.join(out, "release", SETTINGS["TEST_REPORT_FILE_NAME"])
            self.assertIn("Test report: " + report, done.stdout)
            _, root = read_html(report)
        self.assertIn("7 suites: 3 passed, 2 failed", section(root, "summary").text())
        self.assertEqual(len(section(root, "suites").find("ul", "problems").find_all("li")), 5)
        self.assertIn("ctest -R serial", section(root, "summary").text())
        # The figures of an earlier run are gone before this one starts.
        figures = dict(body_rows(section(root, "figures").find("table")))
        self.assertEqual(figures["Fuzzing of the request frame"],
                         "reliability.fuzz_short passed and wrote no figures.")


if __name__ == "__main__":
    unittest.main()
