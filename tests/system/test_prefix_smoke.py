"""The system prefix itself, before any scenario runs in it: PowerShell 7 in Windows
PowerShell's place, started by a 32-bit program through the console launcher, on a
machine that says it is ARM64. If this fails, the scenario results mean nothing."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pefile  # noqa: E402
import product  # noqa: E402
import winetest  # noqa: E402

PREFIX = os.environ["HARLUNE_SYSTEM_PREFIX"]
WINE = os.environ.get("HARLUNE_SYSTEM_WINE", "/usr/lib/wine/wine64")
LAUNCHER = r"C:\windows\nw.exe"
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
CALLER32 = r"C:\windows\syswow64\cmd.exe"
CLSID = "{5B0F3C1E-7A4D-4E62-9C1B-3D8E2F6A9B70}"
SERVER = r"C:\Probe\Harlune Probe\PROBE32.dll"
EXIT_CODE = 3

PROBE = r"""
param([string]$ClassRoot, [string]$Clsid, [string]$Server, [int]$Code)
$ErrorActionPreference = 'Stop'
$key = "HKLM:\$ClassRoot\$Clsid\InprocServer32"
New-Item -Path $key -Force | Out-Null
Set-ItemProperty -Path $key -Name '(default)' -Value $Server
"machine-architecture=" + [Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'Machine')
"process-64-bit=" + [Environment]::Is64BitProcess
exit $Code
"""


def wine(*args, timeout=300):
    """Runs a program in the prefix; returns (exit code, output text)."""
    done = subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, check=False)
    output = (done.stdout + done.stderr).decode("latin-1").replace("\r\n", "\n")
    return done.returncode, output


def unix_path(windows_path):
    return os.path.join(PREFIX, "drive_c", *windows_path[3:].split("\\"))


class PrefixSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="harlune-system-smoke-")
        cls.script = os.path.join(cls.folder, "probe.ps1")
        with open(cls.script, "w", encoding="ascii") as out:
            out.write(PROBE)
        cls.code, cls.output = cls.probe(LAUNCHER, POWERSHELL)
        cls.values = dict(line.split("=", 1) for line in cls.output.splitlines() if "=" in line)

    @classmethod
    def probe(cls, *start):
        """Runs the probe script with PowerShell started by the given command line."""
        return wine(*start, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                    "-File", winetest.windows_path(cls.script),
                    "-ClassRoot", product.CLASS_ROOT, "-Clsid", CLSID, "-Server", SERVER, "-Code", str(EXIT_CODE))

    @classmethod
    def tearDownClass(cls):
        wine("reg", "delete", "HKLM\\" + product.CLASS_ROOT + "\\" + CLSID, "/f")
        for name in os.listdir(cls.folder):
            os.remove(os.path.join(cls.folder, name))
        os.rmdir(cls.folder)

    def test_the_launcher_starts_powershell_and_passes_its_exit_code(self):
        self.assertIn("machine-architecture=", self.output)
        self.assertEqual(self.code, EXIT_CODE, self.output)

    def test_a_32_bit_program_starts_powershell_and_gets_its_exit_code(self):
        path = unix_path(CALLER32)
        self.assertTrue(os.path.isfile(path),
                        "no %s: the prefix has no 32-bit side (did wine32 run?)" % CALLER32)
        self.assertEqual(pefile.PE(path, fast_load=True).FILE_HEADER.Machine,
                         pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        # The 32-bit caller asks for System32; wine redirects it to SysWOW64, which
        # must lead to the same 64-bit PowerShell, as Windows does for its own.
        code, output = self.probe(LAUNCHER, CALLER32, "/c", POWERSHELL)
        self.assertIn("process-64-bit=True", output)
        self.assertEqual(code, EXIT_CODE, output)

    def test_the_machine_environment_says_arm64(self):
        self.assertEqual(self.values.get("machine-architecture"), "ARM64", self.output)

    def test_powershell_runs_as_a_64_bit_process(self):
        self.assertEqual(self.values.get("process-64-bit"), "True", self.output)

    def test_a_32_bit_reader_sees_the_value_registered_under_wow6432node(self):
        code, output = wine("reg", "query", r"HKCR\CLSID" "\\" + CLSID + r"\InprocServer32",
                            "/ve", "/reg:32")
        self.assertEqual(code, 0, output)
        self.assertIn(SERVER, output)


if __name__ == "__main__":
    unittest.main()
