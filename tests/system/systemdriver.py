"""The scenario driver (Invoke-SystemTest.ps1) in the system prefix, seen from
outside: its bundle placed in the prefix, the driver started in the prefix's
PowerShell under an X display, its results file read, and an inventory of what
the driver may touch, taken with wine's own reg.exe and from the prefix's files."""
import fnmatch
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import product  # noqa: E402

PREFIX = os.environ["HARLUNE_SYSTEM_PREFIX"]
WINE = os.environ.get("HARLUNE_SYSTEM_WINE", "/usr/lib/wine/wine64")
PE_DIR = os.environ["HARLUNE_PE_DIR"]
BUNDLE = os.path.join(os.path.dirname(PE_DIR), "system-test")
FOLDER = r"C:\harlune-system"
FOLDER_UNIX = os.path.join(PREFIX, "drive_c", "harlune-system")
RESULTS = os.path.join(FOLDER_UNIX, "results.tsv")
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
# A private X server for each driver run, so that suites beside it never share one.
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "with-xvfb.sh")
CLASS_KEYS = {label: "HKLM\\" + product.class_key(label) for label in product.CLASSES}
UNINSTALL_KEY = "HKLM\\" + product.UNINSTALL_KEY


def _outermost(folder):
    return folder.split("\\")[0]


# What the driver and the product may write, below drive_c; one "*" pattern per
# path part, matched without regard to case as Windows names are: the Motorola
# libraries, the outermost folder of each product and CPS folder, and the setup
# program's temporary folders.
TREES = ["windows/syswow64/" + cls["file"] for cls in product.CLASSES.values()] + [
    "Program Files (x86)/" + _outermost(product.CPS_FOLDER), "Program Files (x86)/" + _outermost(product.INSTALL_FOLDER),
    "ProgramData/" + _outermost(product.DATA_FOLDER), "users/*/AppData/Local/" + _outermost(product.LOG_FOLDER),
    "users/*/AppData/Local/Temp/MHT*.tmp",
]


def environment(**extra):
    values = dict(os.environ, WINEDEBUG="-all")
    values.update(extra)
    return values


def wine(*args, env=None, timeout=300):
    """Runs a program in the prefix; (exit code, output text)."""
    done = subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env or environment(), timeout=timeout, check=False)
    return done.returncode, (done.stdout + done.stderr).decode("latin-1").replace("\r\n", "\n")


def place_bundle():
    shutil.rmtree(FOLDER_UNIX, ignore_errors=True)
    shutil.copytree(BUNDLE, FOLDER_UNIX)


def restart_desktop(env):
    """The prefix's desktop process is started by the first program that needs
    one and serves every window after it. One started by an earlier test had no
    display, and its windows would be shown nowhere: end it, so that the next one
    starts on this test's X display."""
    wine("taskkill", "/F", "/IM", "explorer.exe", env=env, timeout=120)


def run_driver(arguments, env, log_path, timeout):
    """Runs the driver with its output going to log_path, also when it times out;
    returns (exit code or None after a timeout, output text)."""
    code = None
    with open(log_path, "wb") as output:
        try:
            code = subprocess.run(
                [WITH_XVFB, WINE, r"C:\windows\nw.exe", POWERSHELL,
                 "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", FOLDER + r"\Invoke-SystemTest.ps1", *arguments],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=env,
                timeout=timeout, check=False).returncode
        except subprocess.TimeoutExpired:
            output.write(b"\n(the driver did not end within %d s and was stopped)\n" % timeout)
    with open(log_path, "rb") as source:
        return code, source.read().decode("utf-8", "replace").replace("\r\n", "\n")


def read_results(data):
    """The results file's bytes as a list of records, each a list of its fields."""
    return [line.split("\t") for line in data.decode("utf-8").replace("\r\n", "\n").split("\n") if line]


def _matching(folder, pattern):
    try:
        names = os.listdir(folder)
    except (FileNotFoundError, NotADirectoryError):
        return []
    return [os.path.join(folder, name) for name in sorted(names) if fnmatch.fnmatch(name.lower(), pattern.lower())]


def _walk(path, items, root):
    name = os.path.relpath(path, root)
    if os.path.isdir(path) and not os.path.islink(path):
        items.append("folder " + name)
        for entry in sorted(os.listdir(path)):
            _walk(os.path.join(path, entry), items, root)
    else:
        with open(path, "rb") as source:
            items.append("file %s %s" % (name, hashlib.sha256(source.read()).hexdigest()))


def tree_paths():
    """The paths below drive_c that match TREES now."""
    found = []
    for pattern in TREES:
        paths = [os.path.join(PREFIX, "drive_c")]
        for part in pattern.split("/"):
            paths = [match for path in paths for match in _matching(path, part)]
        found += paths
    return found


class KeptPrefix:
    """What a test that lays out its own stand-in Motorola world may touch, kept
    before it runs and put back afterwards, so that the next test finds the prefix
    as this one did: the files of TREES are copied aside and back, and the class
    keys and the uninstall entry, which must not exist before, are deleted."""

    def __init__(self, work):
        self.saved = os.path.join(work, "kept-prefix")
        self.before = inventory()
        present = [key for key in list(CLASS_KEYS.values()) + [UNINSTALL_KEY]
                   if "registry no key " + key not in self.before]
        if present:
            raise AssertionError("the prefix already has " + ", ".join(present) + ": an earlier test left it")
        self.paths = tree_paths()
        root = os.path.join(PREFIX, "drive_c")
        for path in self.paths:
            target = os.path.join(self.saved, os.path.relpath(path, root))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.isdir(path):
                shutil.copytree(path, target, symlinks=True)
            else:
                shutil.copy2(path, target)

    def give_back(self):
        """Puts the prefix back; returns the differences that remain ([] when none)."""
        for key in list(CLASS_KEYS.values()) + [UNINSTALL_KEY]:
            wine("reg", "delete", key, "/f", "/reg:64")
        root = os.path.join(PREFIX, "drive_c")
        for path in tree_paths():
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        for path in self.paths:
            source = os.path.join(self.saved, os.path.relpath(path, root))
            if os.path.isdir(source):
                shutil.copytree(source, path, symlinks=True)
            else:
                shutil.copy2(source, path)
        after = inventory()
        return [("gone", item) for item in self.before if item not in after] + \
               [("new", item) for item in after if item not in self.before]


def inventory():
    """Every key and value under the class keys and the uninstall entry, as reg.exe
    lists them, and every folder and file of TREES with its digest."""
    items = []
    for key in list(CLASS_KEYS.values()) + [UNINSTALL_KEY]:
        done = subprocess.run([WINE, "reg", "query", key, "/s", "/reg:64"], stdin=subprocess.DEVNULL,
                              capture_output=True, env=environment(), timeout=300, check=False)
        if done.returncode == 0:
            lines = done.stdout.decode("latin-1").splitlines()
            items += ["registry " + line.strip() for line in lines if line.strip()]
        else:
            items.append("registry no key " + key)
    root = os.path.join(PREFIX, "drive_c")
    for path in tree_paths():
        _walk(path, items, root)
    return items
