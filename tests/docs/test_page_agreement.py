"""The numbers and names on the built page agree with the built files and the
bridge sources they describe: installer script, bridge library, setup program."""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import page  # noqa: E402
import peinfo  # noqa: E402
import product  # noqa: E402

BRIDGE = os.path.join(page.SOURCE, "bridge")
LOG_TAG_SHAPE = re.compile(r"\b[a-z0-9]+(?:-[a-z0-9]+)*-(?:fault|write|v3|header)\b")
STATUS_CODE = re.compile(r"\b0xECEC[0-9A-F]{4}\b")
CONTROL_CODE = re.compile(r"\b0x22[0-9A-F]{4}\b")
SETUP_NAME = re.compile(r"\b[\w-]+-Setup-(\d+\.\d+\.\d+)\.exe\b")
LIBRARIES = [c["file"] for c in product.CLASSES.values()]


def read_text(path):
    with open(path, encoding="utf-8-sig") as handle:
        return handle.read()


def hex_values(source):
    """Every hexadecimal literal of a C++ source, by value."""
    return {int(h, 16) for h in re.findall(r"\b0x([0-9A-Fa-f]+)\b", source)}


class Agreement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, _ = page.parse(read_text(page.stamped_path()))
        cls.sections = page.sections(cls.root)
        cls.text = cls.root.find("body").text()
        cls.pre = {n: [p.raw_text() for p in s.find_all("pre")] for n, s in enumerate(cls.sections, 1)}
        cls.script = os.path.join(page.pe_dir(), "payload", "install.ps1")
        cls.dll = os.path.join(page.pe_dir(), "HARLUNE.dll")

    def installer_definitions(self):
        if not os.path.exists(self.script):
            self.fail(f"the stamped installer script {self.script} has not been built (./build.sh builds it)")
        rows = re.findall(r"@\{\s*File\s*=\s*'([^']+)'\s*;\s*Hash\s*=\s*'([^']*)'\s*;\s*CLSID\s*=\s*'([^']+)'",
                          read_text(self.script))
        self.assertEqual([r[0] for r in rows], LIBRARIES)
        return rows

    def test_library_digests_equal_the_installer_constants(self):
        definitions = self.installer_definitions()
        lines = self.pre[11][1].split("\n")
        self.assertEqual(list(zip(lines[0::2], lines[1::2])), [(f, h) for f, h, _ in definitions])

    def test_class_identifiers_equal_the_installer_definitions(self):
        definitions = self.installer_definitions()
        shown = dict(line.split() for line in self.pre[5][0].split("\n"))
        self.assertEqual(shown, {"ESBEP:": definitions[0][2], "SBEP:": definitions[1][2]})

    def test_page_version_is_that_of_the_version_resources_and_the_script(self):
        title = self.root.find("title").text()
        title_version = title.rsplit(" ", 1)[1]
        label_version = self.root.find("ul", "labels").find("li").text().split(" · ")[0]
        setup_versions = set(SETUP_NAME.findall(self.text))
        self.assertEqual({title_version, label_version} | setup_versions, {title_version})

        binaries = [self.dll, os.path.join(page.pe_dir(), "setup.exe")]
        binaries = [b for b in binaries if os.path.exists(b)]
        self.assertIn(self.dll, binaries)
        for path in binaries:
            with self.subTest(os.path.basename(path)):
                fixed, _, strings, _ = peinfo.version_info(peinfo.load(path))
                strings = dict(strings)
                self.assertEqual(strings["FileVersion"], title_version)
                self.assertEqual(strings["ProductVersion"], title_version)
                self.assertEqual(strings["ProductName"], title.split(" — ")[0])
                quad = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                        fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
                self.assertEqual(quad, [int(p) for p in title_version.split(".")] + [0])
        if os.path.exists(self.script):
            self.assertRegex(read_text(self.script), r"(?m)^\$Version = '" + re.escape(title_version) + "'$")

    def test_setup_file_name_is_the_published_release_file(self):
        names = set(SETUP_NAME.finditer(self.text) and (m.group(0) for m in SETUP_NAME.finditer(self.text)))
        self.assertEqual(len(names), 1, names)
        release = os.path.join(os.path.dirname(page.pe_dir()), "release")
        if not os.path.isdir(release):
            self.fail(f"no release folder {release} (./build.sh builds it)")
        self.assertIn(names.pop(), os.listdir(release))
        self.assertIn("SHA256SUMS", os.listdir(release))
        self.assertIn("SHA256SUMS", self.sections[2].text())

    def test_every_pointer_to_the_test_report_names_the_file_test_sh_publishes(self):
        values = page.settings.load()
        name = values["TEST_REPORT_FILE_NAME"]
        self.assertRegex(name, r"^[\w.-]+-" + re.escape(values["PRODUCT_VERSION"]) + r"-test-report\.html$")
        pointing = [n for n, s in enumerate(self.sections, 1) if "test report" in s.text()]
        self.assertIn(9, pointing)
        for number in pointing:
            with self.subTest(section=number):
                self.assertIn(name, self.sections[number - 1].text())
        self.assertEqual(set(re.findall(r"[\w.-]+-test-report\.html", self.text)), {name})
        with open(os.path.join(page.SOURCE, "test.sh"), encoding="utf-8") as handle:
            self.assertIn("TEST_REPORT_FILE_NAME", handle.read())

    def test_log_tags_named_are_strings_of_the_bridge(self):
        tags = {e.text() for e in self.root.find_all("code", "tag")} | set(LOG_TAG_SHAPE.findall(self.text))
        self.assertTrue(tags)
        with open(self.dll, "rb") as handle:
            binary = handle.read()
        for tag in sorted(tags):
            with self.subTest(tag):
                found = re.search(rb"(?<![a-z0-9-])" + re.escape(tag.encode()) + rb"\0", binary)
                self.assertTrue(found, f"no string \"{tag}\" in {self.dll}")

    def test_log_location_and_rotation_are_the_bridges(self):
        location = next(r for r in page.table_rows(self.sections[4].find("table"))[1] if "bridge.log" in r)
        self.assertEqual(location, "%LOCALAPPDATA%\\" + product.LOG_FOLDER + "\\" + product.BRIDGE_LOG)
        log_source = read_text(os.path.join(BRIDGE, "log.cpp"))
        # The folder and the log's name as C string literals.
        folder = product.LOG_FOLDER.replace("\\", "\\\\")
        for piece in (r'"LOCALAPPDATA"', r'"%s\\' + folder + '"', r'"%s\\' + product.BRIDGE_LOG + '"', r'"%s.1"'):
            self.assertIn(piece, log_source)
        self.assertIn(5 * 1024 * 1024, hex_values(log_source))
        self.assertIn("5 MiB (5,242,880 bytes)", self.sections[4].text())
        self.assertIn("bridge.log.1", self.sections[4].text())

    def test_status_codes_named_are_bridge_statuses(self):
        enum = read_text(os.path.join(BRIDGE, "status.h"))
        statuses = {int(v, 16) for v in re.findall(r"^\s*\w+\s*=\s*0x([0-9A-Fa-f]+)\s*,", enum, re.M)}
        named = {int(c, 16) for c in STATUS_CODE.findall(self.text)}
        self.assertTrue(named)
        self.assertEqual(named - statuses, set())
        main = {0xECEC0003, 0xECEC0004, 0xECEC0017, 0xECEC0011, 0xECEC0019}
        self.assertEqual(main - {int(c, 16) for c in STATUS_CODE.findall(self.sections[7].text())}, set())

    def test_control_codes_are_the_ones_the_bridge_serves(self):
        requests = read_text(os.path.join(BRIDGE, "requests.h"))
        served = {int(c, 16) for c in re.findall(r"Code\s*=\s*0x([0-9A-Fa-f]+)", requests)} - {0x220027}
        self.assertEqual(len(served), 9)
        shown = {int(c, 16) for c in CONTROL_CODE.findall(self.sections[7].text())}
        self.assertEqual(shown, served)
        self.assertIn(0x00020200, hex_values(requests))
        self.assertIn("0x00020200", self.sections[7].text())

    def test_switches_and_status_words_are_the_programs_own(self):
        words = set(re.findall(r"\b(ReadyToInstall|InstalledHealthy|RepairNeeded)\b", self.text))
        self.assertEqual(len(words), 3)
        messages = {"Installation complete."} & set(re.findall(r'"([^"]+)"', self.text))
        if not os.path.exists(self.script):
            self.fail(f"the stamped installer script {self.script} has not been built (./build.sh builds it)")
        script = read_text(self.script)
        for text in sorted(words | messages):
            with self.subTest(text):
                self.assertIn(f"'{text}'", script)
        setup = os.path.join(page.pe_dir(), "setup.exe")
        switches = set(re.findall(r"(?<![\w/.])/(?:check|quiet|uninstall)\b", self.text))
        self.assertEqual(switches, {"/check", "/quiet", "/uninstall"})
        if not os.path.exists(setup):
            self.fail(f"the setup program {setup} has not been built (./build.sh builds it)")
        with open(setup, "rb") as handle:
            binary = handle.read()
        for switch in sorted(switches):
            with self.subTest(switch):
                self.assertIn(switch.encode("utf-16-le") + b"\0\0", binary)

    def test_build_command_and_options_exist(self):
        self.assertEqual(self.pre[11][0], "./build.sh")
        script = os.path.join(page.SOURCE, "build.sh")
        self.assertTrue(os.access(script, os.X_OK))
        options = set(re.findall(r"^\s*(--[a-z-]+)\)", read_text(script), re.M))
        named = set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", self.sections[10].text()))
        self.assertIn("--reuse-bridge", named)
        self.assertEqual(named - options, set())


if __name__ == "__main__":
    unittest.main()
