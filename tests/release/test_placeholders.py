"""Placeholders in build/settings.conf: which values count as one, the warning that
every build prints and the refusal of a final build (build/placeholders.py, the
check that ./build.sh runs)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import release_support as release

CHECK = os.path.join(release.SOURCE, "build", "placeholders.py")
sys.path.insert(0, os.path.join(release.SOURCE, "build"))
import hardware_record  # noqa: E402
import placeholders  # noqa: E402

# Settings a maker could publish with: none of them is a placeholder.
REAL = {"VCOMESBP_SHA256": "0123456789ABCDEF" * 4, "VCOMSBEP_SHA256": "FEDCBA9876543210" * 4,
        "CONTACT_EMAIL": "support@harlune-radio.eu", "WEBSITE": "https://harlune-radio.eu/bridge"}
ALL = ["VCOMESBP_SHA256", "VCOMSBEP_SHA256", "CONTACT_EMAIL", "WEBSITE"]
# The stand-ins that a fresh checkout carries.
STAND_INS = {"VCOMESBP_SHA256": "0" * 64, "VCOMSBEP_SHA256": "0" * 64,
             "CONTACT_EMAIL": "harlune@morvask.example", "WEBSITE": "https://morvask.example/harlune"}

# (case, values over REAL, the keys reported as placeholders)
CASES = [
    ("the stand-ins of a fresh checkout", STAND_INS, ALL),
    ("real values", {}, []),
    ("one digest left at zeros", {"VCOMSBEP_SHA256": "0" * 64}, ["VCOMSBEP_SHA256"]),
    ("a digest with one digit set", {"VCOMESBP_SHA256": "0" * 63 + "1"}, []),
    ("mail on a sub-domain of example.com", {"CONTACT_EMAIL": "radio@mail.example.com"}, ["CONTACT_EMAIL"]),
    ("mail on .test", {"CONTACT_EMAIL": "radio@harlune.test"}, ["CONTACT_EMAIL"]),
    ("website on example.org in capitals", {"WEBSITE": "HTTPS://WWW.EXAMPLE.ORG/harlune"}, ["WEBSITE"]),
    ("website on .invalid with a port", {"WEBSITE": "http://harlune.invalid:8080/"}, ["WEBSITE"]),
    ("real names that only contain the word", {"CONTACT_EMAIL": "a@counterexample.com",
                                               "WEBSITE": "https://example-radio.com/examples"}, []),
]


def write_settings(folder, values):
    path = os.path.join(folder, "settings.conf")
    with open(path, "w", encoding="ascii") as handle:
        handle.write("# stand-in settings\n")
        handle.writelines(f"{key}={value}\n" for key, value in {**release.SETTINGS, **values}.items())
    return path


def write_record(folder, statuses):
    """A hardware record with a result in every row but those given as empty."""
    path = os.path.join(folder, "hardware-record.tsv")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("component\tstatus\tdate\tevidence\n")
        for component in hardware_record.COMPONENTS:
            if statuses.get(component, "Verified"):
                handle.write(f"{component}\tVerified\t2031-01-01\tchecked on real hardware\n")
            else:
                handle.write(f"{component}\t\t\t\n")
    return path


def run_check(settings_file, *options, record=None):
    record = record or write_record(os.path.dirname(settings_file), {})
    done = subprocess.run([sys.executable, CHECK, "--settings", settings_file, "--hardware-record", record,
                           *options], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout, done.stderr


def reported_keys(text):
    return [line.split(":", 1)[0].strip() for line in text.splitlines() if line.startswith("  ")]


class PlaceholderCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="harlune-placeholders-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_each_placeholder_is_named_by_a_build_and_refused_by_a_final_one(self):
        for case, values, expected in CASES:
            with self.subTest(case):
                settings_file = write_settings(self.folder, {**REAL, **values})
                code, output, warning = run_check(settings_file)
                self.assertEqual((code, output), (0, ""))
                self.assertEqual(reported_keys(warning), expected)
                code, output, refusal = run_check(settings_file, "--final")
                self.assertEqual((code, output), (1 if expected else 0, ""))
                self.assertEqual(reported_keys(refusal), expected)
                if expected:
                    self.assertIn("Refusing the final build", refusal)
                else:
                    self.assertEqual(warning + refusal, "")

    def test_warning_says_what_each_placeholder_means(self):
        _, _, warning = run_check(write_settings(self.folder, STAND_INS))
        lines = dict(line.strip().split(": ", 1) for line in warning.splitlines() if line.startswith("  "))
        for key in ("VCOMESBP_SHA256", "VCOMSBEP_SHA256"):
            self.assertIn("this build refuses every Motorola library", lines[key])
        for key in ("CONTACT_EMAIL", "WEBSITE"):
            self.assertIn(STAND_INS[key], lines[key])
        self.assertIn("--final", warning.splitlines()[0])


    def test_final_build_names_each_hardware_row_without_a_result(self):
        settings_file = write_settings(self.folder, REAL)
        empty = ["CPS", "GP388"]
        record = write_record(self.folder, {component: "" for component in empty})
        code, output, warning = run_check(settings_file, record=record)
        self.assertEqual((code, output, warning), (0, "", ""))  # only the final build asks for them
        code, output, refusal = run_check(settings_file, "--final", record=record)
        self.assertEqual((code, output), (1, ""))
        self.assertIn("Refusing the final build", refusal)
        self.assertEqual([line.strip() for line in refusal.splitlines() if line.startswith("  ")],
                         [f"hardware record: {component}: no result recorded" for component in empty])
        # Placeholders and empty rows are named together, in one refusal.
        code, _, refusal = run_check(write_settings(self.folder, STAND_INS), "--final", record=record)
        self.assertEqual(code, 1)
        self.assertEqual(reported_keys(refusal), ALL + ["hardware record"] * len(empty))


class FinalBuild(unittest.TestCase):
    def test_build_sh_final_refuses_before_building_anything(self):
        found = placeholders.find(release.SETTINGS)
        unrecorded = placeholders.unrecorded(hardware_record.load())
        if not found and not unrecorded:
            self.skipTest("build/settings.conf holds no placeholder and every hardware row has a result")
        out = tempfile.mkdtemp(prefix="harlune-final-")
        self.addCleanup(shutil.rmtree, out, True)
        done = subprocess.run([os.path.join(release.SOURCE, "build.sh"), "--final", "--out", out],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("Refusing the final build", done.stderr)
        self.assertEqual(reported_keys(done.stderr), [key for key, _, _ in found] + ["hardware record"] * len(unrecorded))
        self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
