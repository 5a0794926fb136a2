"""A signed release, built twice from scratch with a throwaway certificate and a
fixed signing time (build/check-reproducible.sh): both builds are byte for byte
the same, both files verify against the throwaway root, the script's digest is the
signed library's, the page says what was signed, and no secret lands anywhere.
None of this needs wine. The builds stay in HARLUNE_SIGNED_DIR for the suite that
runs the signed setup program under wine (test_signed_release_wine.py); the
fixture's clean-up removes them."""
import hashlib
import os
import re
import secrets
import shutil
import subprocess
import sys
import time
import unittest

import release_support as release

sys.path.insert(0, os.path.join(release.SOURCE, "tests", "setup"))
sys.path.insert(0, os.path.join(release.SOURCE, "build"))
import placeholders  # noqa: E402
import signing  # noqa: E402
import test_setup_wine as setup_suite  # noqa: E402

WORK, BUILT, PE, SIGNED_RELEASE = release.signed_release_paths()
PASSWORD = secrets.token_urlsafe(18)
state = {}


def setUpModule():
    shutil.rmtree(WORK, True)
    authority, certificate = release.make_code_signer(os.path.join(WORK, "keys"), PASSWORD)
    state["authority"] = authority
    environment = dict(os.environ, HARLUNE_SIGN_CERT=certificate, HARLUNE_SIGN_PASSWORD=PASSWORD,
                       HARLUNE_SIGN_TIME=str(int(time.time())), HARLUNE_SIGN_TIMESTAMP_URL="")
    started = time.time()
    done = subprocess.run([os.path.join(release.SOURCE, "build", "check-reproducible.sh"),
                           os.path.join(WORK, "builds")], env=environment, capture_output=True, text=True, check=False)
    print(done.stdout, f"two signed builds in {time.time() - started:.0f} s", sep="\n", file=sys.stderr)
    state["reproducible"] = (done.returncode, done.stdout + done.stderr)
    if not os.path.exists(SIGNED_RELEASE):
        raise AssertionError("the signed release was not built:\n" + done.stdout[-3000:] + done.stderr[-3000:])


class SignedRelease(unittest.TestCase):
    def test_two_signed_builds_are_identical(self):
        code, report = state["reproducible"]
        self.assertEqual(code, 0, report)
        self.assertRegex(report, r"reproducible: \d+ files identical")

    def test_setup_program_and_library_verify_against_the_throwaway_root(self):
        for path in (SIGNED_RELEASE, os.path.join(PE, "HARLUNE.dll"), os.path.join(PE, "payload", "HARLUNE.dll")):
            with self.subTest(os.path.relpath(path, BUILT)):
                code, report = release.verify_signature(path, state["authority"])
                self.assertEqual(code, 0, report)
        done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=os.path.dirname(SIGNED_RELEASE),
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_script_carries_the_digest_of_the_signed_library(self):
        payload = os.path.join(PE, "payload")
        library = release.read(os.path.join(payload, "HARLUNE.dll"))
        self.assertEqual(library, release.read(os.path.join(PE, "HARLUNE.dll")))
        self.assertTrue(signing.has_signature(os.path.join(payload, "HARLUNE.dll")))
        constants = re.findall(rb"[0-9A-F]{64}", release.read(os.path.join(payload, "install.ps1")))
        self.assertIn(hashlib.sha256(library).hexdigest().upper().encode(), constants)
        setup = release.read(SIGNED_RELEASE)
        for name in ("install.ps1", "HARLUNE.dll"):
            self.assertIn(release.read(os.path.join(payload, name)), setup, name + " is not carried byte for byte")

    def test_page_says_what_was_signed(self):
        page = release.read(os.path.join(PE, "payload", "Documentation.html")).decode("utf-8")
        self.assertIn(signing.statement("signed"), page)
        self.assertNotIn(signing.statement("none"), page)

    def test_build_reports_placeholders_and_signing_once_and_no_secret_anywhere(self):
        log = release.read(os.path.join(WORK, "builds", "a.log")).decode("utf-8", "replace")
        for line in placeholders.report_lines(placeholders.find(release.SETTINGS)):
            self.assertEqual(log.count(line + "\n"), 1, line)
        self.assertEqual(log.count("Signing HARLUNE.dll and the setup program with"), 1)
        self.assertNotIn("Unsigned build", log)
        secret = PASSWORD.encode()
        for root, _, files in os.walk(os.path.join(WORK, "builds")):
            for name in files:
                with self.subTest(os.path.relpath(os.path.join(root, name), WORK)):
                    self.assertNotIn(secret, release.read(os.path.join(root, name)))


class SignedSetupResources(setup_suite.SetupResources):
    release = SIGNED_RELEASE


if __name__ == "__main__":
    unittest.main()
