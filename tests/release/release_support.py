"""What the release tests share: where the release is, the files a setup program
writes for its installer script, caught by the stand-in powershell.exe under wine,
and throwaway certificates for signed builds."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peinfo  # noqa: E402
import product  # noqa: E402
import winetest  # noqa: E402

SETTINGS = peinfo.settings.load()
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RELEASE_DIR = os.path.join(os.path.dirname(winetest.PE_DIR), "release")
RELEASE = os.path.join(RELEASE_DIR, SETTINGS["SETUP_FILE_NAME"])
STAND_IN = os.path.join(winetest.PE_DIR, "tests", "stand-in", "powershell.exe")


def signed_release_paths():
    """(work folder, first build, its pe folder, its setup program) of the signed
    release that release.signed builds and release.signed_wine runs."""
    work = os.environ["HARLUNE_SIGNED_DIR"]
    built = os.path.join(work, "builds", "a")  # the first of the two builds
    return work, built, os.path.join(built, "pe"), os.path.join(built, "release", SETTINGS["SETUP_FILE_NAME"])


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def extract_payload(program, folder):
    """Runs program with /quiet /check under wine, with the stand-in in place of
    PowerShell, and leaves the four files it found beside the script in folder."""
    system32 = os.path.join(winetest.prefix(), "drive_c", "windows", "system32", "WindowsPowerShell", "v1.0",
                            "powershell.exe")
    work = tempfile.mkdtemp(prefix="harlune-extract-")
    saved = os.path.join(work, "saved-powershell.exe")
    had_original = os.path.exists(system32)
    try:
        if had_original:
            shutil.copyfile(system32, saved)
        os.makedirs(os.path.dirname(system32), exist_ok=True)
        shutil.copyfile(STAND_IN, system32)
        record = os.path.join(work, "record")
        os.makedirs(record)
        code, _ = winetest.run(program, "/quiet", "/check",
                               env={"HARLUNE_PS_RECORD": winetest.windows_path(record), "HARLUNE_PS_EXIT": "0"})
        if code != 0:
            raise AssertionError(f"{program} ended with {code}")
        shutil.copytree(os.path.join(record, "files"), folder, dirs_exist_ok=True)
    finally:
        if had_original:
            shutil.copyfile(saved, system32)
        shutil.rmtree(work, True)
    return folder


OPENSSL_CONFIG = """[req]
distinguished_name = name
prompt = no
[name]
CN = {name}
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def openssl(folder, *arguments, env=None):
    done = subprocess.run(["openssl", *arguments], cwd=folder, capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        raise AssertionError("openssl " + arguments[0] + ": " + done.stderr)


def make_authority(folder, name):
    """A throwaway self-signed root, valid for two days: folder/ca.pem and ca.key."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "openssl.cnf"), "w", encoding="ascii") as handle:
        handle.write(OPENSSL_CONFIG.format(name=name))
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-config", "openssl.cnf", "-extensions", "authority")
    return os.path.join(folder, "ca.pem")


def make_code_signer(folder, password):
    """A throwaway root and a code-signing certificate that it issued, in folder.
    Returns (root certificate, PKCS#12 file of the signer and the root). The
    password reaches openssl through its environment, never on its command line."""
    authority = make_authority(folder, "Harlune Throwaway Test Root")
    openssl(folder, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Harlune Throwaway Test Signer")
    openssl(folder, "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
            "-days", "2", "-extfile", "openssl.cnf", "-extensions", "signer", "-out", "signer.pem")
    openssl(folder, "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-passout", "env:HARLUNE_SIGN_PASSWORD", "-out", "signer.p12",
            env=dict(os.environ, HARLUNE_SIGN_PASSWORD=password))
    return authority, os.path.join(folder, "signer.p12")


def verify_signature(path, authority, env=None):
    """(osslsigncode verify's exit code, its output) for path against the root certificate."""
    done = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", authority],
                          capture_output=True, text=True, env=env, check=False)
    return done.returncode, done.stdout + done.stderr


# The osslsigncode versions that signing must work with: Debian 12's own and the
# one in its backports. The build installs whichever apt gives it; the other is
# unpacked from its Debian package into a folder of the test's.
OSSLSIGNCODE_VERSIONS = ("2.5", "2.9")


def osslsigncode_version(program="osslsigncode"):
    done = subprocess.run([program, "--version"], capture_output=True, text=True, check=False)
    match = re.search(r"osslsigncode (\d+\.\d+)", done.stdout + done.stderr)
    if match is None:
        raise AssertionError(f"{program} --version names no version: {done.stdout}{done.stderr}")
    return match.group(1)


def unpack_osslsigncode(version, folder):
    """osslsigncode VERSION from its Debian package, unpacked into folder; returns
    the folder that holds the program. Fails, saying why, when apt offers no such
    version (tools/deps.d/release.sh adds Debian's backports)."""
    done = subprocess.run(["apt-cache", "madison", "osslsigncode"], capture_output=True, text=True, check=False)
    offered = [fields[1].strip() for fields in (line.split("|") for line in done.stdout.splitlines())
               if len(fields) > 2]
    matching = [name for name in offered if name.startswith(version + "-") or name.startswith(version + ".")]
    if not matching:
        raise AssertionError(f"apt offers no osslsigncode {version} (offered: {', '.join(offered) or 'none'}); "
                             "tools/deps.d/release.sh adds Debian's backports, which carry the newer one")
    os.makedirs(folder, exist_ok=True)
    for command in (["apt-get", "download", "-q", f"osslsigncode={matching[0]}"],
                    ["sh", "-c", "dpkg-deb -x osslsigncode_*.deb root"]):
        done = subprocess.run(command, cwd=folder, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise AssertionError(" ".join(command) + ": " + done.stdout + done.stderr)
    program_folder = os.path.join(folder, "root", "usr", "bin")
    found = osslsigncode_version(os.path.join(program_folder, "osslsigncode"))
    if found != version:
        raise AssertionError(f"the package osslsigncode={matching[0]} holds version {found}")
    return program_folder


def osslsigncode_environments(folder):
    """{version: environment whose PATH leads to that osslsigncode} for every
    version that signing must work with."""
    installed = osslsigncode_version()
    environments = {}
    for version in OSSLSIGNCODE_VERSIONS:
        if version == installed:
            environments[version] = dict(os.environ)
        else:
            program_folder = unpack_osslsigncode(version, os.path.join(folder, "osslsigncode-" + version))
            environments[version] = dict(os.environ, PATH=program_folder + os.pathsep + os.environ["PATH"])
    return environments
