"""What a real cable and radio can do wrong, through the real bridge under wine:
missing or wrong echo and acknowledgement, silence, a late reply, a port held by
another program, and a line speed the port's driver refuses."""
import unittest

import serialcase
from serialcase import (ACK_INVALID, ACK_MISSING, BROADCAST, CONFIG_FAILURE, ECHO_MISMATCH,
                        ECHO_MISSING, GET_CONFIG, INVALID_PARAMETER, OPEN, OPEN_FAILURE, PORT,
                        PORT_CLOSED, READ, READ_INCOMPLETE, REQUEST, SET_CONFIG, SerialCase, frame,
                        tx_header)

FRAME = frame("05 11 22 33 44 55")
NEXT = frame("01 77")


class ExchangeFaults(SerialCase):
    """A faulty answer to one exchange; the port stays open and the next exchange works."""

    def test_faulty_answers_give_their_status_and_leave_the_port_open(self):
        echo_read = ("rx", 6, 6)
        # name, radio step, open flags, operation, status, handler's log lines
        cases = [
            ("no echo, the acknowledgement alone", {"echo": "none"}, 0x0C, "broadcast",
             ECHO_MISSING, [("rx", 6, 1)]),
            ("echo cut short", {"echo": FRAME[:4].hex(), "ack": ""}, 0x0C, "broadcast",
             ECHO_MISSING, [("rx", 6, 4)]),
            ("wrong echo", {"echo": "0511223344aa"}, 0x0C, "broadcast", ECHO_MISMATCH,
             [echo_read]),
            ("wrong acknowledgement", {"ack": "06"}, 0x0C, "broadcast", ACK_INVALID,
             [echo_read, ("rx", 1, 1)]),
            ("no acknowledgement", {"ack": ""}, 0x0C, "broadcast", ACK_MISSING,
             [echo_read, ("rx", 1, 0)]),
            ("silence", {"silent": True}, 0x0C, "request", ECHO_MISSING, [("rx", 6, 0)]),
            ("silence without echo", {"silent": True}, 0x0E, "request", ACK_MISSING,
             [("rx", 1, 0)]),
            ("reply starts too late", {"reply": "0199", "reply_delay": 750}, 0x0C, "request",
             READ_INCOMPLETE, [echo_read, ("rx", 1, 1), ("rx", 1, 0)]),
            ("reply cut short", {"reply": "05aabb"}, 0x0C, "request", READ_INCOMPLETE,
             [echo_read, ("rx", 1, 1), ("rx", 1, 1), ("rx", 5, 2)]),
        ]
        for name, step, flags, operation, status, inner in cases:
            with self.subTest(name):
                self.setUp()
                no_echo = flags & 0x02
                radio = self.start_radio([step, {"echo": "none"} if no_echo else {}],
                                         open_answers=[None])
                results = self.drive("device", "open,%s,0x%x,9600" % (PORT, flags),
                                     "%s,%s" % (operation, FRAME.hex()), "sleep,800",
                                     "broadcast," + NEXT.hex(), "close")
                self.assertOutcome(results[1], 0)
                self.assertOutcome(results[2], status, returned=0)
                self.assertOutcome(results[4], 0)
                self.assertOutcome(results[5], 0)
                code = BROADCAST if operation == "broadcast" else REQUEST
                log = self.log()
                self.assertEqual(log[4:4 + 3 + len(inner)],
                                 self.request_log(code, status, tx_header(FRAME), *inner,
                                                  input_size=8))
                next_echo = [] if no_echo else [("rx", 2, 2)]
                self.assertEqual(log[7 + len(inner):-2], self.request_log(
                    BROADCAST, 0, tx_header(NEXT), *next_echo, ("rx", 1, 1), input_size=8))
                self.assertEqual(radio.frames, [FRAME, NEXT])


    def test_read_with_nothing_waiting_times_out_and_keeps_the_port(self):
        pending = frame("02 0a 0b")
        self.start_radio([{"then": pending.hex()}], open_answers=[None])
        results = self.drive("device", "open,%s,0x0C,9600" % PORT, "read",
                             "broadcast," + NEXT.hex(), "sleep,50", "read")
        self.assertOutcome(results[2], READ_INCOMPLETE)
        self.assertOutcome(results[5], 0, reply=pending.hex())
        self.assertEqual(self.log()[4:7], self.request_log(READ, READ_INCOMPLETE, ("rx", 1, 0),
                                                           input_size=0))


