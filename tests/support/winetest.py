"""Helpers for tests that run Windows programs under the run's private wine prefix."""
import os
import subprocess

PE_DIR = os.environ.get("HARLUNE_PE_DIR", "")
WINE_PREFIX_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine-prefix.sh")
SEARCHED = b"KERNEL32.dll\x00"
WRITTEN = b"HARLUNE.dll\x00\x00"


def windows_path(path):
    """A Unix path as wine's Z: drive sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prefix():
    return os.environ["WINEPREFIX"]


def stop_wineserver(env=None):
    """Stops the prefix's wineserver with every program in it, so that the next
    program starts a fresh one in its own environment: a preloaded shim that must
    reach the device opens, which the wineserver makes, or an X display."""
    subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, check=False, capture_output=True)


def restart_wineserver():
    """Puts back the prefix's persistent wineserver, as the run's fixture made it,
    after a test that stopped it (tools/wine-prefix.sh restart)."""
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "LD_PRELOAD")}
    done = subprocess.run([WINE_PREFIX_TOOL, "restart", prefix()], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600, check=False)
    if done.returncode != 0:
        raise AssertionError("the prefix's wineserver could not be started again:\n"
                             + done.stdout.decode("latin-1") + done.stderr.decode("latin-1"))


def run(program, *args, env=None, timeout=120):
    """Runs a Windows program; returns (exit code, stdout text)."""
    full_env = dict(os.environ)
    full_env.setdefault("WINEDEBUG", "-all")
    if env:
        full_env.update(env)
    done = subprocess.run(["wine", program, *args], capture_output=True, env=full_env,
                          timeout=timeout, check=False)
    return done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n")


def patch_import_name(data):
    """The stand-in's import name rewritten to the bridge's, in place, as the installer does."""
    assert data.count(SEARCHED) == 1, "import name must occur exactly once"
    return data.replace(SEARCHED, WRITTEN)


def install_patched_standin(folder):
    """Places HARLUNE.dll and a patched STANDIN.dll in folder; returns the stand-in's path."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(PE_DIR, "HARLUNE.dll"), "rb") as source:
        bridge = source.read()
    with open(os.path.join(folder, "HARLUNE.dll"), "wb") as target:
        target.write(bridge)
    with open(os.path.join(PE_DIR, "tests", "STANDIN.dll"), "rb") as source:
        standin = patch_import_name(source.read())
    path = os.path.join(folder, "STANDIN.dll")
    with open(path, "wb") as target:
        target.write(standin)
    return path
