"""The simulated radio on its own: the frame length rule it splits the line by, and
its scripted answers, seen from the other end of its pty."""
import os
import sys
import termios
import time
import tty
import unittest

sys.path.insert(0, os.environ.get("HARLUNE_RADIO_SIM",
                                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                               "tools", "radio-sim")))
import radiosim  # noqa: E402


class FrameLengthRule(unittest.TestCase):
    def test_lengths_by_header_form(self):
        cases = [
            ("00", 1), ("05", 6), ("f0", 2), ("f3", 5), ("0f0100", 259), ("ff000010", 20),
            ("0ffffc", 65535), ("0ffffd", 65536), ("0fffff", 65538), ("ff00ffff", 65539),
            ("0e", 15), ("fe", 16),
        ]
        for header, total in cases:
            with self.subTest(header=header):
                self.assertEqual(radiosim.frame_length(bytes.fromhex(header)), total)

    def test_incomplete_extended_header_has_no_length_yet(self):
        for header in ("", "0f", "0f01", "ff", "ff00", "ff0000"):
            with self.subTest(header=header):
                self.assertIsNone(radiosim.frame_length(bytes.fromhex(header)))


class ScriptedAnswers(unittest.TestCase):
    """Writes frames into the slave side the way the bridge's port does."""

    def exchange(self, script, *frames, wait=0.3):
        radio = radiosim.Radio(script).start()
        self.addCleanup(radio.stop)
        port = os.open(radio.path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, port)
        tty.setraw(port, termios.TCSANOW)
        for data in frames:
            os.write(port, data)
        time.sleep(wait)
        os.set_blocking(port, False)
        try:
            answer = os.read(port, 70000)
        except BlockingIOError:
            answer = b""
        return radio, answer

    def test_answers_each_frame_by_its_step(self):
        cases = [
            ("echo and ack by default", {}, b"\x02\x11\x22", b"\x02\x11\x22\x50"),
            ("no echo", {"steps": [{"echo": "none"}]}, b"\x00", b"\x50"),
            ("wrong echo and other ack", {"steps": [{"echo": "0199", "ack": "06"}]},
             b"\x01\x98", b"\x01\x99\x06"),
            ("no ack, reply and trailing frame",
             {"steps": [{"ack": "", "reply": "f3aabbccdd", "then": "00"}]}, b"\xf0\x01",
             b"\xf0\x01\xf3\xaa\xbb\xcc\xdd\x00"),
            ("silent", {"steps": [{"silent": True}]}, b"\x00", b""),
        ]
        for name, script, sent, expected in cases:
            with self.subTest(name):
                radio, answer = self.exchange(script, sent)
                self.assertEqual(answer, expected)
                self.assertEqual(bytes(radio.wire), sent)

    def test_splits_a_stream_into_frames_and_consumes_steps_in_order(self):
        long_frame = bytes.fromhex("0f0100") + bytes(range(256))
        radio, answer = self.exchange(
            {"steps": [{"echo": "none", "ack": "06"}, {"echo": "none", "ack": "07"}]},
            b"\x00" + long_frame + b"\xff\x01\x00\x01\x42")
        self.assertEqual(radio.frames, [b"\x00", long_frame, b"\xff\x01\x00\x01\x42"])
        self.assertEqual(answer, b"\x06\x07\xff\x01\x00\x01\x42\x50")

    def test_trickled_and_delayed_replies_are_not_there_at_once(self):
        cases = [
            ("trickled", {"reply": "0411223344", "trickle": 60}),
            ("delayed", {"reply": "0411223344", "reply_delay": 300}),
        ]
        for name, step in cases:
            with self.subTest(name):
                step.update(echo="none", ack="")
                _, early = self.exchange({"steps": [step]}, b"\x00", wait=0.1)
                self.assertLess(len(early), 5)
                self.assertTrue(bytes.fromhex("0411223344").startswith(early))
                _, late = self.exchange({"steps": [step]}, b"\x00", wait=0.6)
                self.assertEqual(late, bytes.fromhex("0411223344"))


if __name__ == "__main__":
    unittest.main()
