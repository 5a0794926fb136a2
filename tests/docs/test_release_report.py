"""The release's test report and the hardware record: what the report takes from
CTest's results, the figure files, the system test's scenarios and the tested
files; that the page and the report show the same hardware record; that a broken
record stops both; and that ./test.sh writes the report after a failed run too."""
import hashlib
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
import page  # noqa: E402
import test_page_form  # noqa: E402
import hardware_record  # noqa: E402  (build/hardware_record.py, on the path through page)

SETTINGS = page.settings.load()
REPORT = os.path.join(page.SOURCE, "build", "test_report.py")
FIXTURE = os.path.join(HERE, "report-fixture")
COMPONENTS = hardware_record.COMPONENTS


def make_report(out, output, *extra):
    """Runs the generator on the fixture's results; returns (exit code, stderr)."""
    done = subprocess.run(
        [sys.executable, "-B", REPORT, "--out", out, "--output", output, "--date", "2031-01-03 10:00 UTC",
         "--junit", os.path.join(FIXTURE, "junit.xml"), "--figures", os.path.join(FIXTURE, "figures"),
         "--scenarios", os.path.join(FIXTURE, "scenarios.tsv"),
         "--hardware-record", os.path.join(FIXTURE, "hardware-record.tsv"), *extra],
        capture_output=True, text=True, check=False)
    return done.returncode, done.stderr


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


