#!/usr/bin/env python3
"""Finds the placeholder values still in build/settings.conf.

The tree ships with stand-in values where only the maker can give the real ones:
the digests of the two supported Motorola libraries (64 zeros) and a contact
address and website on a reserved example domain. A build with them works, so
that a fresh checkout builds and tests, but it is no release: ./build.sh warns
about each one, and ./build.sh --final refuses to build while any is left.
The one list of what counts as a placeholder is PLACEHOLDERS below; ./build.sh
and the tests both read it through this module.

A final build also refuses while a row of the hardware record
(docs/hardware-record.tsv) has no result: the page speaks of the release's tests
on real hardware, so a release for publication needs them recorded.
"""
import argparse
import sys
import os
import urllib.parse

import hardware_record
import settings

ZERO_DIGEST = "0" * 64
# Names that RFC 2606 and RFC 6761 reserve, so that no real mailbox or site has them.
RESERVED_DOMAINS = ("example", "example.com", "example.net", "example.org", "test", "invalid", "localhost")


def on_reserved_domain(host):
    host = (host or "").lower().rstrip(".")
    return any(host == name or host.endswith("." + name) for name in RESERVED_DOMAINS)


def zero_digest(value):
    return value == ZERO_DIGEST


def example_mailbox(value):
    return on_reserved_domain(value.rpartition("@")[2])


def example_website(value):
    return on_reserved_domain(urllib.parse.urlsplit(value).hostname)


# (settings key, test of its value, what the placeholder means for the build)
PLACEHOLDERS = [
    ("VCOMESBP_SHA256", zero_digest, "64 zeros: this build refuses every Motorola library"),
    ("VCOMSBEP_SHA256", zero_digest, "64 zeros: this build refuses every Motorola library"),
    ("CONTACT_EMAIL", example_mailbox,
     "{value} is an example address: the setup program and the page name a contact that receives no mail"),
    ("WEBSITE", example_website,
     "{value} is an example address: the setup program and the page point to a website that does not exist"),
]


def find(values):
    """[(key, value, meaning)] for every placeholder left in the settings, in table order."""
    found = []
    for key, is_placeholder, meaning in PLACEHOLDERS:
        value = values.get(key, "")
        if is_placeholder(value):
            found.append((key, value, meaning.format(value=value)))
    return found


def report_lines(found):
    return [f"  {key}: {meaning}" for key, _, meaning in found]


def unrecorded(rows):
    """Lines naming each hardware-record row without a result."""
    return [f"  hardware record: {row.component}: no result recorded"
            for row in rows if row.status == hardware_record.NOT_VERIFIED]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--settings", default=settings.SETTINGS_FILE)
    parser.add_argument("--hardware-record", default=hardware_record.RECORD_FILE)
    parser.add_argument("--final", action="store_true",
                        help="refuse (exit code 1) while any placeholder or unrecorded hardware test remains")
    args = parser.parse_args(argv)
    found = find(settings.load(args.settings))
    shown = args.settings
    if args.final:
        try:
            missing = unrecorded(hardware_record.load(args.hardware_record))
        except hardware_record.RecordError as error:
            print(f"Refusing the final build: {error}", file=sys.stderr)
            return 1
        if found:
            print(f"Refusing the final build: {shown} still holds placeholders:", file=sys.stderr)
            print("\n".join(report_lines(found)), file=sys.stderr)
        if missing:
            record = os.path.relpath(os.path.abspath(args.hardware_record))
            print(f"Refusing the final build: {record} has rows without a result:", file=sys.stderr)
            print("\n".join(missing), file=sys.stderr)
        if found or missing:
            print("Put the real values and results in, then build again.", file=sys.stderr)
            return 1
        return 0
    if not found:
        return 0
    print(f"Warning: {shown} still holds placeholders (./build.sh --final refuses them):", file=sys.stderr)
    print("\n".join(report_lines(found)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
