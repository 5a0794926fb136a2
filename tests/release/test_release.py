"""The published release: its checksum file, and the values the build binds across
the files that the setup program carries (read back from what it writes out)."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import release_support as release

BOM = b"\xef\xbb\xbf"
PLACEHOLDER = re.compile(rb"@@([A-Z0-9_]+)@@")


def template_values(template, stamped):
    """The value each @@KEY@@ of the template took in the stamped file."""
    pattern, keys, position = b"", [], 0
    for match in PLACEHOLDER.finditer(template):
        pattern += re.escape(template[position:match.start()]) + rb"([^\r\n]*?)"
        keys.append(match.group(1).decode())
        position = match.end()
    pattern += re.escape(template[position:])
    found = re.fullmatch(pattern, stamped, re.S)
    if found is None:
        raise AssertionError("the stamped script does not follow its template")
    values = {}
    for key, value in zip(keys, found.groups()):
        values.setdefault(key, set()).add(value.decode("ascii"))
    return values


class ReleaseFolder(unittest.TestCase):
    def test_sha256sums_checks_out_and_names_the_setup_program_alone(self):
        done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=release.RELEASE_DIR,
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(release.RELEASE_DIR, "SHA256SUMS"), encoding="ascii") as handle:
            lines = handle.read().splitlines()
        self.assertEqual([line.split("  ", 1)[1] for line in lines], [release.SETTINGS["SETUP_FILE_NAME"]])
        # The test report joins them once ./test.sh has run its suites.
        published = set(os.listdir(release.RELEASE_DIR)) - {release.SETTINGS["TEST_REPORT_FILE_NAME"]}
        self.assertEqual(sorted(published), sorted(["SHA256SUMS", release.SETTINGS["SETUP_FILE_NAME"]]))

    def test_payload_lies_plain_in_read_only_data(self):
        setup = release.read(release.RELEASE)
        pe = release.peinfo.load(release.RELEASE)
        for name in release.product.PAYLOAD:
            contents = release.read(os.path.join(release.winetest.PE_DIR, "payload", name))
            offset = setup.find(contents)
            self.assertGreaterEqual(offset, 0, name + " is not carried byte for byte")
            section = next(s for s in pe.sections
                           if s.PointerToRawData <= offset < s.PointerToRawData + s.SizeOfRawData)
            self.assertTrue(section.Characteristics & 0x40000000, name)  # IMAGE_SCN_MEM_READ
            self.assertFalse(section.Characteristics & 0x80000000, name)  # IMAGE_SCN_MEM_WRITE

    def test_release_file_is_the_setup_program_built_in_this_run(self):
        self.assertEqual(release.read(release.RELEASE), release.read(os.path.join(release.winetest.PE_DIR, "setup.exe")))


class Publishing(unittest.TestCase):
    def test_a_new_setup_program_removes_the_test_report_of_the_one_before(self):
        folder = tempfile.mkdtemp(prefix="harlune-publish-")
        self.addCleanup(shutil.rmtree, folder, True)
        setup, report = os.path.join(folder, "built.exe"), release.SETTINGS["TEST_REPORT_FILE_NAME"]
        for path, data in ((setup, b"MZ new"), (os.path.join(folder, "release", report), b"<html>old")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as handle:
                handle.write(data)
        subprocess.run([sys.executable, os.path.join(release.SOURCE, "build", "publish_release.py"), "--setup", setup,
                        "--folder", os.path.join(folder, "release"), "--name", "Setup.exe", "--stale", report],
                       check=True)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "release"))), ["SHA256SUMS", "Setup.exe"])


class PayloadBindings(unittest.TestCase):
    """The values that the build binds into the payload, read from the payload
    folder that the setup program embeds byte for byte."""

    def payload(self, name):
        return release.read(os.path.join(release.winetest.PE_DIR, "payload", name))

    def test_script_digest_constant_is_the_digest_of_the_embedded_bridge(self):
        template = release.read(os.path.join(release.SOURCE, "installer", "install.ps1"))
        values = template_values(template, self.payload("install.ps1"))
        bridge_digest = hashlib.sha256(self.payload("HARLUNE.dll")).hexdigest().upper()
        self.assertEqual(values["BRIDGE_SHA256"], {bridge_digest})
        self.assertEqual(self.payload("HARLUNE.dll"), release.read(os.path.join(release.winetest.PE_DIR, "HARLUNE.dll")))
        for key, value in values.items():
            if key != "BRIDGE_SHA256":
                self.assertEqual(value, {release.SETTINGS[key]}, key)

    def test_script_keeps_its_byte_order_mark_and_line_feeds(self):
        script = self.payload("install.ps1")
        self.assertTrue(script.startswith(BOM))
        self.assertNotIn(b"\r", script)
        self.assertTrue(script.endswith(b"\n"))


class WrittenPayload(unittest.TestCase):
    """Under wine: the setup program writes for its script exactly the payload
    folder's files and itself."""

    def test_written_files_are_the_ones_built_in_this_run(self):
        folder = release.extract_payload(release.RELEASE, tempfile.mkdtemp(prefix="harlune-release-"))
        self.addCleanup(shutil.rmtree, folder, True)
        written = sorted(os.listdir(folder))
        self.assertEqual(written, sorted([*release.product.PAYLOAD, "setup.exe"]))
        for name in release.product.PAYLOAD:
            self.assertEqual(release.read(os.path.join(folder, name)),
                             release.read(os.path.join(release.winetest.PE_DIR, "payload", name)), name)
        self.assertEqual(release.read(os.path.join(folder, "setup.exe")), release.read(release.RELEASE))


if __name__ == "__main__":
    unittest.main()
