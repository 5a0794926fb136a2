"""A signed release, built twice from scratch with a throwaway certificate and a
fixed signing time (build/check-reproducible.sh): both builds are byte for byte
the same, both files verify against the throwaway root, the script's digest is the
signed library's, the page says what was signed, no secret lands anywhere, and the
signed setup program passes the setup suite's runs under wine."""
import hashlib
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import release_support as release

sys.path.insert(0, os.path.join(release.SOURCE, "tests", "setup"))
sys.path.insert(0, os.path.join(release.SOURCE, "build"))
import placeholders  # noqa: E402
import signing  # noqa: E402
import test_setup_wine as setup_suite  # noqa: E402

WORK = tempfile.mkdtemp(prefix="harlune-signed-")
BUILT = os.path.join(WORK, "builds", "a")  # the first of the two builds
PE = os.path.join(BUILT, "pe")
SIGNED_RELEASE = os.path.join(BUILT, "release", release.SETTINGS["SETUP_FILE_NAME"])
PASSWORD = secrets.token_urlsafe(18)
state = {}


def setUpModule():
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
        shutil.rmtree(WORK, True)
        raise AssertionError("the signed release was not built:\n" + done.stdout[-3000:] + done.stderr[-3000:])


def tearDownModule():
    shutil.rmtree(WORK, True)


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

    @release.winetest.needs_wine32
    def test_script_digest_is_the_signed_library_as_the_setup_program_writes_them(self):
        folder = release.extract_payload(SIGNED_RELEASE, tempfile.mkdtemp(prefix="harlune-signed-payload-"))
        self.addCleanup(shutil.rmtree, folder, True)
        library = release.read(os.path.join(folder, "HARLUNE.dll"))
        self.assertEqual(library, release.read(os.path.join(PE, "HARLUNE.dll")))
        self.assertTrue(signing.has_signature(os.path.join(folder, "HARLUNE.dll")))
        constants = re.findall(rb"[0-9A-F]{64}", release.read(os.path.join(folder, "install.ps1")))
        self.assertIn(hashlib.sha256(library).hexdigest().upper().encode(), constants)
        self.assertEqual(release.read(os.path.join(folder, "setup.exe")), release.read(SIGNED_RELEASE))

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


@release.winetest.needs_wine32
class SignedSetupUnderWine(setup_suite.SetupUnderWine):
    release = SIGNED_RELEASE
    payload_dir = os.path.join(PE, "payload")


class SignedSetupResources(setup_suite.SetupResources):
    release = SIGNED_RELEASE


if __name__ == "__main__":
    unittest.main()
