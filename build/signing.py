#!/usr/bin/env python3
"""Authenticode signing of the release's Windows files with osslsigncode.

The configuration is resolved in one place, resolve():
  certificate   HARLUNE_SIGN_CERT from the environment when it is set (empty:
                unsigned), else SIGN_CERT_FILE from build/settings.conf, relative
                to the repository root. A PKCS#12 file; none means an unsigned build.
  password      HARLUNE_SIGN_PASSWORD from the environment and from nowhere else.
                It reaches osslsigncode and openssl on their standard input (the
                file /dev/stdin, which osslsigncode reads in every version from
                Debian 12's 2.5 on): never on a command line, in a file or in the
                build's output.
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
  require-signed --file F --cert C
                            fails unless F carries a signature made with the
                            certificate of the PKCS#12 file C
"""
import argparse
import base64
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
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


# The installer script is not signed, even where the build signs: under "Allow only
# signed scripts" Windows PowerShell asks whether to trust a publisher that the
# machine does not trust yet, and the setup program's hidden PowerShell window
# would wait for that answer unseen. The setup program names such a policy instead.
SCRIPT_UNSIGNED = ("install.ps1 stays unsigned: the setup program refuses, with a message, a machine whose "
                   "Group Policy allows only signed scripts.")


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
            f"signing time {when}; time stamp {config.timestamp_url or 'none'}. {SCRIPT_UNSIGNED}")


def sign(path, config, values, environ):
    if has_signature(path):
        return
    command = ["osslsigncode", "sign", "-pkcs12", config.cert, "-h", "sha256",
               "-n", values["PRODUCT_TITLE"], "-i", values["WEBSITE"]]
    password = environ.get("HARLUNE_SIGN_PASSWORD")
    if password is not None:
        command += ["-readpass", "/dev/stdin"]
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


PEM_CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", re.S)


def fingerprints(pem_text):
    """The SHA-256 digests of the DER form of each certificate in PEM text."""
    return [hashlib.sha256(base64.b64decode("".join(block.split()))).hexdigest()
            for block in PEM_CERTIFICATE.findall(pem_text)]


def run_tool(command, what, stdin=b""):
    try:
        done = subprocess.run(command, input=stdin, capture_output=True, check=False)
    except FileNotFoundError:
        raise SigningError(f"{what}: {command[0]} is not installed (tools/deps.sh build installs it)")
    if done.returncode != 0:
        raise SigningError(f"{what} failed:\n{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace")


def signer_certificate(cert, environ):
    """The fingerprint of the signing certificate itself (the one that holds the
    key) in the PKCS#12 file; the password reaches openssl on its standard input."""
    password = environ.get("HARLUNE_SIGN_PASSWORD", "")
    pem = run_tool(["openssl", "pkcs12", "-in", cert, "-nokeys", "-clcerts", "-passin", "stdin"],
                   f"reading the certificate {cert}", (password + "\n").encode("utf-8"))
    found = fingerprints(pem)
    if len(found) != 1:
        raise SigningError(f"{cert} holds {len(found)} signing certificates; one was expected")
    return found[0]


def signature_certificates(path):
    """The fingerprints of the certificates that the file's signature carries."""
    folder = tempfile.mkdtemp(prefix="harlune-signature-")
    try:
        # In PEM form: without -pem, osslsigncode 2.5 writes the certificate table's
        # entry with its header, which openssl does not read as PKCS#7.
        signature = os.path.join(folder, "signature.pem")
        run_tool(["osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature],
                 f"reading the signature of {os.path.basename(path)}")
        pem = run_tool(["openssl", "pkcs7", "-in", signature, "-print_certs"],
                       f"reading the signature of {os.path.basename(path)}")
    finally:
        shutil.rmtree(folder, True)
    return fingerprints(pem)


def require_signed(path, cert, environ):
    """A reused library must carry a signature, and one made with this build's
    certificate: another maker's signature would pass for this release's."""
    if not has_signature(path):
        raise SigningError(f"{path} carries no signature, but this build signs: "
                           "build once without --reuse-bridge")
    if signer_certificate(cert, environ) not in signature_certificates(path):
        raise SigningError(f"{path} is signed, but not with this build's certificate {cert}: "
                           "build once without --reuse-bridge")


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
    checker.add_argument("--cert", required=True)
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
        else:
            require_signed(args.file, args.cert, os.environ)
    except SigningError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
