"""A setup program built with a wrong digest constant: the real installer script it
writes out refuses the payload (run under PowerShell 7 with the installer suite's
fake machine), while the release's own script accepts its payload."""
import os
import shutil
import subprocess
import tempfile
import unittest

import release_support as release

PWSH = os.environ.get("HARLUNE_PWSH", "/opt/harlune-tools/pwsh-precompiled/pwsh")
WRONG = os.path.join(release.winetest.PE_DIR, "tests", "setup_wrong_digest.exe")
RUNNER = os.path.join(release.SOURCE, "tests", "installer", "Invoke-InstallerTests.ps1")
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "PayloadDigest.Tests.ps1")


class PayloadDigest(unittest.TestCase):
    def test_script_refuses_a_payload_whose_digest_the_build_did_not_bind(self):
        work = tempfile.mkdtemp(prefix="harlune-digest-")
        self.addCleanup(shutil.rmtree, work, True)
        wrong = release.extract_payload(WRONG, os.path.join(work, "wrong"))
        good = release.extract_payload(release.RELEASE, os.path.join(work, "release"))
        self.assertEqual(release.read(os.path.join(wrong, "HARLUNE.dll")),
                         release.read(os.path.join(good, "HARLUNE.dll")))
        env = dict(os.environ, HARLUNE_WRONG_PACKAGE=wrong, HARLUNE_RELEASE_PACKAGE=good)
        done = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-File", RUNNER, "-Path", TESTS],
                              capture_output=True, text=True, env=env, check=False, timeout=600)
        print(done.stdout[-4000:])
        self.assertEqual(done.returncode, 0, done.stdout[-4000:] + done.stderr[-2000:])


if __name__ == "__main__":
    unittest.main()
