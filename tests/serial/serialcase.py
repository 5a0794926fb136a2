"""Fixture of the serial suite: a patched client, a simulated radio on COM7, the
line shim, the driver program, and readers for the bridge log and the line log."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.environ.get("HARLUNE_RADIO_SIM", os.path.join(HERE, "..", "..", "tools", "radio-sim")))
import product  # noqa: E402
import radiosim  # noqa: E402
import winetest  # noqa: E402

DRIVER = os.path.join(winetest.PE_DIR, "tests", "serial_driver.exe")
SHIM = os.path.join(os.environ.get("HARLUNE_LINESHIM_DIR", ""), "$LIB", "shim.so")
PORT = "COM7"

# Control codes and statuses as the client libraries see them.
OPEN, CLOSE, BROADCAST, REQUEST = 0x220007, 0x22000B, 0x22000F, 0x220013
SET_CONFIG, GET_CONFIG, READ, QUEUES, UNSUPPORTED, VERSION = (
    0x220017, 0x22001B, 0x22001F, 0x220023, 0x220027, 0x22002B)
NOT_SUPPORTED, INVALID_PARAMETER = 50, 87
OPEN_FAILURE, PORT_CLOSED, ACK_INVALID = 0xECEC0003, 0xECEC0004, 0xECEC0009
ECHO_MISMATCH, ACK_MISSING, ECHO_MISSING = 0xECEC000B, 0xECEC000C, 0xECEC000D
READ_INCOMPLETE, CONFIG_FAILURE = 0xECEC000E, 0xECEC0017

LOG_LINE = re.compile(rb"(\d+) pid=(\d+) ([A-Za-z0-9-]+) ([0-9a-f]{8}) ([0-9a-f]{8})\r\n")
RESULT_FIELD = re.compile(r"(\w+)=(\S+)")


def frame(text):
    """A frame written as spaced hex, e.g. "05 11 22 33 44 55"."""
    return bytes.fromhex(text)


def tx_header(data):
    """The "tx-header" line of a frame: its length and first three bytes."""
    first = (data + b"\0\0")[:3]
    return ("tx-header", len(data), first[0] << 16 | first[1] << 8 | first[2])


class SerialCase(unittest.TestCase):
    """One test: a fresh log root, line log and radio; the client installed once."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="harlune-serial-")
        cls.client = winetest.windows_path(
            winetest.install_patched_standin(os.path.join(cls.folder, "client")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.folder)
        self.line_log = os.path.join(self.work, "lines.log")
        self.log_root = os.path.join(self.work, "appdata")
        os.makedirs(self.log_root)
        self.extra_env = {}
        self.radio = None

    def start_radio(self, steps=(), open_answers=(), **script):
        script.update(steps=list(steps), open_answers=list(open_answers))
        self.radio = radiosim.Radio(script, self.line_log).start()
        self.addCleanup(self.radio.stop)
        self.radio.link(winetest.prefix(), PORT)
        return self.radio

    def drive(self, *commands):
        """Runs the driver on the patched client; one result record per command."""
        environment = {"LD_PRELOAD": SHIM, "HARLUNE_LINE_LOG": self.line_log, **self.extra_env}
        code, output = winetest.run(
            DRIVER, self.client, "logroot," + winetest.windows_path(self.log_root), *commands,
            env=environment)
        self.assertEqual(code, 0, output)
        results = []
        for line in output.splitlines():
            name, _, rest = line.partition(" ")
            if "=" not in rest:
                continue
            fields = dict(RESULT_FIELD.findall(rest))
            record = {"command": name, "ok": fields["ok"] == "1", "error": int(fields["error"], 16)}
            record.update((k, v) for k, v in fields.items() if k not in ("ok", "error"))
            results.append(record)
        self.assertEqual(len(results), len(commands), output)
        return results

    def assertOutcome(self, result, error, **fields):
        """A request's BOOL, last error and further printed fields."""
        self.assertEqual((result["ok"], result["error"]), (error == 0, error), result)
        for key, value in fields.items():
            self.assertEqual(result.get(key), str(value), result)

    def log(self):
        """The bridge log as (tag, value 1, value 2); every line must have the log's form."""
        path = product.local_path(self.log_root, product.LOG_FOLDER, product.BRIDGE_LOG)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as source:
            data = source.read()
        entries, position = [], 0
        while position < len(data):
            match = LOG_LINE.match(data, position)
            self.assertIsNotNone(match, "malformed log line at %d: %r" % (position, data[position:position + 80]))
            entries.append((match.group(3).decode(), int(match.group(4), 16), int(match.group(5), 16)))
            position = match.end()
        return entries

    def request_log(self, code, status, *inner, input_size):
        """The lines of one request: "ioctl", the handler's own lines, "result"."""
        return [("ioctl", code, input_size), *inner, ("result", code, status)]

    def lines(self):
        """The DTR/RTS changes seen by the line shim, as ("DTR", 1) pairs in order.
        wine sets a line by reading all lines and writing them back, so lowering a
        line that is already low leaves no entry."""
        if not os.path.exists(self.line_log):
            return []
        with open(self.line_log) as source:
            return [(line.split()[1], int(line.split()[2])) for line in source]


def kill_wineserver():
    """Stops the prefix's wineserver so that the next wine program starts a fresh one
    with the test's environment; the test puts the run's own back with
    winetest.restart_wineserver when it ends."""
    winetest.stop_wineserver()


restart_wineserver = winetest.restart_wineserver
