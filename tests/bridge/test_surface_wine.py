"""The real bridge library under wine: forwarders, entry, loading, and a patched client."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import winetest  # noqa: E402

SURFACE_TEST = os.path.join(winetest.PE_DIR, "tests", "surface_test.exe")


class BridgeUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="harlune-surface-")
        self.standin = winetest.install_patched_standin(self.folder)
        self.bridge = winetest.windows_path(os.path.join(self.folder, "HARLUNE.dll"))

    def surface(self, mode, path):
        code, output = winetest.run(SURFACE_TEST, mode, path)
        self.assertEqual(code, 0, output)
        self.assertIn("0 fault(s)", output)

    def test_forwarded_names_resolve_to_kernel32_and_aliases_to_own_code(self):
        self.surface("forwarders", self.bridge)

    def test_entry_returns_true_for_every_reason(self):
        self.surface("entry", self.bridge)

    def test_loading_creates_no_file_or_folder(self):
        drive = os.path.join(winetest.prefix(), "drive_c")
        before = {os.path.join(r, n) for r, ds, fs in os.walk(drive) for n in ds + fs}
        self.surface("load", self.bridge)
        after = {os.path.join(r, n) for r, ds, fs in os.walk(drive) for n in ds + fs}
        self.assertEqual([p for p in after - before if "morvask" in p.lower()], [])
        self.assertEqual(sorted(os.listdir(self.folder)), ["HARLUNE.dll", "STANDIN.dll"])

    def test_patched_client_binds_every_import_through_the_bridge(self):
        self.surface("standin", winetest.windows_path(self.standin))


if __name__ == "__main__":
    unittest.main()
