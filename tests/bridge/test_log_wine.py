"""The real bridge library under wine: its communication log and request frame."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import product  # noqa: E402
import winetest  # noqa: E402

CLIENT = os.path.join(winetest.PE_DIR, "tests", "bridge_client.exe")
LINE = re.compile(rb"^(\d+) pid=(\d+) ([A-Za-z0-9-]+) ([0-9a-f]{8}) ([0-9a-f]{8})\r\n")


def parse(data):
    """Every line of the log as (pid, tag, value1, value2); fails on a torn line."""
    lines = []
    for raw in data.split(b"\r\n")[:-1]:
        match = LINE.match(raw + b"\r\n")
        if not match:
            raise AssertionError("torn or malformed log line: %r" % raw)
        lines.append((int(match.group(2)), match.group(3).decode(), int(match.group(4), 16),
                      int(match.group(5), 16)))
    if not data.endswith(b"\r\n"):
        raise AssertionError("log does not end with a whole line")
    return lines


class LogUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="harlune-log-")
        self.standin = winetest.windows_path(winetest.install_patched_standin(self.folder))
        self.root = os.path.join(self.folder, "root")
        os.mkdir(self.root)
        self.log_folder = product.local_path(self.root, product.LOG_FOLDER)
        self.log = os.path.join(self.log_folder, product.BRIDGE_LOG)

    def read_log(self):
        with open(self.log, "rb") as handle:
            return handle.read()

    def test_first_device_open_creates_both_folders_and_the_log(self):
        code, output = winetest.run(CLIENT, "first-open", self.standin, winetest.windows_path(self.root))
        self.assertEqual(code, 0, output)
        self.assertEqual(output.splitlines(), [
            "open ok",
            "version ok=1 error=0 value=00020200 returned=4",
            "unsupported ok=0 error=50 returned=0",
            "close ok=1",
        ])
        outer, inner = product.LOG_FOLDER.split("\\")
        self.assertEqual(os.listdir(self.root), [outer])
        self.assertEqual(os.listdir(os.path.join(self.root, outer)), [inner])
        self.assertEqual(os.listdir(self.log_folder), [product.BRIDGE_LOG])
        lines = parse(self.read_log())
        self.assertEqual([line[1:] for line in lines], [
            ("create-v3", 0, 0),
            ("ioctl", 0x22002B, 0), ("result", 0x22002B, 0),
            ("ioctl", 0x220027, 8), ("result", 0x220027, 50),
        ])
        self.assertEqual(len({line[0] for line in lines}), 1)

    def test_two_processes_taking_turns_leave_every_line_whole_and_in_order(self):
        turns = 300
        tag = "harlune-turns-%d" % os.getpid()
        root = winetest.windows_path(self.root)
        env = dict(os.environ, WINEDEBUG="-all")
        second = subprocess.Popen(["wine", CLIENT, "turns", self.standin, root, str(turns),
                                   tag + "-b", tag + "-a", "0"], stdout=subprocess.PIPE, env=env)
        code, output = winetest.run(CLIENT, "turns", self.standin, root, str(turns),
                                    tag + "-a", tag + "-b", "1", timeout=600)
        second_output = second.communicate(timeout=600)[0].decode("latin-1")
        self.assertEqual(code, 0, output)
        self.assertEqual(second.returncode, 0, second_output)

        lines = parse(self.read_log())
        self.assertEqual(len(lines), 2 * (1 + 2 * turns))
        first_pid = lines[0][0]
        pids = [line[0] for line in lines]
        self.assertEqual(len(set(pids)), 2)
        other_pid = (set(pids) - {first_pid}).pop()
        expected = []
        for turn in range(turns):
            for pid in (first_pid, other_pid):
                if turn == 0:
                    expected.append((pid, "create-v3", 0, 0))
                expected += [(pid, "ioctl", 0x22002B, 0), (pid, "result", 0x22002B, 0)]
        self.assertEqual(lines, expected)


if __name__ == "__main__":
    unittest.main()
