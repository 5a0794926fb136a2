"""The whole product, end to end, in the system prefix: the scenario driver
(Invoke-SystemTest.ps1, from the build's system-test bundle) runs inside the prefix
under its Windows PowerShell, one process for all scenarios, with the simulated
radio on COM7 and an X display for the interactive scenario. This side only
places the bundle, starts the radio and the driver, and reads the driver's
results; the time of each scenario is printed as a figure.

On a machine where wine's 32-bit side cannot run (tools/ia32.sh) the driver runs
with -Direct (the setup program's steps done by the driver, no CPS stand-in), and
says so in each scenario's title."""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "radio-sim"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import radiosim  # noqa: E402
import winetest  # noqa: E402

PREFIX = os.environ["HARLUNE_SYSTEM_PREFIX"]
WINE = os.environ.get("HARLUNE_SYSTEM_WINE", "/usr/lib/wine/wine64")
PE_DIR = os.environ["HARLUNE_PE_DIR"]
BUNDLE = os.path.join(os.path.dirname(PE_DIR), "system-test")
RESULTS_COPY = os.environ.get("HARLUNE_SYSTEM_RESULTS", "")
SHIM = os.path.join(os.environ.get("HARLUNE_LINESHIM_DIR", ""), "$LIB", "shim.so")
PORT = "COM7"
FOLDER = r"C:\harlune-system"
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
SCENARIOS = 7


class SystemScenarios(unittest.TestCase):
    def test_scenarios(self):
        folder = os.path.join(PREFIX, "drive_c", "harlune-system")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(BUNDLE, folder)
        arguments = ["-Results", FOLDER + r"\results.tsv"]
        environment = dict(os.environ, WINEDEBUG="-all")
        work = tempfile.mkdtemp(prefix="harlune-system-")
        self.addCleanup(shutil.rmtree, work, True)
        if not winetest.wine32_available():
            arguments.append("-Direct")
        else:
            with open(os.path.join(BUNDLE, "radio.json")) as source:
                radio = radiosim.Radio(json.load(source), os.path.join(work, "lines.log")).start()
            self.addCleanup(radio.stop)
            radio.link(PREFIX, PORT)
            arguments += ["-ComPort", PORT]
            environment.update(LD_PRELOAD=SHIM, HARLUNE_LINE_LOG=os.path.join(work, "lines.log"))

        # The prefix's desktop process is started by the first program that needs
        # one and serves every window after it. One started by an earlier test had
        # no display, and its windows would be shown nowhere: end it, so that the
        # next one starts on this test's X display.
        subprocess.run([WINE, "taskkill", "/F", "/IM", "explorer.exe"], stdin=subprocess.DEVNULL,
                       capture_output=True, env=environment, timeout=120, check=False)
        output_path = os.path.join(work, "driver.log")
        with open(output_path, "wb") as output:
            done = subprocess.run(
                ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", WINE, r"C:\windows\nw.exe", POWERSHELL,
                 "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", FOLDER + r"\Invoke-SystemTest.ps1", *arguments],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=environment,
                timeout=1500, check=False)
        with open(output_path, "rb") as source:
            text = source.read().decode("utf-8", "replace").replace("\r\n", "\n")
        print(text)

        rows = self.read_results(os.path.join(folder, "results.tsv"))
        print("system test figures (seconds per scenario):")
        for row in rows:
            print("  scenario %s: %s s, %s" % (row["scenario"], row["seconds"], row["result"]))
        if RESULTS_COPY:
            os.makedirs(os.path.dirname(RESULTS_COPY), exist_ok=True)
            shutil.copyfile(os.path.join(folder, "results.tsv"), RESULTS_COPY)
        self.assertEqual([row["scenario"] for row in rows], [str(n) for n in range(1, SCENARIOS + 1)], text)
        self.assertEqual([row["result"] for row in rows if row["result"] != "passed"], [], text)
        self.assertEqual(done.returncode, 0, text)

    def read_results(self, path):
        self.assertTrue(os.path.exists(path), "the driver wrote no results")
        with open(path, encoding="utf-8-sig", newline="") as source:
            return list(csv.DictReader(source, delimiter="\t"))


if __name__ == "__main__":
    unittest.main()
