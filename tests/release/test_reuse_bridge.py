"""./build.sh --reuse-bridge: the release embeds the bridge library already in the
output folder, unchanged, and binds the script's digest constant to it."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

import release_support as release


def build(out, *options):
    done = subprocess.run([os.path.join(release.SOURCE, "build.sh"), "--out", out, "--release-only", *options],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(done.stdout[-3000:] + done.stderr[-3000:])


class ReuseBridge(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="harlune-reuse-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def test_release_embeds_the_library_found_in_the_output_folder(self):
        build(self.out)
        bridge = os.path.join(self.out, "pe", "HARLUNE.dll")
        # A library that the bridge build would never produce: the reuse must take it as it is.
        tested = release.read(bridge) + b"tested-elsewhere\x00" * 8
        with open(bridge, "wb") as handle:
            handle.write(tested)
        os.utime(bridge, (1, 1))  # older than every source: nothing may rebuild it either

        build(self.out, "--reuse-bridge")

        self.assertEqual(release.read(bridge), tested)
        self.assertEqual(release.read(os.path.join(self.out, "pe", "payload", "HARLUNE.dll")), tested)
        digest = hashlib.sha256(tested).hexdigest().upper().encode()
        self.assertIn(digest, release.read(os.path.join(self.out, "pe", "payload", "install.ps1")))
        setup = release.read(os.path.join(self.out, "release", release.SETTINGS["SETUP_FILE_NAME"]))
        self.assertIn(tested, setup)
        self.assertIn(digest, setup)
        done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=os.path.join(self.out, "release"),
                              capture_output=True, check=False)
        self.assertEqual(done.returncode, 0)

    def test_reuse_without_a_built_library_stops_with_a_message(self):
        done = subprocess.run([os.path.join(release.SOURCE, "build.sh"), "--out", self.out, "--reuse-bridge"],
                              capture_output=True, text=True, check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("--reuse-bridge", done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "release")))


if __name__ == "__main__":
    unittest.main()
