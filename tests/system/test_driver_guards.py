"""The scenario driver's own promises to the machine it runs on, in the system
prefix: it refuses, without changing anything, a machine that already has a
Motorola class registration, and an argument it does not know; a box that shows
up where none may, or that nobody answers, ends the wait with the box's text
instead of hanging the run; a program left running is named and ended; and a
machine whose window helpers cannot be compiled still gets its results file and
is given back."""
import os
import re
import shutil
import tempfile
import unittest

import systemdriver as driver

WAIT_SECONDS = 45
PROBE_TEXT = "'Harlune wait probe': This box stays open until the driver ends the program that shows it."
CONSOLE_POWERSHELL = r"C:\windows\System32\WindowsPowerShell\v1.0\powershell.exe"
SCENARIOS = 7


class Guards(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harlune-guards-")
        self.addCleanup(shutil.rmtree, self.work, True)
        driver.place_bundle()
        self.env = driver.environment()

    def test_a_machine_with_a_motorola_class_registration_is_refused_unchanged(self):
        for label, key in driver.CLASS_KEYS.items():
            with self.subTest(cls=label):
                server = key + r"\InprocServer32"
                code, output = driver.wine("reg", "add", server, "/ve", "/d", r"C:\Motorola\Own.dll", "/f", "/reg:64")
                self.addCleanup(driver.wine, "reg", "delete", key, "/f", "/reg:64")
                self.assertEqual(code, 0, output)
                before = driver.inventory()

                code, text = driver.run_driver([], self.env, os.path.join(self.work, label + ".log"), 600)
                self.assertEqual(code, 2, text)
                self.assertIn("Refused: ", text)
                self.assertIn("it has a Motorola class registration, " + server, text)
                self.assertEqual(driver.inventory(), before, "the prefix after the refusal\n" + text)
                self.assertFalse(os.path.exists(driver.RESULTS), "a refused run wrote results")

                code, output = driver.wine("reg", "delete", key, "/f", "/reg:64")
                self.assertEqual(code, 0, output)

    def test_a_box_ends_a_quiet_wait_at_once_and_an_unanswered_one_at_its_limit(self):
        driver.restart_desktop(self.env)
        code, text = driver.run_driver(["-ProbeWaits", "-WaitSeconds", str(WAIT_SECONDS)], self.env,
                                       os.path.join(self.work, "probe.log"), 600)
        print(text)
        results = dict(re.findall(r"^scenario (\d) (\w+) in ", text, re.MULTILINE))
        self.assertEqual(results, {"1": "failed", "2": "failed", "3": "passed", "4": "failed"}, text)
        ended = r"; ended it and the programs it started \(\d+\)$"
        self.assertRegex(text, re.compile(
            r"^    the quiet run: a box appeared during a run that shows none: " + re.escape(PROBE_TEXT) + ended,
            re.MULTILINE))
        self.assertRegex(text, re.compile(
            r"^    the interactive run did not end within %d s; windows open: .*" % WAIT_SECONDS
            + re.escape(PROBE_TEXT) + ".*" + ended, re.MULTILINE))
        # A program started with its output captured, still running when its
        # scenario fails: named by the path it was started from.
        self.assertRegex(text, re.compile(
            r"^    the probe fails while its program runs; " + re.escape(CONSOLE_POWERSHELL)
            + " was still running: ended it and the programs it started", re.MULTILINE))
        self.assertEqual(code, 1, text)

    def test_the_kit_readme_lists_what_only_a_real_run_can_confirm(self):
        with open(os.path.join(driver.BUNDLE, "README.md"), encoding="utf-8") as source:
            readme = source.read()
        confirmed = readme.split("## What a real run is meant to confirm", 1)[-1]
        for item in ("**Access lists and owners.**", "**The icon comparison.**", "**The times.**",
                     "**Windows PowerShell 5.1 against PowerShell 7.**", "`tests/installer/README.md`"):
            self.assertIn(item, confirmed)

    def test_an_unknown_argument_is_refused_before_anything_runs(self):
        before = driver.inventory()
        for arguments in (["-Kep"], ["-ComPrt", "COM7"]):
            with self.subTest(arguments=arguments):
                code, text = driver.run_driver(arguments, self.env, os.path.join(self.work, "unknown.log"), 600)
                self.assertNotIn(code, (0, None), text)
                self.assertIn(arguments[0][1:], text)
                self.assertNotIn("scenario 1", text)
                self.assertFalse(os.path.exists(driver.RESULTS), "a refused run wrote results\n" + text)
                self.assertEqual(driver.inventory(), before, "the prefix after the refusal\n" + text)

    def test_window_helpers_that_do_not_compile_still_give_results_and_the_machine_back(self):
        before = driver.inventory()
        # No -Results: the file lands beside the driver, where the kit's README says.
        code, text = driver.run_driver(["-BreakWindowHelpers"], self.env, os.path.join(self.work, "helpers.log"), 900)
        print(text)
        self.assertTrue(os.path.exists(driver.RESULTS), "no results file\n" + text)
        with open(driver.RESULTS, "rb") as source:
            records = driver.read_results(source.read())
        scenarios = [record for record in records if record[0] == "scenario"]
        self.assertEqual([record[1] for record in scenarios], [str(n) for n in range(1, SCENARIOS + 1)], text)
        for record in scenarios:
            self.assertEqual(record[3], "failed", record)
            self.assertTrue(record[5].startswith("not run: the window helpers could not be compiled (Add-Type): "),
                            record)
        self.assertEqual(records[-1][:2], ["machine", "given-back"], text)
        self.assertEqual(code, 1, text)
        self.assertEqual(driver.inventory(), before, "the prefix after the run\n" + text)


if __name__ == "__main__":
    unittest.main()
