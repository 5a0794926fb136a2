"""The real setup program under wine, with a stand-in powershell.exe of our own
that records what it was started with and the files it found beside it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402
import product  # noqa: E402
import winetest  # noqa: E402

SETTINGS = peinfo.settings.load()
PAYLOAD_DIR = os.path.join(winetest.PE_DIR, "payload")
PAYLOAD_NAMES = list(product.PAYLOAD)
RELEASE = os.path.join(os.path.dirname(winetest.PE_DIR), "release", SETTINGS["SETUP_FILE_NAME"])
STAND_IN = os.path.join(winetest.PE_DIR, "tests", "stand-in", "powershell.exe")
POWERSHELL_TAIL = ["WindowsPowerShell", "v1.0", "powershell.exe"]
RT_VERSION, RT_MANIFEST = peinfo.RT_VERSION, peinfo.RT_MANIFEST
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1, ASM_V3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def drive_c():
    return os.path.join(winetest.prefix(), "drive_c")


def unix_path(windows):
    done = subprocess.run(["winepath", "-u", windows], capture_output=True, check=True, text=True)
    return done.stdout.strip()


def temp_folders():
    """Every MHT*.tmp entry on the C: drive: what runs of the setup leave behind."""
    found = set()
    for root, folders, files in os.walk(drive_c()):
        for name in folders + files:
            if name.upper().startswith("MHT") and name.lower().endswith(".tmp"):
                found.add(os.path.join(root, name))
    return found


class SetupUnderWine(unittest.TestCase):
    """Each test puts the stand-in where it wants it; the prefix's own files come back after.
    The program and the payload that it must write out are class attributes, so that
    another build of the release (a signed one) can run the same cases."""

    release = RELEASE
    payload_dir = PAYLOAD_DIR

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harlune-setup-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The program runs from a download folder of its own, under its release name.
        self.program = os.path.join(self.work, "download", SETTINGS["SETUP_FILE_NAME"])
        os.makedirs(os.path.dirname(self.program))
        shutil.copyfile(self.release, self.program)
        self.record = os.path.join(self.work, "record")
        os.makedirs(self.record)
        self.windows = os.path.join(drive_c(), "windows")
        self.system32 = os.path.join(self.windows, "system32", *POWERSHELL_TAIL)
        self.sysnative = os.path.join(self.windows, "Sysnative", *POWERSHELL_TAIL)
        self.saved = os.path.join(self.work, "saved-powershell.exe")
        if os.path.exists(self.system32):
            shutil.copyfile(self.system32, self.saved)
            self.addCleanup(shutil.copyfile, self.saved, self.system32)
        else:
            self.addCleanup(self.remove, self.system32)
        self.addCleanup(shutil.rmtree, os.path.join(self.windows, "Sysnative"), True)
        self.before = temp_folders()

    @staticmethod
    def remove(path):
        if os.path.exists(path):
            os.remove(path)

    def place_stand_in(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(STAND_IN, path)

    def run_setup(self, arguments, exit_code=0):
        env = {"HARLUNE_PS_RECORD": winetest.windows_path(self.record), "HARLUNE_PS_EXIT": str(exit_code)}
        code, _ = winetest.run(self.program, *arguments, env=env)
        return code

    def recorded(self, name):
        return read(os.path.join(self.record, name)).decode("utf-8")

    def expected_command_line(self, powershell, folder, mode, quiet):
        return (f'"{powershell}" -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File '
                f'"{folder}\\install.ps1" -Mode {mode} {"-Quiet" if quiet else ""}')

    def assert_script_saw_the_payload(self):
        self.assertEqual(sorted(self.recorded("files.txt").split()), sorted(PAYLOAD_NAMES + ["setup.exe"]))
        copies = os.path.join(self.record, "files")
        for name in PAYLOAD_NAMES:
            self.assertEqual(read(os.path.join(copies, name)), read(os.path.join(self.payload_dir, name)), name)
        self.assertEqual(read(os.path.join(copies, "setup.exe")), read(self.release))

    def test_script_runs_with_its_command_line_and_its_code_is_passed_on(self):
        cases = [(["/check"], "Check", False, 2), (["/quiet"], "Install", True, 0),
                 (["/uninstall", "/quiet"], "Uninstall", True, 1)]
        self.place_stand_in(self.system32)
        for arguments, mode, quiet, exit_code in cases:
            with self.subTest(arguments=arguments):
                shutil.rmtree(self.record)
                os.makedirs(self.record)
                self.assertEqual(self.run_setup(arguments, exit_code), exit_code)
                folder = self.recorded("current_directory.txt")
                self.assertRegex(folder.rsplit("\\", 1)[1], r"^MHT[0-9A-Fa-f]{1,4}\.tmp$")
                powershell = "C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"
                self.assertEqual(self.recorded("command_line.txt"),
                                 self.expected_command_line(powershell, folder, mode, quiet))
                self.assert_script_saw_the_payload()
                self.assertFalse(os.path.exists(unix_path(folder)), "the temporary folder stayed")
                self.assertEqual(temp_folders(), self.before)

    def test_sysnative_powershell_is_preferred(self):
        self.place_stand_in(self.system32)
        self.place_stand_in(self.sysnative)
        self.assertEqual(self.run_setup(["/quiet", "/check"], 2), 2)
        folder = self.recorded("current_directory.txt")
        powershell = "C:\\windows\\Sysnative\\WindowsPowerShell\\v1.0\\powershell.exe"
        self.assertEqual(self.recorded("command_line.txt"),
                         self.expected_command_line(powershell, folder, "Check", True))
        self.assert_script_saw_the_payload()
        self.assertEqual(temp_folders(), self.before)

    def test_no_powershell_at_either_path_ends_with_one_and_removes_the_folder(self):
        self.remove(self.system32)
        self.assertEqual(self.run_setup(["/quiet"]), 1)
        self.assertEqual(os.listdir(self.record), [])
        self.assertEqual(temp_folders(), self.before)


class SetupResources(unittest.TestCase):
    release = RELEASE

    def test_version_block_and_manifest_are_the_only_resources(self):
        # One of each, id 1, one language: the payload lies in read-only data, not here.
        self.assertEqual(peinfo.resources(peinfo.load(self.release)), {RT_VERSION: [(1, [0x409])], RT_MANIFEST: [(1, [0x409])]})

    def test_manifest_starts_the_program_as_its_caller_on_windows_10_and_11(self):
        root = peinfo.manifest(peinfo.load(self.release))
        self.assertEqual(root.tag, f"{{{ASM_V1}}}assembly")
        levels = root.findall(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
                              f"{{{ASM_V3}}}requestedExecutionLevel")
        self.assertEqual([level.attrib for level in levels], [{"level": "asInvoker", "uiAccess": "false"}])
        systems = root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                               f"{{{COMPATIBILITY}}}supportedOS")
        self.assertEqual([system.get("Id") for system in systems], [WINDOWS_10_AND_11])
        # Nothing else: no dependency on the common controls, no DPI or other setting.
        self.assertEqual(sorted(element.tag.rpartition("}")[2] for element in root.iter()),
                         sorted(["assembly", "trustInfo", "security", "requestedPrivileges",
                                 "requestedExecutionLevel", "compatibility", "application", "supportedOS"]))

    def test_version_block_reads_back_as_set(self):
        pe = peinfo.load(self.release)
        fixed, language, strings, translation = peinfo.version_info(pe)
        quad = [int(part) for part in SETTINGS["PRODUCT_VERSION_QUAD"].split(",")]
        packed = ((quad[0] << 16) | quad[1], (quad[2] << 16) | quad[3])
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed)
        self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags), (0x3F, 0))
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual((fixed.FileType, fixed.FileSubtype), (1, 0))
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
        self.assertEqual(language, "040904b0")
        self.assertEqual(strings, [
            ("CompanyName", SETTINGS["MAKER_NAME"]),
            ("FileDescription", SETTINGS["PRODUCT_TITLE"] + " Setup"),
            ("FileVersion", SETTINGS["PRODUCT_VERSION"]),
            ("ProductName", SETTINGS["PRODUCT_TITLE"]),
            ("ProductVersion", SETTINGS["PRODUCT_VERSION"]),
            ("Comments", f"Email: {SETTINGS['CONTACT_EMAIL']} | Website: {SETTINGS['WEBSITE']}"),
            ("LegalCopyright", SETTINGS["LEGAL_COPYRIGHT"]),
        ])
        self.assertEqual(translation, "0x0409 0x04b0")

    def test_is_a_32_bit_gui_program(self):
        pe = peinfo.load(self.release)
        self.assertEqual(pe.FILE_HEADER.Machine, 0x14C)
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 2)


if __name__ == "__main__":
    unittest.main()
