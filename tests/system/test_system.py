"""The whole product, end to end, in the system prefix: the scenario driver
(Invoke-SystemTest.ps1, from the build's system-test bundle) runs inside the prefix
under its Windows PowerShell, one process for all scenarios, with the simulated
radio on COM7 and an X display for the interactive scenario. This side places the
bundle, starts the radio and the driver, and reads the driver's results; the time
of each scenario is printed as a figure.

The driver runs twice in a row: each run must pass every scenario and give the
machine back, and after the second the prefix must be as the first found it,
seen from outside the prefix.

Before the scenarios, a Group Policy for Windows PowerShell scripts is planted in
the prefix's registry: the setup program reads it, prints why it cannot run the
script in a quiet run and ends with 1, changing nothing. The prefix's stand-in
for Windows PowerShell is PowerShell 7, which reads its own policy keys and not
those: what it does under its own policy is shown beside."""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "radio-sim"))
sys.path.insert(0, os.path.join(SOURCE, "build"))
import radiosim  # noqa: E402
import system_results  # noqa: E402
import systemdriver as driver  # noqa: E402

RESULTS_COPY = os.environ.get("HARLUNE_SYSTEM_RESULTS", "")
SHIM = os.path.join(os.environ.get("HARLUNE_LINESHIM_DIR", ""), "$LIB", "shim.so")
PORT = "COM7"
SCENARIOS = 7
RUNS = 2
RUN_TIMEOUT = 1400
# The results file's form, from its one definition.
PLATFORM_KEYS = system_results.PLATFORM_KEYS


POLICY_KEYS = {
    "computer": r"HKLM\SOFTWARE\Policies\Microsoft\Windows\PowerShell",
    "user": r"HKCU\SOFTWARE\Policies\Microsoft\Windows\PowerShell",
    "PowerShell 7": r"HKLM\SOFTWARE\Policies\Microsoft\PowerShellCore",
}
SETUP = driver.FOLDER + r"\harlune-setup-test.exe"
POLICY_WORDS = ("does not allow the installer's PowerShell script to run: the policy \"Turn on Script Execution\" "
                "of Windows PowerShell turns scripts off or allows only signed scripts. No changes were made.")


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest().upper()


class ScriptPolicy(unittest.TestCase):
    """Runs before the real cuts in their prefix (system.script_policy), whose
    setup runs show that the setup program goes on as before once the policy is
    gone."""

    def setUp(self):
        driver.place_bundle()
        for key in POLICY_KEYS.values():
            code, _ = driver.wine("reg", "query", key, "/reg:64")
            self.assertNotEqual(code, 0, key + " is in the prefix already: an earlier test left it")

    def plant(self, key, enable, policy=None):
        self.addCleanup(driver.wine, "reg", "delete", key, "/f", "/reg:64")
        values = [("EnableScripts", "REG_DWORD", str(enable))]
        if policy is not None:
            values.append(("ExecutionPolicy", "REG_SZ", policy))
        for name, kind, data in values:
            code, output = driver.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f", "/reg:64")
            self.assertEqual(code, 0, output)

    def test_a_policy_that_forbids_the_script_is_printed_in_a_quiet_run_and_nothing_changes(self):
        cases = [
            ("computer", 1, "AllSigned", "/quiet", "Group Policy on this computer ", "Computer Configuration"),
            ("user", 0, None, "/check /quiet", "Group Policy for your user account ", "User Configuration"),
        ]
        for scope, enable, policy, arguments, opening, where in cases:
            with self.subTest(scope=scope):
                before = driver.inventory()
                self.plant(POLICY_KEYS[scope], enable, policy)
                code, output = driver.wine(r"C:\windows\nw.exe", SETUP, *arguments.split())
                self.assertEqual(code, 1, output)
                self.assertIn(opening + POLICY_WORDS + "\n\nAn administrator can set this policy (" + where, output)
                self.assertEqual(driver.inventory(), before, "the prefix after the refusal\n" + output)
                driver.wine("reg", "delete", POLICY_KEYS[scope], "/f", "/reg:64")

    def test_the_stand_in_powershell_7_keeps_to_its_own_policy_keys(self):
        """PowerShell 7 reads SOFTWARE\\Policies\\Microsoft\\PowerShellCore, and its
        policy outranks -ExecutionPolicy Bypass as Windows PowerShell's does: it
        refuses the script before its first line runs, and the caller gets only an
        exit code. Windows PowerShell's keys it does not read."""
        script = os.path.join(driver.FOLDER_UNIX, "policy-probe.ps1")
        with open(script, "w", encoding="ascii") as target:
            target.write("Write-Output 'the script ran'\n")
        run = (r"C:\windows\nw.exe", driver.POWERSHELL, "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
               driver.FOLDER + r"\policy-probe.ps1")
        self.plant(POLICY_KEYS["computer"], 1, "AllSigned")
        code, output = driver.wine(*run)
        print("PowerShell 7 under Windows PowerShell's AllSigned policy: exit code %s, %r" % (code, output.strip()))
        self.assertEqual(code, 0, output)
        self.assertIn("the script ran", output)
        self.plant(POLICY_KEYS["PowerShell 7"], 1, "AllSigned")
        code, output = driver.wine(*run)
        print("PowerShell 7 under its own AllSigned policy: exit code %s, %r" % (code, output.strip()))
        self.assertNotEqual(code, 0, output)
        self.assertNotIn("the script ran", output)


