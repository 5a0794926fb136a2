"""The installer's platform contract (Contract.ps1) on the real 64-bit system
prefix: the script's own seams, run by the prefix's Windows PowerShell on wine's
registry and files (Invoke-ContractPrefix.ps1). Every row must give the result
that the table expects, which the fake machine must give too
(installer.contract). The results land as JSON in HARLUNE_CONTRACT_RESULTS, one
object per row, to compare with the fake machine's."""
import json
import os
import shutil
import subprocess
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PREFIX = os.environ["HARLUNE_SYSTEM_PREFIX"]
WINE = os.environ.get("HARLUNE_SYSTEM_WINE", "/usr/lib/wine/wine64")
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
FOLDER = r"C:\harlune-contract"
FOLDER_UNIX = os.path.join(PREFIX, "drive_c", "harlune-contract")
FILES = {"Contract.ps1": os.path.join(HERE, "Contract.ps1"),
         "Invoke-ContractPrefix.ps1": os.path.join(HERE, "Invoke-ContractPrefix.ps1"),
         "install.ps1": os.path.join(SOURCE, "installer", "install.ps1")}


class ContractOnThePrefix(unittest.TestCase):
    def test_every_row_gives_the_expected_result(self):
        self.assertTrue(os.path.isfile(os.path.join(PREFIX, "drive_c", "windows", "nw.exe")),
                        "no system prefix in %s (the system.prefix.create fixture makes it)" % PREFIX)
        shutil.rmtree(FOLDER_UNIX, ignore_errors=True)
        os.makedirs(FOLDER_UNIX)
        self.addCleanup(shutil.rmtree, FOLDER_UNIX, True)
        for name, path in FILES.items():
            shutil.copy(path, os.path.join(FOLDER_UNIX, name))
        started = time.monotonic()
        # The output goes to a file, not a pipe: a process that the run starts in
        # the prefix (its desktop, a console host) can outlive it and would hold a
        # pipe open.
        log_path = os.path.join(FOLDER_UNIX, "runner.log")
        with open(log_path, "wb") as log:
            done = subprocess.run(
                [WINE, r"C:\windows\nw.exe", POWERSHELL, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                 "-File", FOLDER + r"\Invoke-ContractPrefix.ps1", "-Script", FOLDER + r"\install.ps1",
                 "-Root", FOLDER + r"\root", "-Output", FOLDER + r"\results.json"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, WINEDEBUG="-all"),
                timeout=900, check=False)
        with open(log_path, "rb") as log:
            output = log.read().decode("utf-8", "replace").replace("\r\n", "\n")
        print(output)
        print("contract on the prefix: %.1f s" % (time.monotonic() - started))
        results_path = os.path.join(FOLDER_UNIX, "results.json")
        self.assertTrue(os.path.isfile(results_path), "the runner wrote no results:\n" + output)
        with open(results_path, encoding="utf-8-sig") as source:
            results = json.load(source)
        if os.environ.get("HARLUNE_CONTRACT_RESULTS"):
            with open(os.environ["HARLUNE_CONTRACT_RESULTS"], "w", encoding="utf-8") as target:
                json.dump([{key: row[key] for key in ("Name", "Result", "Error", "After")} for row in results],
                          target, indent=2)
        problems = [problem for row in results for problem in row.get("Problems") or []]
        self.assertEqual(done.returncode, 0, output)
        self.assertGreater(len(results), 0, output)
        self.assertEqual(problems, [], "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
