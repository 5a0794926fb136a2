"""What the product writes on a Windows machine, as the Python tests name it:
the two CPS classes it takes over, its registry keys, its folders and its log. Release
identity (title, version, digests) stays in build/settings.conf."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
import system_results  # noqa: E402  (the build's one definition of the payload's files)

# The two Motorola classes CPS creates, by the label the CPS stand-in prints.
CLASSES = {
    "ESBEP": {"file": "VComESbp.dll", "clsid": "{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}"},
    "SBEP": {"file": "VComSbep.dll", "clsid": "{CD8D04DC-E675-11D0-8013-0060B03C8AFF}"},
}
# Below HKLM, 64-bit view. The class keys there are the 32-bit registrations CPS reads.
CLASS_ROOT = r"SOFTWARE\Classes\WOW6432Node\CLSID"
UNINSTALL_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune"
# Folders, each below the environment folder named in its comment.
INSTALL_FOLDER = r"Morvask\Harlune Bridge"  # ProgramFiles(x86)
DATA_FOLDER = r"Morvask\Harlune Bridge"  # ProgramData
CPS_FOLDER = r"Motorola\Professional GP300 GM300 CPS\R03.11.16_EN"  # ProgramFiles(x86)
LOG_FOLDER = r"Morvask\Harlune Bridge"  # LOCALAPPDATA, the bridge's per-user log
BRIDGE_LOG = "bridge.log"
BRIDGE = "HARLUNE.dll"
# The payload's files, as the build defines them for the results format.
PAYLOAD = system_results.PAYLOAD_FILES


def class_key(label):
    """The class key below HKLM (64-bit view) of the class with this label."""
    return CLASS_ROOT + "\\" + CLASSES[label]["clsid"]


def local_path(root, folder, *names):
    """The path below a Linux folder that stands for a Windows environment folder
    (root) of a folder given the Windows way, such as LOG_FOLDER."""
    return os.path.join(root, *folder.split("\\"), *names)
