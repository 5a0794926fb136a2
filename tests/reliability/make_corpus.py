#!/usr/bin/env python3
"""Writes the seed corpus of the request-frame fuzz target: a few whole sessions
in the target's input language, so that fuzzing starts from the paths a client
library takes. Run it again after changing that language; the files it writes
are kept in the repository.

The language, one byte after another: the environment choice, then steps. A step
starts with its kind (kind % 8: 0 opens a device, 1 closes one, else a request);
a request names the device slot, the control code, the record layout, the input
size, the records' fields, the radio's script and the faults, then the output
size (see fuzz_request_frame.cpp).
"""
import os
import struct
import sys

OPEN, CLOSE, BROADCAST, REQUEST, SETCFG, GETCFG, READ, QUEUES, UNSUPPORTED, VERSION = range(10)


def word(value):
    return struct.pack("<I", value)


def create(name=0):
    return bytes([0, name])


def close(slot=0):
    return bytes([1, slot])


def radio(echo=0, ack=0, reply=0, other=0x06, cut=0, extra=b"", early=False):
    script = echo | (ack << 2) | (reply << 4) | (0x40 if early else 0)
    return bytes([script, other, cut]) + extra


def faults(*entries, write_limit=None):
    """entries: (function index, error, occurrence, log file)."""
    count = len(entries) | (4 if write_limit is not None else 0)
    out = bytes([count])
    for fn, error, occurrence, log_file in entries:
        out += bytes([fn | (0x80 if log_file else 0)]) + word(error) + bytes([occurrence - 1])
    if write_limit is not None:
        out += bytes([write_limit])
    return out


def request(code, layout, input_size, fields=b"", script=None, fault=b"\x00", slot=0):
    return (bytes([2, slot, code, layout, input_size]) + fields + (script or radio()) + fault
            + bytes([0]))


def config(baud=9600):
    return bytes([2]) + word(baud)


def timing(fixed=100, initial=200, per_byte=5):
    return bytes([1]) + word(0) + bytes([0, fixed, initial, per_byte])


def open_port(flags=0, name=0, with_timing=True, script=None, fault=b"\x00"):
    fields = bytes([name, flags]) + config() + (timing() if with_timing else bytes([0]))
    return request(OPEN, 0x03, 0, fields, script, fault)


def frame_length(frame):
    header = 2 if frame[0] >> 4 == 0xF else 1
    if frame[0] & 0x0F != 0x0F:
        return header + (frame[0] & 0x0F)
    return header + 2 + (frame[header] << 8 | frame[header + 1])


def frame_request(code, frame, reply=None, fault=b"\x00", layout=None):
    """The target reads four header bytes, then up to 32 body bytes."""
    header = (frame + b"\x00" * 4)[:4]
    body_wanted = min(max(frame_length(frame) - 4, 0), 32)
    body = (frame[4:] + bytes(range(0x40, 0x60)))[:body_wanted]
    fields = header + body + timing()
    if layout is None:
        layout = 0x0F if code == REQUEST else 0x03
    return request(code, layout, 8, fields, reply, fault)


SEEDS = {
    # Version, open, one request with its reply, a read, close.
    "session": bytes([4]) + create() + request(VERSION, 0x04, 0) + open_port()
    + frame_request(REQUEST, bytes([0x05, 1, 2, 3, 4, 5]),
                    radio(reply=3, extra=bytes([0x03, 0, 0])))
    + request(READ, 0x0C, 0, b"", radio(reply=1, extra=bytes([2, 0xF1, 0x07])))
    + request(CLOSE, 0, 0),
    # Open waiting for the acknowledgement, broadcast without echo, queue sizes,
    # get and set configuration.
    "open_ack": bytes([4]) + create(1) + open_port(flags=0x06, script=radio(early=True))
    + frame_request(BROADCAST, bytes([0x02, 0x10, 0x20]), radio(echo=3))
    + request(QUEUES, 0x01, 20, word(8192) + word(2048))
    + request(GETCFG, 0, 0, config()) + request(SETCFG, 0, 12, config(19200)),
    # Long frames: the longest that goes out and one too long, a long reply.
    "long_frames": bytes([4]) + create() + open_port()
    + frame_request(BROADCAST, bytes([0x0F, 0xFF, 0xFD]))
    + frame_request(BROADCAST, bytes([0x0F, 0xFF, 0xFF]))
    + frame_request(REQUEST, bytes([0x01, 0x00]), radio(reply=3, extra=bytes([0x0F, 0x00, 0x01])))
    + frame_request(REQUEST, bytes([0x01, 0x00]), radio(reply=3, extra=bytes([0x0F, 0xFD, 0xFF])))
    + frame_request(REQUEST, bytes([0x01, 0x00]), radio(reply=3, extra=bytes([0xFF, 0xFC, 0xFF, 0x11]))),
    # A native read failure in the echo, then the closed port, then a reopen.
    "read_fault": bytes([4]) + create() + open_port()
    + frame_request(BROADCAST, bytes([0x01, 0x33]), fault=faults((1, 995, 1, False)))
    + frame_request(BROADCAST, bytes([0x01, 0x33])) + open_port(),
    # Short write, wrong echo, wrong acknowledgement, reply cut short.
    "cable_faults": bytes([4]) + create() + open_port()
    + frame_request(BROADCAST, bytes([0x02, 1, 2]), fault=faults(write_limit=1)) + open_port()
    + frame_request(BROADCAST, bytes([0x02, 1, 2]), radio(echo=1, other=0x40))
    + frame_request(BROADCAST, bytes([0x02, 1, 2]), radio(ack=2))
    + frame_request(REQUEST, bytes([0x02, 1, 2]), radio(reply=7, cut=3, extra=bytes([0x0F, 0x00, 0x10]))),
    # Caller mistakes: short open input, null records, unsupported codes, a
    # seventeenth device, closing twice.
    "caller_mistakes": bytes([0]) + create() + request(OPEN, 0x01, 35) + request(OPEN, 0, 36)
    + request(VERSION, 0x30, 0) + request(UNSUPPORTED, 0x30, 4) + request(240, 0, 0)
    + request(READ, 0x04, 0) + request(REQUEST, 0x01, 8, bytes([0]))
    + b"".join(create() for _ in range(17)) + close(3) + close(3) + create(),
    # The log's own calls fail, and an open fails on the port.
    "log_faults": bytes([3]) + create() + open_port(fault=faults((0, 5, 1, False)))
    + open_port(fault=faults((0, 32, 2, True), (2, 5, 1, True))) + request(VERSION, 0x04, 0),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
