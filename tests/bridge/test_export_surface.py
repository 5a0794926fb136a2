"""The bridge library's export table, imports and version resource, read back from the file."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
IMPORT_LIST = os.path.join(SOURCE, "tests", "pe", "standin", "kernel32_imports.h")
OWN = {"CloseHandle": "BridgeCloseHandle@4", "CreateFileA": "BridgeCreateFileA@28",
       "DeviceIoControl": "BridgeDeviceIoControl@32"}


def forwarded_names():
    with open(IMPORT_LIST) as handle:
        text = handle.read()
    block = text.split("#define STANDIN_FORWARDED_IMPORTS(X)")[1].split("#define STANDIN_IMPORTS")[0]
    return re.findall(r"X\((\w+)\)", block)


class ExportSurface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = peinfo.load(os.environ["HARLUNE_DLL"])
        cls.rows = peinfo.exports(cls.pe)

    def test_names_and_ordinals_are_the_78_in_byte_order(self):
        names = [name for _, name, _, _ in self.rows]
        expected = sorted(list(OWN) + list(OWN.values()) + forwarded_names(), key=str.encode)
        self.assertEqual(len(expected), 78)
        self.assertEqual(names, expected)
        self.assertEqual([ordinal for ordinal, _, _, _ in self.rows], list(range(1, 79)))

    def test_every_other_name_forwards_to_kernel32_under_its_own_name(self):
        forwarded = [(name, target) for _, name, _, target in self.rows if name not in OWN and name not in OWN.values()]
        self.assertEqual(len(forwarded), 72)
        for name, target in forwarded:
            self.assertEqual(target, "KERNEL32." + name)

    def test_aliases_share_the_code_of_their_plain_names(self):
        rva = {name: address for _, name, address, _ in self.rows}
        for plain, alias in OWN.items():
            self.assertIsNotNone(rva[plain], plain)
            self.assertEqual(rva[plain], rva[alias], plain)
        self.assertEqual(len({rva[p] for p in OWN}), 3)

    def test_module_name_and_own_imports(self):
        self.assertEqual(peinfo.export_module_name(self.pe), "HARLUNE.dll")
        modules = peinfo.imported_modules(self.pe)
        self.assertIn("KERNEL32.dll", modules)
        self.assertNotIn("harlune.dll", [m.lower() for m in modules])
        for name in ("CreateFileA", "CloseHandle", "DeviceIoControl"):
            self.assertIn(name, peinfo.imported_functions(self.pe, "KERNEL32.dll"))


class VersionResource(unittest.TestCase):
    def test_version_block_is_the_only_resource_and_matches_the_settings(self):
        pe = peinfo.load(os.environ["HARLUNE_DLL"])
        s = peinfo.settings.load()
        self.assertEqual(peinfo.resource_types(pe), [16])
        fixed, language, strings, translation = peinfo.version_info(pe)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000003, 0x00000000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000003, 0x00000000))
        self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS), (0x3F, 0, 0x40004))
        self.assertEqual((fixed.FileType, fixed.FileSubtype), (2, 0))
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
        self.assertEqual(language, "040904b0")
        self.assertEqual(strings, [
            ("CompanyName", s["MAKER_NAME"]),
            ("FileDescription", s["PRODUCT_TITLE"]),
            ("FileVersion", s["PRODUCT_VERSION"]),
            ("ProductName", s["PRODUCT_TITLE"]),
            ("ProductVersion", s["PRODUCT_VERSION"]),
            ("LegalCopyright", s["LEGAL_COPYRIGHT"]),
        ])
        self.assertEqual(translation.lower(), "0x0409 0x04b0")
        self.assertTrue(s["LEGAL_COPYRIGHT"].endswith(s["RELEASE_YEAR"]))
        self.assertIn(s["MAKER_NAME"], s["LEGAL_COPYRIGHT"])
        self.assertIn(s["AUTHOR_CREDIT"], s["LEGAL_COPYRIGHT"])


if __name__ == "__main__":
    unittest.main()
