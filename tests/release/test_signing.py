"""The signing step of the build (build/signing.py): where its configuration comes
from, and signing a library with a throwaway certificate as the build does."""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import release_support as release

SIGNING = os.path.join(release.SOURCE, "build", "signing.py")
sys.path.insert(0, os.path.join(release.SOURCE, "build"))
import signing  # noqa: E402


class Configuration(unittest.TestCase):
    def test_settings_and_environment_resolve_to_one_configuration(self):
        root = tempfile.mkdtemp(prefix="harlune-signing-root-")
        self.addCleanup(shutil.rmtree, root, True)
        for name in ("keys/maker.p12", "other.p12"):
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            open(os.path.join(root, name), "wb").close()
        in_settings = {"SIGN_CERT_FILE": "keys/maker.p12", "SIGN_TIMESTAMP_URL": "http://tsa.invalid/rfc3161"}
        other = os.path.join(root, "other.p12")
        # (case, settings, environment, (certificate, signing time, time-stamp URL, kind))
        cases = [
            ("nothing configured", {"SIGN_CERT_FILE": "", "SIGN_TIMESTAMP_URL": ""}, {}, ("", "", "", "none")),
            ("settings, relative to the root", in_settings, {},
             (os.path.join(root, "keys", "maker.p12"), "", "http://tsa.invalid/rfc3161", "timestamped")),
            ("environment over settings", in_settings,
             {"HARLUNE_SIGN_CERT": other, "HARLUNE_SIGN_TIMESTAMP_URL": ""}, (other, "", "", "signed")),
            ("empty environment value: unsigned", in_settings, {"HARLUNE_SIGN_CERT": ""},
             ("", "", "http://tsa.invalid/rfc3161", "none")),
            ("fixed time", in_settings, {"HARLUNE_SIGN_TIME": "1800000000", "SOURCE_DATE_EPOCH": "1700000000"},
             (os.path.join(root, "keys", "maker.p12"), "1800000000", "http://tsa.invalid/rfc3161", "timestamped")),
            ("SOURCE_DATE_EPOCH alone", {"SIGN_CERT_FILE": ""}, {"SOURCE_DATE_EPOCH": "1700000000"},
             ("", "1700000000", "", "none")),
        ]
        for case, values, environ, expected in cases:
            with self.subTest(case):
                config = signing.resolve(values, environ, root)
                self.assertEqual((config.cert, config.signing_time, config.timestamp_url, config.kind), expected)
        refused = [("missing certificate", {"SIGN_CERT_FILE": "keys/absent.p12"}, {}, "absent.p12"),
                   ("time not in seconds", {}, {"HARLUNE_SIGN_TIME": "2026-10-28"}, "2026-10-28")]
        for case, values, environ, named in refused:
            with self.subTest(case):
                with self.assertRaises(signing.SigningError) as raised:
                    signing.resolve(values, environ, root)
                self.assertIn(named, str(raised.exception))


class SigningStep:
    """The build's signing step with one version of osslsigncode (VERSION), which
    signs, verifies and reads back signatures alike."""
    VERSION = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="harlune-signing-")
        cls.environment = release.osslsigncode_environments(cls.work)[cls.VERSION]
        cls.password = secrets.token_urlsafe(18)
        cls.authority, cls.certificate = release.make_code_signer(os.path.join(cls.work, "keys"), cls.password)
        cls.other_authority = release.make_authority(os.path.join(cls.work, "other"), "Some Other Root")
        _, cls.other_certificate = release.make_code_signer(os.path.join(cls.work, "other-signer"), cls.password)
        cls.unsigned = release.read(os.path.join(release.winetest.PE_DIR, "payload", "HARLUNE.dll"))
        cls.signing_time = str(int(time.time()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def test_the_version_under_test_is_the_one_run(self):
        version = subprocess.run(["osslsigncode", "--version"], env=self.environment, capture_output=True,
                                 text=True, check=False)
        self.assertIn("osslsigncode " + self.VERSION, version.stdout + version.stderr)

    def library(self, name):
        path = os.path.join(self.work, name, "HARLUNE.dll")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as handle:
            handle.write(self.unsigned)
        return path

    def run_signing(self, *arguments, password=None):
        environment = dict(self.environment, HARLUNE_SIGN_PASSWORD=password or self.password)
        done = subprocess.run([sys.executable, SIGNING, *arguments], env=environment,
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr

    def sign(self, path, password=None, certificate=None):
        return self.run_signing("sign", "--file", path, "--cert", certificate or self.certificate,
                                "--time", self.signing_time, password=password)

    def test_signed_library_verifies_against_its_root_alone_and_is_the_same_each_time(self):
        first, second = self.library("first"), self.library("second")
        for path in (first, second):
            self.assertEqual(self.sign(path), (0, ""))
        code, report = release.verify_signature(first, self.authority, self.environment)
        self.assertEqual(code, 0, report)
        self.assertNotEqual(release.verify_signature(first, self.other_authority, self.environment)[0], 0)
        self.assertEqual(release.read(first), release.read(second))
        # Signing a signed file again (a build that resumes) leaves it as it is.
        signed = release.read(first)
        self.assertEqual(self.sign(first), (0, ""))
        self.assertEqual(release.read(first), signed)
        self.assertEqual(sorted(os.listdir(os.path.dirname(first))), ["HARLUNE.dll"])

    def test_failed_signing_leaves_no_file_and_no_password(self):
        path = self.library("wrong-password")
        wrong = "wrong-" + secrets.token_urlsafe(12)
        code, output = self.sign(path, password=wrong)
        self.assertNotEqual(code, 0)
        self.assertIn("signing HARLUNE.dll failed", output)
        self.assertNotIn(wrong, output)
        self.assertEqual(os.listdir(os.path.dirname(path)), [])

    def test_reused_library_must_carry_this_builds_signature(self):
        unsigned, foreign, own = self.library("unsigned"), self.library("foreign"), self.library("own")
        self.assertEqual(self.sign(foreign, certificate=self.other_certificate)[0], 0)
        self.assertEqual(self.sign(own)[0], 0)
        # (case, library, what the refusal says)
        for case, path, said in (("no signature", unsigned, "carries no signature"),
                                 ("another certificate's signature", foreign, "not with this build's certificate")):
            with self.subTest(case):
                code, output = self.run_signing("require-signed", "--file", path, "--cert", self.certificate)
                self.assertNotEqual(code, 0, output)
                self.assertIn(said, output)
                self.assertIn("--reuse-bridge", output)
                self.assertNotIn(self.password, output)
        self.assertEqual(self.run_signing("require-signed", "--file", own, "--cert", self.certificate), (0, ""))


# One suite of the signing step for each osslsigncode version.
for _version in release.OSSLSIGNCODE_VERSIONS:
    _name = "SigningStepWithOsslsigncode" + _version.replace(".", "")
    globals()[_name] = type(_name, (SigningStep, unittest.TestCase), {"VERSION": _version})


if __name__ == "__main__":
    unittest.main()
