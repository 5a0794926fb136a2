"""What this run's own short runs and system test wrote, read as the test report
reads it: every figure that the report shows is in the figure files (none would
print as missing), and the system-test driver's real results file, recorded as a
maker records a real machine's, shows in the report with its platform and as a
test of this build's files."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The documentation page's test helpers (tests/docs): the page's loader.
sys.path.insert(1, os.path.join(HERE, "..", "docs"))
import page  # noqa: E402
import report_fixture  # noqa: E402
import system_results  # noqa: E402  (build/, on the path through report_fixture)
import test_report  # noqa: E402

OUT = os.path.dirname(os.environ["HARLUNE_PE_DIR"])


class ShortRunFigures(unittest.TestCase):
    def test_each_short_run_wrote_every_figure_that_the_report_shows(self):
        folder = os.environ["HARLUNE_FIGURES_DIR"]
        for label, suite, name, render in test_report.FIGURE_RUNS:
            with self.subTest(suite):
                figures = test_report.read_figures(folder, name)
                self.assertIsNotNone(figures, f"{suite} wrote no {name}.json into {folder}")
                text, missing = test_report.figures_text(render, figures)
                self.assertIsNone(missing, f"{name}.json of {suite} lacks figures that the report shows: {missing}")
                self.assertNotIn("?", text)


class DriverResults(unittest.TestCase):
    def test_the_drivers_results_show_as_a_recorded_run_of_this_builds_files(self):
        results = os.environ["HARLUNE_SYSTEM_RESULTS"]
        self.assertTrue(os.path.isfile(results), f"system.scenarios left no results file {results}")
        run = system_results.load(results)
        self.assertTrue(run.under_wine)
        folder = tempfile.mkdtemp(prefix="release-report-driver-")
        self.addCleanup(shutil.rmtree, folder, True)
        runs = os.path.join(folder, "system-runs")
        os.makedirs(runs)
        shutil.copyfile(results, os.path.join(runs, "wine-prefix.tsv"))
        output = os.path.join(folder, "report.html")
        listing = os.path.join(folder, "none.json")
        code, errors = report_fixture.make_report(OUT, output, os.path.join(folder, "none.xml"), listing,
                                                  results=results, system_runs=runs)
        self.assertEqual(code, 0, errors)
        with open(output, encoding="utf-8") as handle:
            root = page.parse(handle.read())[0]
        shown = next(s for s in page.sections(root) if s.attrs.get("id") == "system")
        platform = {tr.elements()[0].text(): tr.elements()[1].text()
                    for tr in shown.find("table").find("tbody").find_all("tr")}
        self.assertEqual(list(platform), ["This test run", "Recorded: wine-prefix.tsv"])
        for title, text in platform.items():
            with self.subTest(title):
                self.assertIn("under Wine", text)
                self.assertNotIn("not under Wine", text)
                self.assertIn("tested this build's files with this build's driver", text)


if __name__ == "__main__":
    unittest.main()
