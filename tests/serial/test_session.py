"""A programming session as a client library runs it, through the patched client
and the real bridge under wine, against the simulated radio on COM7."""
import unittest

from serialcase import (BROADCAST, CLOSE, GET_CONFIG, INVALID_PARAMETER, NOT_SUPPORTED, OPEN,
                        PORT, QUEUES, READ, REQUEST, SET_CONFIG, UNSUPPORTED, VERSION, SerialCase,
                        frame, tx_header)

FRAME_REQUEST_SIZE = 8
OPEN_REQUEST_SIZE = 36
CONFIG_RECORD_SIZE = 12
QUEUE_REQUEST_SIZE = 20


def reply_reads(reply):
    """The "rx" lines of receiving one reply: first byte, rest of the header, body."""
    high, low = reply[0] >> 4, reply[0] & 0x0F
    reads = [1]
    header_rest = (3 if high == 0x0F else 2) if low == 0x0F else 0
    if header_rest:
        reads.append(header_rest)
    remaining = len(reply) - 1 - header_rest
    if remaining:
        reads.append(remaining)
    return [("rx", n, n) for n in reads]


# Transmitted frames and the radio's replies, covering every header form both ways.
EXCHANGES = [
    ("short header", frame("05 01 02 03 04 05"), frame("03 aa bb cc")),
    ("empty body", frame("00"), frame("00")),
    ("two-byte header", frame("f1 07 aa"), frame("f2 07 aa bb")),
    ("two-byte header, empty body", frame("f0 33"), frame("f0 44")),
    ("long body", frame("0f 00 14") + bytes(range(1, 21)), frame("0f 01 00") + bytes(range(256))),
    ("two-byte header, long body", frame("ff 21 00 03 01 02 03"),
     frame("ff 5a 00 10") + bytes(range(0x80, 0x90))),
]


