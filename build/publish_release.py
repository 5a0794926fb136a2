#!/usr/bin/env python3
"""Puts the setup program into the release folder under its release name and
writes SHA256SUMS beside it, in the format that `sha256sum -c` reads. A file
that describes the setup program that was there before (its test report,
--stale) is removed: it does not describe the new one."""
import argparse
import hashlib
import os
import shutil
import sys


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup", required=True, help="the built setup program")
    parser.add_argument("--folder", required=True, help="the release folder")
    parser.add_argument("--name", required=True, help="the setup program's release file name")
    parser.add_argument("--stale", action="append", default=[], metavar="NAME",
                        help="a file of the folder that a new setup program makes stale")
    args = parser.parse_args(argv)

    os.makedirs(args.folder, exist_ok=True)
    for name in args.stale:
        stale = os.path.join(args.folder, name)
        if os.path.exists(stale):
            os.remove(stale)
    target = os.path.join(args.folder, args.name)
    shutil.copyfile(args.setup, target)
    with open(target, "rb") as handle:
        digest = hashlib.sha256(handle.read()).hexdigest()
    with open(os.path.join(args.folder, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as handle:
        handle.write(f"{digest}  {args.name}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
