#!/usr/bin/env python3
"""Fills the build-time placeholders of a payload template.

Every "@@KEY@@" in the template is replaced by the value of KEY from
build/settings.conf, by BRIDGE_SHA256 (the SHA-256 of --bridge, 64 upper-case
hexadecimal digits), by SIGNATURE_STATEMENT (the page's sentence on what the
build signed: --signature, or else the signing configuration of
build/signing.py), by HARDWARE_<COMPONENT> (the status of that component in
the hardware record, docs/hardware-record.tsv or --hardware-record, rendered by
hardware_record.py), or by a --set KEY=VALUE or --digest KEY=FILE (the SHA-256
of FILE, as for --bridge) given on the command line, which wins over the
settings (tests use them to inject stand-in digests exactly as the build
injects the real ones). Bytes are copied unchanged otherwise: no byte-order
mark is added or removed and no line ending is converted. A placeholder left
without a value is an error.
"""
import argparse
import hashlib
import os
import re
import sys

import hardware_record
import settings
import signing

PLACEHOLDER = re.compile(rb"@@([A-Z0-9_]+)@@")


def sha256_upper(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest().upper()


def fill(template, values):
    missing = sorted({m.group(1).decode() for m in PLACEHOLDER.finditer(template)} - set(values))
    if missing:
        raise KeyError("no value for placeholder(s): " + ", ".join(missing))
    return PLACEHOLDER.sub(lambda m: values[m.group(1).decode()].encode("ascii"), template)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--template", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--bridge", help="bridge library whose digest fills BRIDGE_SHA256")
    parser.add_argument("--signature", choices=sorted(signing.STATEMENTS),
                        help="what the build signed (default: what the signing configuration says)")
    parser.add_argument("--hardware-record", default=hardware_record.RECORD_FILE,
                        help="hardware record whose rows fill HARDWARE_<COMPONENT>")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--digest", action="append", default=[], metavar="KEY=FILE")
    args = parser.parse_args(argv)

    values = settings.load()
    if args.bridge:
        values["BRIDGE_SHA256"] = sha256_upper(args.bridge)
    try:
        kind = args.signature or signing.resolve(values, os.environ).kind
    except signing.SigningError as error:
        print(error, file=sys.stderr)
        return 1
    values["SIGNATURE_STATEMENT"] = signing.statement(kind)
    for item in args.set:
        key, _, value = item.partition("=")
        values[key] = value
    for item in args.digest:
        key, _, path = item.partition("=")
        values[key] = sha256_upper(path)
    with open(args.template, "rb") as handle:
        template = handle.read()
    if b"@@HARDWARE_" in template:
        try:
            for key, value in hardware_record.placeholders(hardware_record.load(args.hardware_record)).items():
                values.setdefault(key, value)
        except hardware_record.RecordError as error:
            print(f"{args.template}: {error}", file=sys.stderr)
            return 1
    try:
        result = fill(template, values)
    except KeyError as error:
        print(f"{args.template}: {error.args[0]}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as handle:
        handle.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
