#!/usr/bin/env python3
"""Stamps a payload template for the system test's setup program.

The same stamping as the release build's, except that the two supported library
digests are those of the stand-in libraries given:
    system_test_stamp.py --esbep FILE --sbep FILE <fill_template.py arguments>
"""
import argparse
import sys

import fill_template


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--esbep", required=True, help="stand-in for VComESbp.dll")
    parser.add_argument("--sbep", required=True, help="stand-in for VComSbep.dll")
    args, rest = parser.parse_known_args(argv)
    return fill_template.main(rest + [
        "--set", "VCOMESBP_SHA256=" + fill_template.sha256_upper(args.esbep),
        "--set", "VCOMSBEP_SHA256=" + fill_template.sha256_upper(args.sbep)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
