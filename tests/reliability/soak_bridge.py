"""Soak of the real bridge under wine: one long-lived client process runs
thousands of requests through the patched stand-in client against the simulated
radio on COM7, while seeded random faults hit the line (silence, wrong echo,
wrong or missing acknowledgement, late replies, replies cut short, the radio's
end of the port closing, the port's link vanishing). After every step it checks
that the status is one the bridge may give, that the port is open or closed as
the bridge's rules say, that the next open recovers, that every log line is
whole and framed, and, over the run, that the process's handles do not grow.

Environment: HARLUNE_SOAK_STEPS (default 300), HARLUNE_SOAK_SEED (default
20261216), HARLUNE_SOAK_FIGURES (a file that receives the figures as JSON),
HARLUNE_FIGURES_DIR (a folder that receives them as soak.json, for the test report).
"""
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serial"))
import serialcase  # noqa: E402
import product  # noqa: E402  (tests/support, on the path through serialcase)
from serialcase import (ACK_INVALID, ACK_MISSING, BROADCAST, CLOSE, ECHO_MISMATCH,  # noqa: E402
                        ECHO_MISSING, INVALID_PARAMETER, NOT_SUPPORTED, OPEN, OPEN_FAILURE,
                        PORT, PORT_CLOSED, READ, READ_INCOMPLETE, REQUEST, VERSION, radiosim,
                        winetest)

SOAK_DRIVER = os.path.join(winetest.PE_DIR, "tests", "soak_driver.exe")

INVALID_DATA, TOO_MANY_OPEN_FILES = 13, 4
READ_FAILURE, FRAME_TOO_LONG, CONFIG_FAILURE, WRITE_FAILURE = (
    0xECEC0011, 0xECEC0013, 0xECEC0017, 0xECEC0019)
BRIDGE_STATUSES = {0, TOO_MANY_OPEN_FILES, INVALID_DATA, NOT_SUPPORTED, INVALID_PARAMETER,
                   OPEN_FAILURE, PORT_CLOSED, ACK_INVALID, ECHO_MISMATCH, ACK_MISSING,
                   ECHO_MISSING, READ_INCOMPLETE, READ_FAILURE, FRAME_TOO_LONG, CONFIG_FAILURE,
                   WRITE_FAILURE}
# Log lines after which the port is closed.
CLOSING_TAGS = {"setup-fault", "purge-open-fault", "lines-fault", "setconfig-fault",
                "getconfig-fault", "queues-fault", "timeouts-fault", "read-fault",
                "purge-fault", "write-fault", "short-write"}
LINE = re.compile(rb"(\d+) pid=(\d+) ([a-z0-9N-]+) ([0-9a-f]{8}) ([0-9a-f]{8})\r\n")

# Time-outs the client passes: echo and acknowledgement get FIXED + PER_BYTE per
# frame byte, the reply's first byte INITIAL + PER_BYTE.
FIXED, INITIAL, PER_BYTE = 150, 200, 3
LATE = INITIAL + 200   # a reply this late misses its wait

# Step kinds and their weights.
KINDS = [
    ("request", 34), ("broadcast", 12), ("version", 3), ("read_idle", 3),
    ("silence", 5), ("wrong_echo", 5), ("wrong_ack", 5), ("no_ack", 4), ("late_reply", 4),
    ("cut_reply", 5), ("close_reopen", 3), ("radio_gone", 2), ("link_gone", 2),
    ("handle_again", 1), ("reopen_flags", 2),
]
FAULTS = {"silence", "wrong_echo", "wrong_ack", "no_ack", "late_reply", "cut_reply",
          "radio_gone", "link_gone"}
PORT_OPS = {"request", "broadcast", "read"}


class SoakFailure(AssertionError):
    pass


def random_frame(rng, longest=40):
    body = rng.randrange(0, longest)
    if body < 15 and rng.random() < 0.6:
        return bytes([body]) + bytes(rng.randrange(256) for _ in range(body))
    header = bytes([0x0F, body >> 8, body & 0xFF])
    return header + bytes(rng.randrange(256) for _ in range(body))