class Session(SerialCase):
    def test_whole_session_statuses_wire_log_and_lines(self):
        broadcast_frame = frame("02 aa bb")
        pending_frame = frame("04 de ad be ef")
        steps = [{"reply": reply.hex()} for _, _, reply in EXCHANGES]
        steps.append({"then": pending_frame.hex(), "then_delay": 20})
        radio = self.start_radio(steps, open_answers=["50"])

        commands = ["device", "version", "version,null", "ioctl,0x%x" % UNSUPPORTED,
                    "open,%s,0x04,9600,2000" % PORT, "short-open,%s,35" % PORT,
                    "setconfig,19200", "getconfig",
                    "queues,8192,2048", "setconfig,9600"]
        commands += ["request,%s" % sent.hex() for _, sent, _ in EXCHANGES]
        commands += ["broadcast,%s" % broadcast_frame.hex(), "sleep,100", "read", "close",
                     "closehandle"]
        results = iter(self.drive(*commands))

        self.assertTrue(next(results)["ok"])                        # device
        self.assertOutcome(next(results), 0, value="00020200", returned=4)
        self.assertOutcome(next(results), INVALID_PARAMETER, returned=0, value="cccccccc")
        self.assertOutcome(next(results), NOT_SUPPORTED, returned=0)
        self.assertOutcome(next(results), 0, returned=0)            # open
        self.assertOutcome(next(results), INVALID_PARAMETER)        # 35-byte open: port stays
        self.assertOutcome(next(results), 0, returned=0)            # setconfig 19200
        self.assertOutcome(next(results), 0, returned=0, length=28, baud=19200, bytesize=8,
                           parity=0, stopbits=0)
        self.assertOutcome(next(results), 0, returned=0)            # queues
        self.assertOutcome(next(results), 0, returned=0)            # setconfig 9600
        for name, _, reply in EXCHANGES:
            with self.subTest(name):
                self.assertOutcome(next(results), 0, returned=0, reply=reply.hex())
        self.assertOutcome(next(results), 0, returned=0)            # broadcast
        next(results)                                               # sleep
        self.assertOutcome(next(results), 0, returned=0, reply=pending_frame.hex())
        self.assertOutcome(next(results), 0, returned=0)            # close
        self.assertTrue(next(results)["ok"])                        # closehandle

        sent = [data for _, data, _ in EXCHANGES] + [broadcast_frame]
        self.assertEqual(radio.frames, sent)
        self.assertEqual(bytes(radio.wire), b"".join(sent))

        expected = [("create-v3", 0, 0)]
        expected += self.request_log(VERSION, 0, input_size=0)
        expected += self.request_log(VERSION, INVALID_PARAMETER, input_size=0)
        expected += self.request_log(UNSUPPORTED, NOT_SUPPORTED, input_size=0)
        expected += self.request_log(OPEN, 0, ("config-8N1", 9600, 8), ("rx", 1, 1),
                                     input_size=OPEN_REQUEST_SIZE)
        expected += self.request_log(OPEN, INVALID_PARAMETER, input_size=OPEN_REQUEST_SIZE - 1)
        expected += self.request_log(SET_CONFIG, 0, ("config-8N1", 19200, 8),
                                     input_size=CONFIG_RECORD_SIZE)
        expected += self.request_log(GET_CONFIG, 0, input_size=0)
        expected += self.request_log(QUEUES, 0, input_size=QUEUE_REQUEST_SIZE)
        expected += self.request_log(SET_CONFIG, 0, ("config-8N1", 9600, 8),
                                     input_size=CONFIG_RECORD_SIZE)
        for _, data, reply in EXCHANGES:
            expected += self.request_log(REQUEST, 0, tx_header(data), ("rx", len(data), len(data)),
                                         ("rx", 1, 1), *reply_reads(reply),
                                         input_size=FRAME_REQUEST_SIZE)
        expected += self.request_log(BROADCAST, 0, tx_header(broadcast_frame), ("rx", 3, 3),
                                     ("rx", 1, 1), input_size=FRAME_REQUEST_SIZE)
        expected += self.request_log(READ, 0, *reply_reads(pending_frame), input_size=0)
        expected += self.request_log(CLOSE, 0, input_size=0)
        self.assertEqual(self.log(), expected)

        lines = self.lines()
        self.assertEqual(lines[:2], [("DTR", 1), ("RTS", 1)])
        self.assertEqual(lines[-2:], [("DTR", 0), ("RTS", 0)])
        self.assertNotIn(1, [state for _, state in lines[2:]], "lines raised after the open")

    def test_open_flags_set_lines_and_acknowledgement_wait(self):
        # flags, acknowledgement wait asked for, lines at open, no-echo
        cases = [
            (0x00, False, 0, False),
            (0x04, True, 1, False),
            (0x0C, False, 1, False),
            (0x08, False, 0, False),
            (0x0E, False, 1, True),
        ]
        sent = frame("02 10 20")
        for flags, waits, level, no_echo in cases:
            with self.subTest(flags=hex(flags)):
                self.setUp()
                radio = self.start_radio([{"echo": "none"} if no_echo else {}],
                                         open_answers=["50"] if waits else [None])
                open_command = "open,%s,0x%x,9600" % (PORT, flags) + (",2000" if waits else "")
                results = self.drive("device", open_command, "broadcast," + sent.hex(), "close")
                for result in results[1:]:
                    self.assertOutcome(result, 0)
                raised_and_lowered = [("DTR", 1), ("RTS", 1), ("DTR", 0), ("RTS", 0)]
                self.assertEqual(self.lines(), raised_and_lowered if level else [])
                acknowledgement = [("rx", 1, 1)] if waits else []
                echo = [] if no_echo else [("rx", 3, 3)]
                self.assertEqual(self.log()[1:], [
                    *self.request_log(OPEN, 0, ("config-8N1", 9600, 8), *acknowledgement,
                                      input_size=OPEN_REQUEST_SIZE),
                    *self.request_log(BROADCAST, 0, tx_header(sent), *echo, ("rx", 1, 1),
                                      input_size=FRAME_REQUEST_SIZE),
                    *self.request_log(CLOSE, 0, input_size=0)])
                self.assertEqual(bytes(radio.wire), sent)

    def test_closing_the_device_handle_frees_the_slot_without_touching_the_lines(self):
        self.start_radio(open_answers=[None])
        results = self.drive("device", "open,%s,0x0C,9600" % PORT, "closehandle", "device",
                             "version")
        self.assertOutcome(results[1], 0)
        for handle_call in results[:4:2] + results[3:4]:
            self.assertTrue(handle_call["ok"], handle_call)
        self.assertEqual(results[0]["handle"], results[3]["handle"], "the freed slot is taken again")
        self.assertOutcome(results[4], 0, value="00020200")
        self.assertEqual(self.lines(), [("DTR", 1), ("RTS", 1)])
        self.assertEqual(self.log(), [
            ("create-v3", 0, 0),
            *self.request_log(OPEN, 0, ("config-8N1", 9600, 8), input_size=OPEN_REQUEST_SIZE),
            ("create-v3", 0, 0),
            *self.request_log(VERSION, 0, input_size=0)])

    def test_device_names_in_any_case_open_and_near_misses_go_to_kernel32(self):
        # Each near miss is opened through the bridge and then straight through
        # kernel32 with the same arguments: result, last error and handle agree.
        devices = [r"\\.\vCOMSBEP.VXD", r"\\.\commSBEP"]
        near_misses = [r"\\.\Commsbep ", r"\\.\Commsbep2"]
        commands = []
        for device_name, near_miss in zip(devices, near_misses):
            commands += ["device," + device_name, "device," + near_miss, "raw-create," + near_miss]
        results = self.drive(*commands)
        opened = results[0::3]
        self.assertEqual([result["ok"] for result in opened], [True, True], opened)
        self.assertNotEqual(opened[0]["handle"], opened[1]["handle"])
        for name, bridged, direct in zip(near_misses, results[1::3], results[2::3]):
            with self.subTest(repr(name)):
                self.assertFalse(direct["ok"], direct)
                self.assertNotIn(direct["error"], (0, 0xDEADBEEF), direct)
                self.assertEqual((bridged["ok"], bridged["error"], bridged["handle"]),
                                 (direct["ok"], direct["error"], direct["handle"]))
        self.assertEqual(self.log(), [("create-v3", 0, 0), ("create-v3", 1, 0)])

    def test_slow_replies_complete_within_their_waits(self):
        # The reply's first byte may take up to 510 ms. The body's read waits 10 ms
        # a byte (150 ms here); bytes 25 ms apart still complete it in about 350 ms,
        # because each wait that ends with at least one byte is followed by another.
        reply = frame("0e") + bytes(range(14))
        pending = frame("03 01 02 03")
        self.start_radio([{"reply": reply.hex(), "reply_delay": 300, "trickle": 25},
                          {"then": pending.hex()}], open_answers=[None])
        results = self.drive("device", "open,%s,0x0C,9600" % PORT, "request,00", "broadcast,00",
                             "sleep,50", "read")
        self.assertOutcome(results[2], 0, reply=reply.hex())
        self.assertGreater(float(results[2]["ms"]), 500)
        self.assertOutcome(results[5], 0, reply=pending.hex())
        rx = [entry for entry in self.log() if entry[0] == "rx"]
        self.assertEqual(rx[2:4], [("rx", 1, 1), ("rx", 14, 14)])

if __name__ == "__main__":
    unittest.main()
