"""The signed release that release.signed built, under wine: the setup program
writes the signed library and the script that carries its digest, and passes the
setup suite's runs."""
import hashlib
import os
import re
import shutil
import sys
import tempfile
import unittest

import release_support as release

sys.path.insert(0, os.path.join(release.SOURCE, "tests", "setup"))
sys.path.insert(0, os.path.join(release.SOURCE, "build"))
import signing  # noqa: E402
import test_setup_wine as setup_suite  # noqa: E402

WORK, BUILT, PE, SIGNED_RELEASE = release.signed_release_paths()


def setUpModule():
    if not os.path.isfile(SIGNED_RELEASE):
        raise AssertionError(f"no signed release at {SIGNED_RELEASE}: release.signed builds it")


class SignedPayloadAsWritten(unittest.TestCase):
    def test_setup_program_writes_the_signed_library_and_its_digest(self):
        folder = release.extract_payload(SIGNED_RELEASE, tempfile.mkdtemp(prefix="harlune-signed-payload-"))
        self.addCleanup(shutil.rmtree, folder, True)
        library = release.read(os.path.join(folder, "HARLUNE.dll"))
        self.assertEqual(library, release.read(os.path.join(PE, "HARLUNE.dll")))
        self.assertTrue(signing.has_signature(os.path.join(folder, "HARLUNE.dll")))
        constants = re.findall(rb"[0-9A-F]{64}", release.read(os.path.join(folder, "install.ps1")))
        self.assertIn(hashlib.sha256(library).hexdigest().upper().encode(), constants)
        self.assertEqual(release.read(os.path.join(folder, "setup.exe")), release.read(SIGNED_RELEASE))


class SignedSetupUnderWine(setup_suite.SetupUnderWine):
    release = SIGNED_RELEASE
    payload_dir = os.path.join(PE, "payload")


if __name__ == "__main__":
    unittest.main()