class OpenFaults(SerialCase):
    def test_acknowledgement_after_open(self):
        # radio's answer, wait asked for (ms or None for the default), status
        cases = [
            ("acknowledged", "50", 2000, 0, [("rx", 1, 1)]),
            ("other byte", "06", 2000, ACK_INVALID, [("rx", 1, 1)]),
            ("no answer within the default wait", None, None, READ_INCOMPLETE, [("rx", 1, 0)]),
        ]
        for name, answer, wait, status, inner in cases:
            with self.subTest(name):
                self.setUp()
                radio = self.start_radio(open_answers=[answer])
                open_command = "open,%s,0x04,9600" % PORT + (",%d" % wait if wait else "")
                results = self.drive("device", open_command, "broadcast," + NEXT.hex())
                self.assertOutcome(results[1], status)
                self.assertOutcome(results[2], 0)   # the port stays open either way
                self.assertEqual(self.log()[1:1 + 3 + len(inner)], self.request_log(
                    OPEN, status, ("config-8N1", 9600, 8), *inner, input_size=36))
                self.assertEqual(self.lines()[:2], [("DTR", 1), ("RTS", 1)])
                self.assertEqual(radio.frames, [NEXT])

    def test_port_held_by_another_program(self):
        radio = self.start_radio()
        self.extra_env["HARLUNE_DENY_OPEN"] = radio.path
        serialcase.kill_wineserver()          # the wineserver opens devices: restart it preloaded
        self.addCleanup(serialcase.restart_wineserver)
        results = self.drive("device", "open,%s,0x0C,9600" % PORT, "broadcast," + NEXT.hex(),
                             "close", "closehandle")
        self.assertOutcome(results[1], OPEN_FAILURE)
        self.assertOutcome(results[2], PORT_CLOSED)
        self.assertOutcome(results[3], 0)
        self.assertOutcome(results[4], 0)
        self.assertEqual(self.log()[1:], [
            *self.request_log(OPEN, OPEN_FAILURE, ("open-fault", 5, 0), input_size=36),
            *self.request_log(BROADCAST, PORT_CLOSED, input_size=8),
            *self.request_log(0x22000B, 0, input_size=0)])
        self.assertEqual(self.lines(), [])
        self.assertEqual(bytes(radio.wire), b"")


class RefusedSpeed(SerialCase):
    """The port's driver refuses 12345 baud (the shim plays a driver without that rate)."""

    REFUSED = 12345

    def setUp(self):
        super().setUp()
        self.extra_env["HARLUNE_REFUSE_SPEED"] = "38400"   # wine asks a pty for odd rates as 38400

    def test_set_configuration_refused_closes_the_port(self):
        radio = self.start_radio(open_answers=[None])
        results = self.drive("device", "open,%s,0x0C,9600" % PORT, "setconfig,%d" % self.REFUSED,
                             "request," + NEXT.hex(), "getconfig", "setconfig,9600", "close")
        self.assertOutcome(results[1], 0)
        self.assertOutcome(results[2], CONFIG_FAILURE)
        for later in results[3:6]:
            self.assertOutcome(later, PORT_CLOSED)
        self.assertOutcome(results[6], 0)
        self.assertEqual(self.log()[4:-2], [
            *self.request_log(SET_CONFIG, CONFIG_FAILURE, ("config-8N1", self.REFUSED, 8),
                              ("setconfig-fault", INVALID_PARAMETER, CONFIG_FAILURE),
                              input_size=12),
            *self.request_log(REQUEST, PORT_CLOSED, input_size=8),
            *self.request_log(GET_CONFIG, PORT_CLOSED, input_size=0),
            *self.request_log(SET_CONFIG, PORT_CLOSED, input_size=12)])
        self.assertEqual(bytes(radio.wire), b"")

    def test_open_at_a_refused_speed_fails_and_leaves_no_port(self):
        radio = self.start_radio(open_answers=[None, None])
        results = self.drive("device", "open,%s,0x0C,%d" % (PORT, self.REFUSED),
                             "broadcast," + NEXT.hex(), "open,%s,0x0C,9600" % PORT,
                             "broadcast," + NEXT.hex())
        self.assertOutcome(results[1], CONFIG_FAILURE)
        self.assertOutcome(results[2], PORT_CLOSED)
        self.assertOutcome(results[3], 0)
        self.assertOutcome(results[4], 0)
        self.assertEqual(self.log()[1:7], [
            *self.request_log(OPEN, CONFIG_FAILURE, ("config-8N1", self.REFUSED, 8),
                              ("setconfig-fault", INVALID_PARAMETER, CONFIG_FAILURE),
                              input_size=36),
            *self.request_log(BROADCAST, PORT_CLOSED, input_size=8)])
        self.assertEqual(self.lines()[:2], [("DTR", 1), ("RTS", 1)], "only the second open raises the lines")
        self.assertEqual(radio.frames, [NEXT])


if __name__ == "__main__":
    unittest.main()