class SystemScenarios(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="harlune-system-")
        cls.addClassCleanup(shutil.rmtree, work, True)
        driver.place_bundle()
        line_log = os.path.join(work, "lines.log")
        with open(os.path.join(driver.BUNDLE, "radio.json")) as source:
            radio = radiosim.Radio(json.load(source), line_log).start()
        cls.addClassCleanup(radio.stop)
        radio.link(driver.PREFIX, PORT)
        env = driver.environment(LD_PRELOAD=SHIM, HARLUNE_LINE_LOG=line_log)
        driver.restart_desktop(env)

        cls.before = driver.inventory()
        cls.runs = []
        logs = []
        try:
            for run in range(1, RUNS + 1):
                if os.path.exists(driver.RESULTS):
                    os.remove(driver.RESULTS)
                code, text = driver.run_driver(["-Results", driver.FOLDER + r"\results.tsv", "-ComPort", PORT],
                                               env, os.path.join(work, "driver-%d.log" % run), RUN_TIMEOUT)
                logs.append("---- run %d of the driver, exit code %s\n%s" % (run, code, text))
                print(logs[-1])
                records = data = None
                if os.path.exists(driver.RESULTS):
                    with open(driver.RESULTS, "rb") as source:
                        data = source.read()
                    records = driver.read_results(data)
                    if run == 1 and RESULTS_COPY:
                        os.makedirs(os.path.dirname(RESULTS_COPY), exist_ok=True)
                        shutil.copyfile(driver.RESULTS, RESULTS_COPY)
                cls.runs.append((code, text, records, data))
        finally:
            if RESULTS_COPY:
                os.makedirs(os.path.dirname(RESULTS_COPY), exist_ok=True)
                with open(os.path.join(os.path.dirname(RESULTS_COPY), "driver.log"), "w", encoding="utf-8") as out:
                    out.write("\n".join(logs))
        cls.after = driver.inventory()
        print("system test figures (seconds per scenario):")
        for run, (_, _, records, _) in enumerate(cls.runs, 1):
            for record in records or []:
                if record[0] == "scenario" and len(record) > 4:
                    print("  run %d, scenario %s: %s s, %s" % (run, record[1], record[4], record[3]))

    def test_each_run_passes_every_scenario_and_gives_the_machine_back(self):
        for run, (code, text, records, _) in enumerate(self.runs, 1):
            with self.subTest(run=run):
                self.assertIsNotNone(records, "run %d wrote no results\n%s" % (run, text))
                scenarios = [record for record in records if record[0] == "scenario"]
                self.assertEqual([record[1] for record in scenarios], [str(n) for n in range(1, SCENARIOS + 1)], text)
                self.assertEqual([record[1:] for record in scenarios if record[3] != "passed"], [], text)
                self.assertEqual(records[-1][:2], ["machine", "given-back"], text)
                self.assertEqual(code, 0, text)

    def test_the_results_file_has_the_agreed_form(self):
        _, text, records, data = self.runs[0]
        self.assertIsNotNone(records, "the driver wrote no results\n" + text)
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "the results file starts with a byte-order mark")
        self.assertEqual(records[0], ["format", *system_results.FORMAT])
        platform = records[1:1 + len(PLATFORM_KEYS)]
        self.assertEqual([record[:2] for record in platform], [["platform", key] for key in PLATFORM_KEYS])
        self.assertEqual([len(record) for record in platform], [3] * len(PLATFORM_KEYS), platform)
        values = {record[1]: record[2] for record in platform}
        self.assertEqual([key for key in PLATFORM_KEYS if key not in system_results.MAY_BE_EMPTY and not values[key]],
                         [], values)
        # Each list digest as the lines "<name> <digest>" in the definition's order.
        expected_payload = "".join("%s %s\n" % (name, digest(os.path.join(driver.BUNDLE, "payload", name)))
                                   for name in system_results.PAYLOAD_FILES)
        expected_driver = "".join("%s %s\n" % (name, digest(os.path.join(driver.BUNDLE, name)))
                                  for name in system_results.DRIVER_FILES)
        for key, expected in [
            ("setup-sha256", digest(os.path.join(driver.BUNDLE, "harlune-setup-test.exe"))),
            ("driver-sha256", hashlib.sha256(expected_driver.encode("utf-8")).hexdigest().upper()),
            # Wine's machine is x64; the prefix's machine environment says ARM64, as
            # the installer reads it. On a real ARM64 machine both say ARM64.
            ("native-architecture", "AMD64"),
            ("installer-architecture", "ARM64"),
            ("payload-sha256", hashlib.sha256(expected_payload.encode("utf-8")).hexdigest().upper()),
            ("radio", PORT),
            ("wine", "yes"),
            ("powershell-edition", "Core"),
            ("process-architecture", "X64"),
        ]:
            self.assertEqual(values[key], expected, key)
        self.assertRegex(values["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        scenarios = records[1 + len(PLATFORM_KEYS):-1]
        for record in scenarios:
            self.assertEqual(len(record), 6, record)
            self.assertEqual(record[0], "scenario", record)
            self.assertRegex(record[4], r"^\d+\.\d$", record)
        self.assertEqual(records[-1][0], "machine")
        self.assertEqual(len(records[-1]), 3, records[-1])
        # The report's reader takes the file as the driver wrote it.
        with tempfile.TemporaryDirectory(prefix="harlune-results-") as folder:
            path = os.path.join(folder, "results.tsv")
            with open(path, "wb") as target:
                target.write(data)
            system_results.load(path)

    def test_two_runs_leave_the_prefix_as_the_first_found_it(self):
        gone = [item for item in self.before if item not in self.after]
        new = [item for item in self.after if item not in self.before]
        self.assertEqual((gone, new), ([], []), "inventory of the prefix before the first run and after the second")


if __name__ == "__main__":
    unittest.main()
