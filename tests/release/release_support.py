"""What the release tests share: where the release is, and the files a setup program
writes for its installer script, caught by the stand-in powershell.exe under wine."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402
import winetest  # noqa: E402

SETTINGS = peinfo.settings.load()
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RELEASE_DIR = os.path.join(os.path.dirname(winetest.PE_DIR), "release")
RELEASE = os.path.join(RELEASE_DIR, SETTINGS["SETUP_FILE_NAME"])
STAND_IN = os.path.join(winetest.PE_DIR, "tests", "stand-in", "powershell.exe")


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def extract_payload(program, folder):
    """Runs program with /quiet /check under wine, with the stand-in in place of
    PowerShell, and leaves the four files it found beside the script in folder."""
    system32 = os.path.join(winetest.prefix(), "drive_c", "windows", "system32", "WindowsPowerShell", "v1.0",
                            "powershell.exe")
    work = tempfile.mkdtemp(prefix="harlune-extract-")
    saved = os.path.join(work, "saved-powershell.exe")
    had_original = os.path.exists(system32)
    try:
        if had_original:
            shutil.copyfile(system32, saved)
        os.makedirs(os.path.dirname(system32), exist_ok=True)
        shutil.copyfile(STAND_IN, system32)
        record = os.path.join(work, "record")
        os.makedirs(record)
        code, _ = winetest.run(program, "/quiet", "/check",
                               env={"HARLUNE_PS_RECORD": winetest.windows_path(record), "HARLUNE_PS_EXIT": "0"})
        if code != 0:
            raise AssertionError(f"{program} ended with {code}")
        shutil.copytree(os.path.join(record, "files"), folder, dirs_exist_ok=True)
    finally:
        if had_original:
            shutil.copyfile(saved, system32)
        shutil.rmtree(work, True)
    return folder
