"""Real cuts in the system prefix: the setup program's installer process ended hard
at points spread over an installation and an uninstall, each followed by one
setup run that finishes or undoes the cut one and installs, a radio read and an
uninstall to the machine before; then a technician's ways on after a cut, and the
page's hand recovery where the setup refuses (Invoke-CutSystemTest.ps1, run inside
the prefix under its Windows PowerShell, with the simulated radio on COM7). This
side places the bundle and the helper, keeps the prefix and gives it back, starts
the radio and the helper, and prints what the helper reports: which cut points
the kills hit and how each follow-up ended. The helper refuses any other machine:
shown on this prefix without its marker."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "radio-sim"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import radiosim  # noqa: E402
import systemdriver  # noqa: E402

PREFIX, WINE, BUNDLE, POWERSHELL = systemdriver.PREFIX, systemdriver.WINE, systemdriver.BUNDLE, systemdriver.POWERSHELL
SHIM = os.path.join(os.environ.get("HARLUNE_LINESHIM_DIR", ""), "$LIB", "shim.so")
PORT = "COM7"
FOLDER = r"C:\harlune-cuts"
HELPER = "Invoke-CutSystemTest.ps1"


class RealCuts(unittest.TestCase):
    def test_cut_installations_and_uninstall(self):
        self.assertTrue(os.path.exists(os.path.join(BUNDLE, "harlune-setup-test.exe")),
                        f"no system-test bundle in {BUNDLE}: ./build.sh writes it")
        folder = os.path.join(PREFIX, "drive_c", "harlune-cuts")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(BUNDLE, folder)
        shutil.copy(os.path.join(HERE, HELPER), folder)
        self.addCleanup(shutil.rmtree, folder, True)

        work = tempfile.mkdtemp(prefix="harlune-system-cuts-")
        self.addCleanup(shutil.rmtree, work, True)
        # The helper lays out its own Motorola world and leaves it; the next
        # system test must find the prefix as this one did.
        kept = systemdriver.KeptPrefix(work)
        self.addCleanup(lambda: self.assertEqual(kept.give_back(), [], "the prefix after the real cuts"))
        line_log = os.path.join(work, "lines.log")
        with open(os.path.join(BUNDLE, "radio.json")) as source:
            radio = radiosim.Radio(json.load(source), line_log).start()
        self.addCleanup(radio.stop)
        radio.link(PREFIX, PORT)
        environment = dict(os.environ, WINEDEBUG="-all", LD_PRELOAD=SHIM, HARLUNE_LINE_LOG=line_log)

        started = time.monotonic()
        output_path = os.path.join(work, "helper.log")
        with open(output_path, "wb") as output:
            done = subprocess.run(
                [WINE, r"C:\windows\nw.exe", POWERSHELL, "-NoProfile", "-ExecutionPolicy", "Bypass",
                 "-File", FOLDER + "\\" + HELPER, "-ComPort", PORT],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=environment,
                timeout=1700, check=False)
        with open(output_path, "rb") as source:
            text = source.read().decode("utf-8", "replace").replace("\r\n", "\n")
        print(text)
        print("real cuts figure: %.0f s for the whole run" % (time.monotonic() - started))
        self.assertIn("real cuts: ", text, "the helper did not finish")
        self.assertNotIn("FAILED:", text)
        self.assertEqual(done.returncode, 0, text)

    def test_refuses_a_prefix_that_is_not_the_system_tests(self):
        folder = os.path.join(PREFIX, "drive_c", "harlune-cuts")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(BUNDLE, folder)
        shutil.copy(os.path.join(HERE, HELPER), folder)
        self.addCleanup(shutil.rmtree, folder, True)
        marker = os.path.join(PREFIX, ".harlune-system-prefix")
        hidden = marker + ".away"
        self.assertTrue(os.path.exists(marker), "the system prefix has no marker: " + marker)
        os.rename(marker, hidden)
        self.addCleanup(os.rename, hidden, marker)
        before = systemdriver.inventory()
        code, text = systemdriver.wine(r"C:\windows\nw.exe", POWERSHELL, "-NoProfile", "-ExecutionPolicy", "Bypass",
                                       "-File", FOLDER + "\\" + HELPER, "-ComPort", PORT, timeout=600)
        print(text)
        self.assertEqual(code, 2, text)
        self.assertIn("Refused: ", text)
        self.assertIn("is not the system test's", text)
        self.assertEqual(systemdriver.inventory(), before, "the refused helper changed the prefix")


if __name__ == "__main__":
    unittest.main()
