"""The bridge library's export table, imports and version resource, read back from the file."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402

OWN = None  # an entry with the bridge's own code: no forwarder target

# The whole export table, written out here and nowhere derived:
# (ordinal, name, forwarder target or OWN).
EXPECTED_EXPORTS = [
    (1, "BridgeCloseHandle@4", OWN),
    (2, "BridgeCreateFileA@28", OWN),
    (3, "BridgeDeviceIoControl@32", OWN),
    (4, "CloseHandle", OWN),
    (5, "CompareStringA", "KERNEL32.CompareStringA"),
    (6, "CompareStringW", "KERNEL32.CompareStringW"),
    (7, "CreateFileA", OWN),
    (8, "CreateMutexA", "KERNEL32.CreateMutexA"),
    (9, "DeleteCriticalSection", "KERNEL32.DeleteCriticalSection"),
    (10, "DeviceIoControl", OWN),
    (11, "EnterCriticalSection", "KERNEL32.EnterCriticalSection"),
    (12, "ExitProcess", "KERNEL32.ExitProcess"),
    (13, "FlushFileBuffers", "KERNEL32.FlushFileBuffers"),
    (14, "FreeEnvironmentStringsA", "KERNEL32.FreeEnvironmentStringsA"),
    (15, "FreeEnvironmentStringsW", "KERNEL32.FreeEnvironmentStringsW"),
    (16, "GetACP", "KERNEL32.GetACP"),
    (17, "GetCPInfo", "KERNEL32.GetCPInfo"),
    (18, "GetCommandLineA", "KERNEL32.GetCommandLineA"),
    (19, "GetCurrentProcess", "KERNEL32.GetCurrentProcess"),
    (20, "GetCurrentThreadId", "KERNEL32.GetCurrentThreadId"),
    (21, "GetEnvironmentStrings", "KERNEL32.GetEnvironmentStrings"),
    (22, "GetEnvironmentStringsW", "KERNEL32.GetEnvironmentStringsW"),
    (23, "GetFileType", "KERNEL32.GetFileType"),
    (24, "GetLastError", "KERNEL32.GetLastError"),
    (25, "GetLocalTime", "KERNEL32.GetLocalTime"),
    (26, "GetModuleFileNameA", "KERNEL32.GetModuleFileNameA"),
    (27, "GetModuleHandleA", "KERNEL32.GetModuleHandleA"),
    (28, "GetOEMCP", "KERNEL32.GetOEMCP"),
    (29, "GetProcAddress", "KERNEL32.GetProcAddress"),
    (30, "GetStartupInfoA", "KERNEL32.GetStartupInfoA"),
    (31, "GetStdHandle", "KERNEL32.GetStdHandle"),
    (32, "GetStringTypeA", "KERNEL32.GetStringTypeA"),
    (33, "GetStringTypeW", "KERNEL32.GetStringTypeW"),
    (34, "GetSystemTime", "KERNEL32.GetSystemTime"),
    (35, "GetTimeZoneInformation", "KERNEL32.GetTimeZoneInformation"),
    (36, "GetVersion", "KERNEL32.GetVersion"),
    (37, "GetVersionExA", "KERNEL32.GetVersionExA"),
    (38, "GlobalAlloc", "KERNEL32.GlobalAlloc"),
    (39, "GlobalFree", "KERNEL32.GlobalFree"),
    (40, "GlobalSize", "KERNEL32.GlobalSize"),
    (41, "HeapAlloc", "KERNEL32.HeapAlloc"),
    (42, "HeapCreate", "KERNEL32.HeapCreate"),
    (43, "HeapDestroy", "KERNEL32.HeapDestroy"),
    (44, "HeapFree", "KERNEL32.HeapFree"),
    (45, "HeapReAlloc", "KERNEL32.HeapReAlloc"),
    (46, "HeapSize", "KERNEL32.HeapSize"),
    (47, "InitializeCriticalSection", "KERNEL32.InitializeCriticalSection"),
    (48, "InterlockedDecrement", "KERNEL32.InterlockedDecrement"),
    (49, "InterlockedIncrement", "KERNEL32.InterlockedIncrement"),
    (50, "IsBadCodePtr", "KERNEL32.IsBadCodePtr"),
    (51, "IsBadReadPtr", "KERNEL32.IsBadReadPtr"),
    (52, "IsBadWritePtr", "KERNEL32.IsBadWritePtr"),
    (53, "LCMapStringA", "KERNEL32.LCMapStringA"),
    (54, "LCMapStringW", "KERNEL32.LCMapStringW"),
    (55, "LeaveCriticalSection", "KERNEL32.LeaveCriticalSection"),
    (56, "LoadLibraryA", "KERNEL32.LoadLibraryA"),
    (57, "MultiByteToWideChar", "KERNEL32.MultiByteToWideChar"),
    (58, "RaiseException", "KERNEL32.RaiseException"),
    (59, "ReadFile", "KERNEL32.ReadFile"),
    (60, "ReleaseMutex", "KERNEL32.ReleaseMutex"),
    (61, "RtlUnwind", "KERNEL32.RtlUnwind"),
    (62, "SetEnvironmentVariableA", "KERNEL32.SetEnvironmentVariableA"),
    (63, "SetFilePointer", "KERNEL32.SetFilePointer"),
    (64, "SetHandleCount", "KERNEL32.SetHandleCount"),
    (65, "SetLastError", "KERNEL32.SetLastError"),
    (66, "SetStdHandle", "KERNEL32.SetStdHandle"),
    (67, "SetUnhandledExceptionFilter", "KERNEL32.SetUnhandledExceptionFilter"),
    (68, "Sleep", "KERNEL32.Sleep"),
    (69, "TerminateProcess", "KERNEL32.TerminateProcess"),
    (70, "TlsAlloc", "KERNEL32.TlsAlloc"),
    (71, "TlsFree", "KERNEL32.TlsFree"),
    (72, "TlsGetValue", "KERNEL32.TlsGetValue"),
    (73, "TlsSetValue", "KERNEL32.TlsSetValue"),
    (74, "VirtualAlloc", "KERNEL32.VirtualAlloc"),
    (75, "VirtualFree", "KERNEL32.VirtualFree"),
    (76, "WaitForSingleObject", "KERNEL32.WaitForSingleObject"),
    (77, "WideCharToMultiByte", "KERNEL32.WideCharToMultiByte"),
    (78, "WriteFile", "KERNEL32.WriteFile"),
]


class ExportSurface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = peinfo.load(os.environ["HARLUNE_DLL"])
        cls.rows = peinfo.exports(cls.pe)

    def test_expected_table_is_78_names_in_byte_order_numbered_from_1(self):
        self.assertEqual(len(EXPECTED_EXPORTS), 78)
        self.assertEqual([ordinal for ordinal, _, _ in EXPECTED_EXPORTS], list(range(1, 79)))
        names = [name for _, name, _ in EXPECTED_EXPORTS]
        self.assertEqual(names, sorted(set(names), key=str.encode))
        self.assertEqual(sum(target is OWN for _, _, target in EXPECTED_EXPORTS), 6)

    def test_export_table_is_the_expected_table(self):
        self.assertEqual([(ordinal, name, target) for ordinal, name, _, target in self.rows],
                         EXPECTED_EXPORTS)

    def test_own_entries_have_code_and_forwarders_have_none(self):
        for ordinal, name, address, target in self.rows:
            with self.subTest(name):
                if target is OWN:
                    self.assertTrue(address, name)
                else:
                    self.assertIsNone(address, name)

    def test_aliases_share_the_code_of_their_plain_names(self):
        # An alias is "Bridge" + the plain name + "@" + the argument bytes.
        rva = {name: address for _, name, address, _ in self.rows}
        aliases = [name for _, name, target in EXPECTED_EXPORTS if target is OWN and "@" in name]
        self.assertEqual(len(aliases), 3)
        for alias in aliases:
            plain = alias[len("Bridge"):alias.index("@")]
            self.assertIn((plain, OWN), [(name, target) for _, name, target in EXPECTED_EXPORTS])
            self.assertIsNotNone(rva.get(plain), plain)
            self.assertEqual(rva[plain], rva[alias], alias)
        self.assertEqual(len({rva[alias] for alias in aliases}), 3)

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