class FixtureOutput:
    """An output folder with a release, a payload and a report made from the fixture."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="docs-report-")
        cls.out = cls.folder.name
        cls.files = {
            os.path.join("release", SETTINGS["SETUP_FILE_NAME"]): b"MZ setup",
            os.path.join("pe", "payload", "HARLUNE.dll"): b"MZ bridge",
            os.path.join("pe", "payload", "install.ps1"): b"# script\r\n",
        }
        for relative, data in cls.files.items():
            os.makedirs(os.path.dirname(os.path.join(cls.out, relative)), exist_ok=True)
            with open(os.path.join(cls.out, relative), "wb") as handle:
                handle.write(data)
        cls.report = os.path.join(cls.out, "report.html")
        code, errors = make_report(cls.out, cls.report)
        if code != 0:
            raise AssertionError(errors)
        cls.text, cls.root = read_html(cls.report)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()


class ReportContents(FixtureOutput, unittest.TestCase):
    def test_every_suite_with_its_result_in_run_order(self):
        rows = body_rows(section(self.root, "suites").find("table"))
        self.assertEqual(rows, [
            ["wine.prefix.create", "passed, 3.5 s"],
            ["docs.agreement", "passed (1 case skipped), 1.2 s"],
            ["serial.session", "failed, 12.0 s"],
            ["reliability.fuzz_short", "passed, 21.0 s"],
            ["reliability.soak_short", "not run (Fixture dependency failed)"],
            ["setup.xvfb", "skipped (SKIP_RETURN_CODE=77)"],
            ["release.reproducible", "disabled"],
        ])

    def test_failures_are_counted_as_ctest_counts_them_and_show_their_output(self):
        # A test that could not run is a failure to CTest; a requested skip is not.
        labels = [li.text() for li in self.root.find("ul", "labels").find_all("li")]
        self.assertEqual(labels[-1], "2 of 7 suites failed")
        suites = section(self.root, "suites")
        self.assertEqual([h.text() for h in suites.find_all("h3")],
                         ["serial.session: failed", "reliability.soak_short: not run"])
        self.assertIn('AssertionError: reply <0f 00> & more, expected "0f 01"', suites.find("pre").raw_text())

    def test_digests_of_the_tested_files(self):
        rows = body_rows(section(self.root, "files").find("table"))
        expected = [[os.path.basename(p), hashlib.sha256(d).hexdigest().upper()] for p, d in self.files.items()]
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

    def test_scenarios_of_the_system_test(self):
        rows = body_rows(section(self.root, "system").find("table"))
        self.assertEqual(rows, [
            ["install-fresh", "A fresh installation <of> the bridge & CPS", "passed, 41.2 s"],
            ["uninstall-after-repair", "Uninstall after a CPS repair", "failed, 17.9 s"],
        ])

    def test_header_date_and_identity_come_from_the_run_and_the_settings(self):
        self.assertEqual(self.root.find("title").text(),
                         f"{SETTINGS['PRODUCT_TITLE']} — Test report {SETTINGS['PRODUCT_VERSION']}")
        labels = [li.text() for li in self.root.find("ul", "labels").find_all("li")]
        self.assertEqual(labels[:2], [f"{SETTINGS['PRODUCT_VERSION']} · {SETTINGS['RELEASE_DATE']}",
                                      "Tested 2031-01-03 10:00 UTC"])
        self.assertIn(SETTINGS["SETUP_FILE_NAME"], section(self.root, "summary").text())

    def test_report_loads_nothing_and_carries_the_page_style_sheet(self):
        self.assertEqual(test_page_form.loading_problems(self.text), [])
        styles = self.root.find_all("style")
        self.assertEqual(len(styles), 1)
        with open(page.TEMPLATE, encoding="utf-8") as handle:
            page_style = re.search(r"<style>\n(.*?)</style>", handle.read(), re.S).group(1)
        self.assertTrue(styles[0].raw_text().lstrip("\n").startswith(page_style))


class MissingInputs(unittest.TestCase):
    """The report is written whatever is missing, and says what is."""

    def test_nothing_built_no_results_no_system_test(self):
        with tempfile.TemporaryDirectory(prefix="docs-report-") as out:
            output = os.path.join(out, "report.html")
            code, errors = make_report(out, output, "--junit", os.path.join(out, "none.xml"),
                                       "--scenarios", os.path.join(out, "none.tsv"))
            self.assertEqual(code, 0, errors)
            _, root = read_html(output)
        self.assertEqual([r[1] for r in body_rows(section(root, "files").find("table"))], ["not built"] * 3)
        self.assertIn("CTest wrote no results", section(root, "suites").text())
        self.assertEqual(section(root, "system").find("p").text(),
                         "The system test did not run: this test run left no scenario list.")

    def test_scenario_list_that_cannot_be_read(self):
        cases = [
            ("scenario\tresult\n", "does not start with the header"),
            ("scenario\ttitle\tresult\tseconds\nfresh\tFresh\tpassed\t3\nrepair\tRepair\tmaybe\t2\n",
             "Lines not understood in scenarios.tsv: 3."),
        ]
        for content, expected in cases:
            with self.subTest(expected), tempfile.TemporaryDirectory(prefix="docs-report-") as out:
                scenarios = os.path.join(out, "scenarios.tsv")
                with open(scenarios, "w", encoding="utf-8") as handle:
                    handle.write(content)
                output = os.path.join(out, "report.html")
                code, errors = make_report(out, output, "--scenarios", scenarios)
                self.assertEqual(code, 0, errors)
                self.assertIn(expected, section(read_html(output)[1], "system").text())


class HardwareRecord(unittest.TestCase):
    def test_page_and_report_show_the_same_record(self):
        record = os.path.join(FIXTURE, "hardware-record.tsv")
        with tempfile.TemporaryDirectory(prefix="docs-report-") as out:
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
        with tempfile.TemporaryDirectory(prefix="docs-report-") as out:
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
# Stands in for ctest: copies the fixture's results to --output-junit and fails.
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
        with tempfile.TemporaryDirectory(prefix="docs-testsh-") as tree:
            for relative in ("test.sh", "build/settings.conf", "build/settings.py", "build/test_report.py",
                             "build/hardware_record.py", "docs/Documentation.html.in", "docs/hardware-record.tsv"):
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
                       FIXTURE_JUNIT=os.path.join(FIXTURE, "junit.xml"))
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
        self.assertEqual(len(body_rows(section(root, "suites").find("table"))), 7)
        self.assertIn("ctest -R serial", section(root, "summary").text())
        # The figures of an earlier run are gone before this one starts.
        figures = dict(body_rows(section(root, "figures").find("table")))
        self.assertEqual(figures["Fuzzing of the request frame"],
                         "reliability.fuzz_short passed and wrote no figures.")


if __name__ == "__main__":
    unittest.main()
