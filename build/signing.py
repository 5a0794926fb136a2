#!/usr/bin/env python3
"""Authenticode signing of the release's Windows files with osslsigncode.

The configuration is resolved in one place, resolve():
  certificate   HARLUNE_SIGN_CERT from the environment when it is set (empty:
                unsigned), else SIGN_CERT_FILE from build/settings.conf, relative
                to the repository root. A PKCS#12 file; none means an unsigned build.
  password      HARLUNE_SIGN_PASSWORD from the environment and from nowhere else.
                It reaches osslsigncode on its standard input: never on a command
                line, in a file or in the build's output.
  signing time  HARLUNE_SIGN_TIME, else SOURCE_DATE_EPOCH (seconds since 1970);
                neither: the time of the build. A fixed time keeps a signed build
                reproducible.
  time stamp    HARLUNE_SIGN_TIMESTAMP_URL when it is set (empty: none), else
                SIGN_TIMESTAMP_URL from the settings: an RFC 3161 server.

Commands:
  describe                  one line for ./build.sh: what this build does about signing
  cmake                     the resolved configuration, KEY=VALUE lines for the build
  sign --file F --cert C [--time T] [--timestamp-url U]
                            signs F in place; a file that already carries a signature
                            stays as it is
  require-signed --file F   fails unless F carries a signature
"""
import argparse
import os
import struct
import subprocess
import sys
import time

import settings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The page's sentence about the setup program's signature, by what the build did.
STATEMENTS = {
    "none": "The setup program carries no digital signature, so Windows may warn before running it.",
    "signed": "The setup program and the bridge library that it installs carry a digital signature "
              "(Authenticode), which Windows shows in each file's properties under Digital Signatures.",
    "timestamped": "The setup program and the bridge library that it installs carry a time-stamped digital "
                   "signature (Authenticode), which Windows shows in each file's properties under "
                   "Digital Signatures.",
}


class SigningError(Exception):
    pass


class Config:
    def __init__(self, cert, signing_time, timestamp_url):
        self.cert, self.signing_time, self.timestamp_url = cert, signing_time, timestamp_url

    @property
    def kind(self):
        if not self.cert:
            return "none"
        return "timestamped" if self.timestamp_url else "signed"


def resolve(values, environ, root=ROOT):
    if "HARLUNE_SIGN_CERT" in environ:
        cert, origin = environ["HARLUNE_SIGN_CERT"], "HARLUNE_SIGN_CERT"
        cert = os.path.abspath(cert) if cert else ""
    else:
        cert, origin = values.get("SIGN_CERT_FILE", ""), "SIGN_CERT_FILE in build/settings.conf"
        cert = os.path.normpath(os.path.join(root, cert)) if cert else ""
    if cert and not os.path.isfile(cert):
        raise SigningError(f"signing certificate not found: {cert} (from {origin})")

    signing_time = environ.get("HARLUNE_SIGN_TIME") or environ.get("SOURCE_DATE_EPOCH") or ""
    if signing_time and not signing_time.isdigit():
        raise SigningError(f"signing time must be whole seconds since 1970, not {signing_time!r}")

    if "HARLUNE_SIGN_TIMESTAMP_URL" in environ:
        url = environ["HARLUNE_SIGN_TIMESTAMP_URL"]
    else:
        url = values.get("SIGN_TIMESTAMP_URL", "")
    return Config(cert, signing_time, url)


def statement(kind):
    return STATEMENTS[kind]


def has_signature(path):
    """True when the PE file's certificate table (data directory 4) is not empty."""
    with open(path, "rb") as handle:
        data = handle.read(4096)
    if data[:2] != b"MZ":
        raise SigningError(f"{path} is not a PE file")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    _, size = struct.unpack_from("<II", data, directories + 4 * 8)
    return size != 0


def describe(config, environ):
    if config.kind == "none":
        return "Unsigned build: no signing certificate (SIGN_CERT_FILE in build/settings.conf, or HARLUNE_SIGN_CERT)."
    when = (time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(int(config.signing_time)))
            if config.signing_time else "the time of the build")
    password = ("password from HARLUNE_SIGN_PASSWORD" if "HARLUNE_SIGN_PASSWORD" in environ
                else "HARLUNE_SIGN_PASSWORD not set: a certificate file without password")
    return (f"Signing HARLUNE.dll and the setup program with {config.cert} ({password}); "
            f"signing time {when}; time stamp {config.timestamp_url or 'none'}.")


def sign(path, config, values, environ):
    if has_signature(path):
        return
    command = ["osslsigncode", "sign", "-pkcs12", config.cert, "-h", "sha256",
               "-n", values["PRODUCT_TITLE"], "-i", values["WEBSITE"]]
    password = environ.get("HARLUNE_SIGN_PASSWORD")
    if password is not None:
        command += ["-readpass", "-"]
    if config.signing_time:
        command += ["-time", config.signing_time]
    if config.timestamp_url:
        command += ["-ts", config.timestamp_url]
    signed = path + ".signing"
    command += ["-in", path, "-out", signed]
    try:
        done = subprocess.run(command, input=(password or "").encode("utf-8"), capture_output=True, check=False)
        failure = None if done.returncode == 0 and has_signature(signed) else done.stderr.decode(errors="replace")
    except FileNotFoundError:
        failure = "osslsigncode is not installed (tools/deps.sh build installs it)"
    if failure is not None:
        # The unsigned file goes too, so that the next build links it again and
        # nothing unsigned passes for the signed file.
        for leftover in (signed, path):
            if os.path.exists(leftover):
                os.remove(leftover)
        raise SigningError(f"signing {os.path.basename(path)} failed:\n{failure.strip()}")
    os.replace(signed, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("describe")
    commands.add_parser("cmake")
    signer = commands.add_parser("sign")
    signer.add_argument("--file", required=True)
    signer.add_argument("--cert", required=True)
    signer.add_argument("--time", default="")
    signer.add_argument("--timestamp-url", default="")
    checker = commands.add_parser("require-signed")
    checker.add_argument("--file", required=True)
    args = parser.parse_args(argv)

    values = settings.load()
    try:
        if args.command == "describe":
            print(describe(resolve(values, os.environ), os.environ))
        elif args.command == "cmake":
            config = resolve(values, os.environ)
            print(f"CERT={config.cert}\nTIME={config.signing_time}\n"
                  f"TIMESTAMP_URL={config.timestamp_url}\nKIND={config.kind}")
        elif args.command == "sign":
            sign(args.file, Config(args.cert, args.time, args.timestamp_url), values, os.environ)
        elif not has_signature(args.file):
            raise SigningError(f"{args.file} carries no signature, but this build signs: "
                               "build once without --reuse-bridge")
    except SigningError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
