"""tools/ia32.sh decides, in one place, whether wine's 32-bit side can run here,
and every test that needs it runs through "ia32.sh wine": where it cannot run, the
test fails and says why, and the command is not started. The machine's binfmt_misc
registration is stood in for by a folder of this test's."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

IA32 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "ia32.sh")


class WineDecision(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="harlune-ia32-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.binfmt = os.path.join(self.folder, "binfmt")
        os.makedirs(self.binfmt)
        self.ran = os.path.join(self.folder, "ran")

    def register(self, version_line):
        """A qemu-i386 registered for i386 programs whose --version prints version_line."""
        interpreter = os.path.join(self.folder, "qemu-i386")
        with open(interpreter, "w", encoding="ascii") as handle:
            handle.write(f"#!/bin/sh\necho '{version_line}'\n")
        os.chmod(interpreter, stat.S_IRWXU)
        with open(os.path.join(self.binfmt, "qemu-i386"), "w", encoding="ascii") as handle:
            handle.write(f"enabled\ninterpreter {interpreter}\nflags: F\noffset 0\n")
        return interpreter

    def ia32(self, *arguments):
        done = subprocess.run([IA32, *arguments], env=dict(os.environ, HARLUNE_BINFMT_DIR=self.binfmt),
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr

    def test_wine_tests_run_where_wine_can_and_fail_with_the_reason_where_it_cannot(self):
        command = ["sh", "-c", f"touch '{self.ran}'; exit 3"]
        # (case, qemu --version line or None for native 32-bit, can run, words of the reason)
        cases = [
            ("native 32-bit x86", None, True, []),
            ("qemu 10 from backports", "qemu-i386 version 10.0.2 (Debian 1:10.0.2+ds-1~bpo12+1)", True, []),
            ("qemu 9, the first that runs wine", "qemu-i386 version 9.0.0", True, []),
            ("Debian 12's own qemu 7.2", "qemu-i386 version 7.2.15 (Debian 1:7.2+dfsg-7+deb12u13)", False,
             ["qemu-i386 7 (", "qemu 9 or later", "tools/ia32.sh ensure"]),
            ("an interpreter that names no version", "something else", False,
             ["not a qemu-i386 that names its version", "qemu 9 or later"]),
        ]
        for case, version_line, can_run, reason in cases:
            with self.subTest(case):
                for name in os.listdir(self.binfmt):
                    os.remove(os.path.join(self.binfmt, name))
                if os.path.exists(self.ran):
                    os.remove(self.ran)
                interpreter = self.register(version_line) if version_line else None
                decided, said = self.ia32("wine32")
                code, output = self.ia32("wine", *command)
                if can_run:
                    self.assertEqual((decided, said), (0, ""))
                    self.assertEqual(code, 3, output)  # the command's own exit code
                    self.assertTrue(os.path.exists(self.ran))
                else:
                    self.assertEqual(decided, 1, said)
                    self.assertEqual(code, 1, output)
                    self.assertFalse(os.path.exists(self.ran), "the command ran")
                    self.assertTrue(output.startswith("Cannot run: wine's 32-bit side cannot run here"), output)
                    for words in reason + [interpreter]:
                        self.assertIn(words, said)
                        self.assertIn(words, output)


if __name__ == "__main__":
    unittest.main()
