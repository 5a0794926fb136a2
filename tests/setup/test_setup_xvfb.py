"""The setup program's confirmation under a real X display (Xvfb): the box shows the
caption, text, question icon and Yes/No with No as the default, and answering No
ends the run with 0 and writes nothing. Run under tools/with-xvfb.sh; one screenshot of each
box goes to HARLUNE_SCREENSHOT_DIR for a person to look at."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402
import winetest  # noqa: E402

SETTINGS = peinfo.settings.load()
RELEASE = os.path.join(os.path.dirname(winetest.PE_DIR), "release", SETTINGS["SETUP_FILE_NAME"])
BOX_READER = os.path.join(winetest.PE_DIR, "tests", "box_reader.exe")
STAND_IN = os.path.join(winetest.PE_DIR, "tests", "stand-in", "powershell.exe")
CAPTION = SETTINGS["PRODUCT_TITLE"] + " " + SETTINGS["PRODUCT_VERSION"]
CREDIT = "\n".join(["Made by " + SETTINGS["MAKER_NAME"], SETTINGS["AUTHOR_CREDIT"], SETTINGS["CONTACT_EMAIL"],
                    SETTINGS["WEBSITE"]])
INSTALL_TEXT = ("Install the CPS communication bridge for Windows ARM?\n\nClose CPS before continuing. The installer "
                "will back up the previous configuration. It does not change radio settings or the USB driver.\n\n"
                + CREDIT)
UNINSTALL_TEXT = "Restore the CPS configuration from before installation?\n\n" + CREDIT
IDNO = 7


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.update(extra or {})
    return env


def run_reader(*arguments):
    """Runs the box reader; its output goes through a file, not a pipe, because a wine
    service process that the reader happens to start (the desktop) inherits its
    standard output and would hold a pipe open long after the reader has ended."""
    with tempfile.TemporaryFile() as output:
        done = subprocess.run(["wine", BOX_READER, *arguments], stdout=output, stderr=subprocess.DEVNULL,
                              env=wine_env(), timeout=120, check=False)
        output.seek(0)
        return done.returncode, output.read().decode("utf-8")


def stop_wineserver():
    # The next wine process starts a fresh session on this test's X display.
    winetest.stop_wineserver(env=wine_env())


def temp_folders():
    found = set()
    for root, folders, files in os.walk(os.path.join(winetest.prefix(), "drive_c")):
        for name in folders + files:
            if name.upper().startswith("MHT") and name.lower().endswith(".tmp"):
                found.add(os.path.join(root, name))
    return found


def parse_box(output):
    box = {"buttons": {}, "icon": False}
    for line in output.splitlines():
        key, _, value = line.partition("=")
        if line == "icon":
            box["icon"] = True
        elif key == "button":
            number, _, label = value.partition(" ")
            box["buttons"][int(number)] = label
        elif key == "default":
            box["default"] = int(value)
        elif key == "text":
            box["text"] = value.replace("\\n", "\n")
        elif key == "caption":
            box["caption"] = value
    return box


class ConfirmationOnScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise AssertionError("needs an X display: run under tools/with-xvfb.sh")
        cls.shots = os.environ.get("HARLUNE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="harlune-shots-")
        os.makedirs(cls.shots, exist_ok=True)
        stop_wineserver()
        # One program first, alone, so that the session exists before the setup and
        # the reader start side by side.
        run_reader()

    @classmethod
    def tearDownClass(cls):
        winetest.restart_wineserver()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="harlune-xvfb-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.record = os.path.join(self.work, "record")
        os.makedirs(self.record)
        # A stand-in that would record a run, had the setup gone on after No.
        system32 = os.path.join(winetest.prefix(), "drive_c", "windows", "system32", "WindowsPowerShell", "v1.0",
                                "powershell.exe")
        saved = os.path.join(self.work, "saved-powershell.exe")
        shutil.copyfile(system32, saved)
        self.addCleanup(shutil.copyfile, saved, system32)
        shutil.copyfile(STAND_IN, system32)

    def test_confirmation_shows_its_text_and_no_ends_with_zero_writing_nothing(self):
        for switches, text, shot in (([], INSTALL_TEXT, "install-confirmation.png"),
                                     (["/uninstall"], UNINSTALL_TEXT, "uninstall-confirmation.png")):
            with self.subTest(switches=switches):
                before = temp_folders()
                setup = subprocess.Popen(["wine", RELEASE, *switches], env=wine_env(
                    {"HARLUNE_PS_RECORD": winetest.windows_path(self.record)}),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    code, output = run_reader("read", CAPTION)
                    self.assertEqual(code, 0, "no box with the caption " + CAPTION)
                    box = parse_box(output)
                    subprocess.run(["import", "-window", "root", os.path.join(self.shots, shot)], check=True)
                    self.assertEqual(box["caption"], CAPTION)
                    self.assertEqual(box["text"], text)
                    self.assertTrue(box["icon"])
                    self.assertEqual(sorted(box["buttons"]), [6, 7])  # IDYES, IDNO
                    self.assertEqual(box.get("default"), IDNO)
                    self.assertEqual(run_reader("press", CAPTION, str(IDNO))[0], 0)
                    self.assertEqual(setup.wait(timeout=60), 0)
                finally:
                    if setup.poll() is None:
                        setup.kill()
                self.assertEqual(os.listdir(self.record), [])
                self.assertEqual(temp_folders(), before)


if __name__ == "__main__":
    unittest.main()
