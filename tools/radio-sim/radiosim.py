"""A simulated radio on the far end of a pseudo-terminal.

The radio holds the master side of a pty whose slave is linked into a wine prefix
as a COM port. It records every byte that arrives (the bytes on the wire), splits
them into frames by the frame length rule, and answers each frame by the next
step of its script:

    {
      "steps": [                       one per frame received, in order
        {"echo": "same" | "none" | "<hex>",   default "same"
         "ack": "<hex>" | "",                  default "50"; "" sends none
         "reply": "<hex>",                     default ""
         "reply_delay": ms,                    before the reply's first byte
         "trickle": ms,                        gap between the reply's bytes
         "then": "<hex>", "then_delay": ms}    sent after the reply, left waiting
      ],
      "open_answers": ["50", "06", null],  one per raising of RTS seen in the line log
      "open_answer_delay": ms
    }

A frame beyond the last step gets the script's "default" step, or else the plain
answer (echo and 0x50). "silent":
true in a step sends nothing at all for that frame.

Use as a module (Radio(script, line_log).start(); ...; radio.stop()) or run as
a program: radiosim.py SCRIPT.json LINK [LINE_LOG] prints the pty path, serves
until stdin closes and then prints the wire bytes as hex.
"""
import json
import os
import select
import sys
import termios
import threading
import time
import tty


def frame_length(data):
    """Total length of the frame starting with data, or None while its header is incomplete."""
    if not data:
        return None
    high, low = data[0] >> 4, data[0] & 0x0F
    header = 2 if high == 0x0F else 1
    if low != 0x0F:
        return header + low
    if len(data) < header + 2:
        return None
    return header + 2 + (data[header] << 8 | data[header + 1])


def _bytes(text):
    return bytes.fromhex(text) if text else b""


class Radio:
    def __init__(self, script=None, line_log=None):
        self.script = script or {}
        self.steps = list(self.script.get("steps", []))
        self.open_answers = list(self.script.get("open_answers", []))
        self.line_log = line_log
        self.wire = bytearray()        # every byte received, in order
        self.frames = []               # the frames they formed
        self._pending = bytearray()
        self._lines_seen = 0
        self._stop = threading.Event()
        self._thread = None
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        attributes = termios.tcgetattr(self.slave)
        attributes[3] &= ~termios.ECHO
        attributes[4] = attributes[5] = termios.B9600   # the pty starts at 38400 otherwise
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.path = os.ttyname(self.slave)

    # ---- life cycle ------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)
        os.close(self.master)
        os.close(self.slave)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def link(self, prefix, port):
        """Links the pty into the wine prefix as the COM port named port (COM7)."""
        link = os.path.join(prefix, "dosdevices", port.lower())
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.path, link)
        return link

    def send(self, data, trickle=0):
        """Writes bytes towards the bridge, with trickle ms between bytes when given."""
        if trickle:
            for byte in data:
                os.write(self.master, bytes([byte]))
                time.sleep(trickle / 1000)
        elif data:
            os.write(self.master, data)

    # ---- serving ---------------------------------------------------------

    def _serve(self):
        while not self._stop.is_set():
            self._answer_line_changes()
            ready, _, _ = select.select([self.master], [], [], 0.002)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                time.sleep(0.002)   # no slave open right now
                continue
            self.wire += data
            self._pending += data
            self._take_frames()

    def _take_frames(self):
        while True:
            total = frame_length(self._pending)
            if total is None or len(self._pending) < total:
                return
            frame = bytes(self._pending[:total])
            del self._pending[:total]
            self.frames.append(frame)
            self._answer(frame, self.steps.pop(0) if self.steps else self.script.get("default", {}))

    def _answer(self, frame, step):
        if step.get("silent"):
            return
        echo = step.get("echo", "same")
        if echo == "same":
            self.send(frame)
        elif echo != "none":
            self.send(_bytes(echo))
        self.send(_bytes(step.get("ack", "50")))
        reply = _bytes(step.get("reply", ""))
        if reply:
            time.sleep(step.get("reply_delay", 0) / 1000)
            self.send(reply, step.get("trickle", 0))
        then = _bytes(step.get("then", ""))
        if then:
            time.sleep(step.get("then_delay", 0) / 1000)
            self.send(then)

    def _answer_line_changes(self):
        """Answers an open whose flags raised RTS, once per raising, from open_answers."""
        if not self.line_log or not self.open_answers or not os.path.exists(self.line_log):
            return
        with open(self.line_log) as log:
            raised = [line for line in log if line.split()[1:] == ["RTS", "1"]]
        while self._lines_seen < len(raised) and self.open_answers:
            self._lines_seen += 1
            answer = self.open_answers.pop(0)
            if answer is not None:
                time.sleep(self.script.get("open_answer_delay", 0) / 1000)
                self.send(_bytes(answer))


def main(argv):
    if len(argv) < 3:
        print("usage: radiosim.py SCRIPT.json LINK [LINE_LOG]", file=sys.stderr)
        return 2
    with open(argv[1]) as source:
        script = json.load(source)
    radio = Radio(script, argv[3] if len(argv) > 3 else None)
    if os.path.lexists(argv[2]):
        os.remove(argv[2])
    os.symlink(radio.path, argv[2])
    with radio:
        print(radio.path, flush=True)
        sys.stdin.read()
    print(radio.wire.hex(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