class Soak:
    def __init__(self, steps, seed, work):
        self.steps, self.seed, self.work = steps, seed, work
        self.rng = random.Random(seed)
        self.log_root = os.path.join(work, "appdata")
        os.makedirs(self.log_root)
        self.log_path = product.local_path(self.log_root, product.LOG_FOLDER, product.BRIDGE_LOG)
        self.line_log = os.path.join(work, "lines.log")
        self.log_offset = 0
        self.port_open = False
        self.no_echo = False
        self.flags = 0x0C
        self.pending = b""       # a late reply that has arrived and waits in the queue
        self.radio = None
        # Every figure that the test report shows is written, also when it stayed 0.
        self.figures = collections.Counter(dict.fromkeys(
            ("steps", "operations", "faults injected", "native failures", "recoveries"), 0))
        self.handles = []        # (step, handles, probe) with the port open
        self.closed_handles = set()  # handle counts seen with the port closed
        self.history = collections.deque(maxlen=12)

    # ---- the simulated radio and the port's link ---------------------------

    def start_radio(self):
        self.radio = radiosim.Radio({"steps": []}, self.line_log).start()
        self.radio.link(winetest.prefix(), PORT)

    def drop_radio(self):
        if self.radio:
            self.radio.stop()
            self.radio = None

    def link_path(self):
        return os.path.join(winetest.prefix(), "dosdevices", PORT.lower())

    # ---- the client process --------------------------------------------------

    def start_client(self):
        client = winetest.install_patched_standin(os.path.join(self.work, "client"))
        env = dict(os.environ, WINEDEBUG="-all", LD_PRELOAD=serialcase.SHIM,
                   HARLUNE_LINE_LOG=self.line_log)
        self.wine_errors = open(os.path.join(self.work, "wine-stderr.txt"), "wb")
        self.client = subprocess.Popen(["wine", SOAK_DRIVER, winetest.windows_path(client)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=self.wine_errors, env=env, text=True, bufsize=1)

    def command(self, text):
        self.client.stdin.write(text + "\n")
        self.client.stdin.flush()
        line = self.client.stdout.readline()
        if not line:
            raise SoakFailure("the client process ended at %r" % text)
        fields = dict(item.split("=", 1) for item in line.split())
        result = {"ok": fields["ok"] == "1", "error": int(fields["error"], 16),
                  "returned": int(fields["returned"]), "handles": int(fields["handles"]),
                  "count": int(fields["count"]), "probe": int(fields["probe"], 16),
                  "reply": b"" if fields["reply"] == "-" else bytes.fromhex(fields["reply"])}
        self.history.append((text[:60], "%08x" % result["error"]))
        self.figures["operations"] += 1
        return result

    def stop_client(self):
        if self.client.poll() is None:
            self.client.stdin.write("quit\n")
            self.client.stdin.flush()
            self.client.wait(30)
        self.client.stdin.close()
        self.client.stdout.close()
        self.wine_errors.close()

    # ---- checks ----------------------------------------------------------------

    def fail(self, message):
        raise SoakFailure("step %d (seed %d): %s; last commands: %s" % (
            self.figures["steps"], self.seed, message, list(self.history)))

    def new_log_lines(self):
        """The log lines since the last look; every one must be whole."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, "rb") as source:
            source.seek(self.log_offset)
            data = source.read()
        lines, position = [], 0
        while position < len(data):
            match = LINE.match(data, position)
            if not match:
                self.fail("torn log line at byte %d: %r" % (self.log_offset + position,
                                                           data[position:position + 70]))
            lines.append((match.group(3).decode(), int(match.group(4), 16), int(match.group(5), 16)))
            position = match.end()
        self.log_offset += len(data)
        self.figures["log lines"] += len(lines)
        return lines

    def request(self, text, code, expected=None, allowed=None):
        """One request on the device: status checks, log framing, the port's state."""
        was_open = self.port_open
        result = self.command(text)
        status = result["error"]
        if status not in BRIDGE_STATUSES:
            self.fail("%r gave 0x%08x, not a bridge status" % (text, status))
        if result["ok"] != (status == 0):
            self.fail("%r: result %s with status 0x%08x" % (text, result["ok"], status))
        expected_returned = 4 if code == VERSION and status == 0 else 0
        if result["returned"] != expected_returned:
            self.fail("%r: bytes returned %d" % (text, result["returned"]))
        lines = self.new_log_lines()
        if not lines or lines[0][:2] != ("ioctl", code) or lines[-1] != ("result", code, status):
            self.fail("%r: log lines not framed by ioctl and result: %r" % (text, lines))
        closing = [line for line in lines if line[0] in CLOSING_TAGS]
        if code in (REQUEST, BROADCAST, READ) and not was_open and status != PORT_CLOSED:
            self.fail("%r on a closed port gave 0x%08x, not PortClosed" % (text, status))
        if status in (READ_FAILURE, WRITE_FAILURE) and not closing:
            self.fail("%r: status 0x%08x without the fault line that closes the port" % (text, status))
        if code == OPEN:
            # Only a refused open (87) keeps the slot as it was; every other open
            # closed the old port first.
            if status != INVALID_PARAMETER:
                self.port_open = status in (0, ACK_INVALID, READ_INCOMPLETE)
        if code == CLOSE:
            self.port_open = False
        if closing:
            self.port_open = False
            self.figures["native failures"] += 1
        if expected is not None and status != expected and (allowed is None or status not in allowed):
            self.fail("%r gave 0x%08x, expected 0x%08x" % (text, status, expected))
        self.figures["status 0x%08x" % status] += 1
        return result, status, lines

    def watch_handles(self, result):
        if self.port_open:
            self.handles.append((self.figures["steps"], result["handles"], result["probe"]))
        else:
            self.closed_handles.add(result["handles"])

    # ---- steps -----------------------------------------------------------------

    def timing(self):
        return "%d %d %d" % (FIXED, INITIAL, PER_BYTE)

    def open_port(self, expected=0):
        result, status, _ = self.request("open %s 0x%x 9600 50" % (PORT, self.flags), OPEN, expected)
        self.pending = b""
        return result

    def script(self, step):
        if self.no_echo and "echo" not in step and not step.get("silent"):
            step = dict(step, echo="none")
        self.radio.steps[:] = [step]

    def exchange(self, kind, frame, step, expected, reply=None):
        self.script(step)
        command = "%s %s %s" % (kind, frame.hex(), self.timing())
        code = REQUEST if kind == "request" else BROADCAST
        if not self.port_open:
            expected, reply = PORT_CLOSED, None
        result, status, _ = self.request(command, code, expected)
        self.watch_handles(result)
        if reply is not None and status == 0 and result["reply"] != reply:
            self.fail("reply %s, expected %s" % (result["reply"].hex(), reply.hex()))
        self.pending = b""   # a transmission's purge takes whatever waited
        self.radio.steps[:] = []
        return result

    def one_step(self, kind):
        rng = self.rng
        frame = random_frame(rng)
        reply = random_frame(rng)
        if kind in FAULTS:
            self.figures["faults injected"] += 1
            self.figures["fault " + kind] += 1
        if kind == "request":
            return self.exchange("request", frame, {"reply": reply.hex()}, 0, reply)
        if kind == "broadcast":
            return self.exchange("broadcast", frame, {}, 0)
        if kind == "version":
            return self.request("version", VERSION, 0)[0]
        if kind == "read_idle":
            expected = (0 if self.pending else READ_INCOMPLETE) if self.port_open else PORT_CLOSED
            result, status, _ = self.request("read", READ, expected)
            if status == 0 and result["reply"] != self.pending:
                self.fail("read %s, expected the waiting %s" % (result["reply"].hex(), self.pending.hex()))
            self.pending = b""
            return result
        if kind == "silence":
            return self.exchange("request", frame, {"silent": True},
                                 ACK_MISSING if self.no_echo else ECHO_MISSING)
        if kind == "wrong_echo":
            if self.no_echo:   # without an echo the first wrong byte is the acknowledgement
                return self.exchange("broadcast", frame, {"echo": "06", "ack": ""}, ACK_INVALID)
            wrong = bytearray(frame)
            wrong[rng.randrange(len(wrong))] ^= 1 + rng.randrange(255)
            result = self.exchange("broadcast", frame, {"echo": bytes(wrong).hex()}, ECHO_MISMATCH)
            if self.port_open:
                # The radio acknowledged all the same; the bridge stopped at the
                # echo, so the acknowledgement waits for the next read or purge.
                time.sleep(0.02)
                self.pending = b"\x50"
            return result
        if kind == "wrong_ack":
            ack = rng.choice([0x06, 0x00, 0x51, 0xFF])
            return self.exchange("request", frame, {"ack": "%02x" % ack}, ACK_INVALID)
        if kind == "no_ack":
            return self.exchange("broadcast", frame, {"ack": ""}, ACK_MISSING)
        if kind == "late_reply":
            result = self.exchange("request", frame, {"reply": reply.hex(), "reply_delay": LATE},
                                   READ_INCOMPLETE)
            if self.port_open:
                time.sleep((LATE + 60) / 1000)   # the late reply lands and waits in the queue
                self.pending = reply
            return result
        if kind == "cut_reply":
            cut = reply[:rng.randrange(len(reply))] if len(reply) > 1 else b""
            return self.exchange("request", frame, {"reply": cut.hex()} if cut else {}, READ_INCOMPLETE)
        if kind == "close_reopen":
            self.request("close", CLOSE, 0)
            self.exchange("broadcast", frame, {}, PORT_CLOSED)
            return self.open_port()
        if kind == "radio_gone":
            return self.radio_gone(frame)
        if kind == "link_gone":
            return self.link_gone()
        if kind == "handle_again":
            self.command("closehandle")
            self.port_open = False
            result = self.command("device")
            if not result["ok"]:
                self.fail("device open after CloseHandle failed: 0x%08x" % result["error"])
            lines = self.new_log_lines()
            if lines != [("create-v3", 0, 0)]:
                self.fail("device open logged %r" % lines)
            return self.open_port()
        if kind == "reopen_flags":
            self.flags = rng.choice([0x0C, 0x0C, 0x0E])
            self.no_echo = bool(self.flags & 0x02)
            return self.open_port()
        raise ValueError(kind)

    def radio_gone(self, frame):
        """The radio's end of the port closes under an open port: the next exchange
        fails on the line, closes the port, and requests report PortClosed until an
        open on the radio's new end."""
        self.drop_radio()
        time.sleep(0.02)
        self.start_radio()       # the link now names a new pty; the old one is gone
        command = "request %s %s" % (frame.hex(), self.timing())
        was_open = self.port_open
        result, status, lines = self.request(command, REQUEST)
        if was_open and status == 0:
            self.fail("a request over a vanished line succeeded")
        if was_open and self.port_open:
            # The line gave no native failure (the write went nowhere, nothing came
            # back): a time-out status, and the port is still the bridge's.
            if status not in (ECHO_MISSING, ACK_MISSING, READ_INCOMPLETE):
                self.fail("vanished line gave 0x%08x" % status)
            self.figures["vanished line seen as silence"] += 1
        else:
            self.figures["vanished line closed the port"] += 1
            self.exchange("broadcast", frame, {}, PORT_CLOSED)
        return self.open_port()

    def link_gone(self):
        """The port's link vanishes: the open fails (closing the old port first),
        requests report PortClosed, and the open succeeds once the link is back."""
        os.remove(self.link_path())
        self.request("open %s 0x%x 9600 50" % (PORT, self.flags), OPEN, OPEN_FAILURE)
        self.port_open = False
        self.exchange("broadcast", random_frame(self.rng), {}, PORT_CLOSED)
        self.radio.link(winetest.prefix(), PORT)
        return self.open_port()

    # ---- the run ---------------------------------------------------------------

    def run(self):
        started = time.monotonic()
        serialcase.kill_wineserver()   # the next wineserver starts with the line shim
        self.start_radio()
        self.start_client()
        try:
            self.command("logroot " + winetest.windows_path(self.log_root))
            first = self.command("device")
            if not first["ok"]:
                self.fail("no device handle")
            self.new_log_lines()
            self.request("version", VERSION, 0)
            self.watch_handles(self.open_port())
            names, weights = zip(*KINDS)
            for _ in range(self.steps):
                self.figures["steps"] += 1
                if not self.port_open:
                    # A port closed by a failure stays closed until the next open,
                    # which must recover it.
                    self.exchange("broadcast", random_frame(self.rng), {}, PORT_CLOSED)
                    self.figures["recoveries"] += 1
                    self.watch_handles(self.open_port())
                kind = self.rng.choices(names, weights)[0]
                result = self.one_step(kind)
                if result is not None:
                    self.watch_handles(result)
            if not self.port_open:
                self.watch_handles(self.open_port())
            self.request("close", CLOSE, 0)
        finally:
            self.stop_client()
            self.drop_radio()
            winetest.restart_wineserver()
        self.figures["seconds"] = round(time.monotonic() - started, 1)
        return self.report()

    def report(self):
        if len(self.handles) < 2:
            raise SoakFailure("too few handle readings")
        _, first_handles, first_probe = self.handles[0]
        _, last_handles, last_probe = self.handles[-1]
        most = max(h for _, h, _ in self.handles)
        figures = dict(self.figures)
        figures.update({"handles first": first_handles, "handles last": last_handles,
                        "handles most": most, "probe first": "%08x" % first_probe,
                        "probe last": "%08x" % last_probe, "seed": self.seed,
                        "handles with the port closed": sorted(self.closed_handles)})
        return figures


class SoakTest(unittest.TestCase):
    def test_soak(self):
        steps = int(os.environ.get("HARLUNE_SOAK_STEPS", "300"))
        seed = int(os.environ.get("HARLUNE_SOAK_SEED", "20261216"))
        work = tempfile.mkdtemp(prefix="harlune-soak-")
        self.addCleanup(shutil.rmtree, work, True)
        figures = Soak(steps, seed, work).run()
        text = json.dumps(figures, indent=1, sort_keys=True)
        print(text, file=sys.stderr)
        targets = [os.environ.get("HARLUNE_SOAK_FIGURES")]
        if os.environ.get("HARLUNE_FIGURES_DIR"):
            targets.append(os.path.join(os.environ["HARLUNE_FIGURES_DIR"], "soak.json"))
        for target in filter(None, targets):
            with open(target, "w") as out:
                out.write(text + "\n")
        # Handles: the process holds no more at the end than after the first open,
        # with the port open both times; a leaked port or log handle per failure
        # would add hundreds over the run.
        self.assertLessEqual(figures["handles last"], figures["handles first"], text)
        self.assertLessEqual(figures["handles most"], figures["handles first"] + 2, text)
        self.assertLessEqual(int(figures["probe last"], 16), int(figures["probe first"], 16) + 8, text)


if __name__ == "__main__":
    unittest.main()
