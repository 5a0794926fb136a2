"""The one definition of a results file of the system-test driver
(Invoke-SystemTest.ps1), and its reader: the platform it ran on, the digests of
what it tested, one result per scenario and whether the machine was given back.
The same reader serves this run's own file and the runs on real machines that a
maker copies into docs/system-runs/; the tests take the format's names from here,
and system.scenarios holds the driver's file to them.

The file is tab-separated UTF-8, one record per line, the record's kind first:
    format    harlune-system-results    2
    platform  <key>    <value>          (PLATFORM_KEYS, each once, in that order)
    scenario  <number> <title> <passed|failed> <seconds> <detail>
    machine   <given-back|differences|kept> <detail>     (the last line)
"""
import hashlib
import re

FORMAT = ("harlune-system-results", "2")
# native-architecture is the machine's own (IsWow64Process2), installer-architecture
# what the installer script reads (the machine environment's PROCESSOR_ARCHITECTURE);
# payload-sha256 is files_digest of PAYLOAD_FILES in the bundle's payload folder,
# driver-sha256 files_digest of DRIVER_FILES, the driver that wrote the file.
PLATFORM_KEYS = (
    "windows-product", "windows-version", "windows-build", "windows-revision",
    "native-architecture", "installer-architecture", "process-architecture", "powershell-version",
    "powershell-edition", "clr-version", "display-language", "wine", "date", "setup-sha256", "payload-sha256",
    "driver-sha256", "radio",
)
# Values that may be empty: a Windows without an update revision.
MAY_BE_EMPTY = ("windows-revision",)
# The files of each digest, in the order in which it names them.
PAYLOAD_FILES = ("HARLUNE.dll", "install.ps1", "Documentation.html")
DRIVER_FILES = ("Invoke-SystemTest.ps1", "Kit.psm1", "Kit.cs", "Product.psd1")
SCENARIO_RESULTS = ("passed", "failed")
MACHINE_STATES = ("given-back", "differences", "kept")
DIGEST = re.compile(r"[0-9A-F]{64}")
SECONDS = re.compile(r"\d+(\.\d)?")
DATE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


class FormatError(Exception):
    """A file that is not what the driver writes; the message names the file and line."""


class Scenario:
    def __init__(self, number, title, result, seconds, detail):
        self.number, self.title, self.result, self.seconds, self.detail = number, title, result, seconds, detail


class Run:
    def __init__(self, path, platform, scenarios, machine, machine_detail):
        self.path, self.platform, self.scenarios = path, platform, scenarios
        self.machine, self.machine_detail = machine, machine_detail

    @property
    def under_wine(self):
        return self.platform["wine"] == "yes"

    @property
    def passed(self):
        return all(s.result == "passed" for s in self.scenarios) and self.machine != "differences"


def load(path):
    """The run recorded in path; FormatError when it is not what the driver writes."""
    try:
        with open(path, encoding="utf-8", newline="") as handle:
            text = handle.read()
    except UnicodeDecodeError as error:
        raise FormatError(f"{path}: not UTF-8 text ({error})") from None
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()

    def fail(number, why):
        raise FormatError(f"{path}, line {number}: {why}")

    if not lines:
        raise FormatError(f"{path}: empty; the driver writes a format line first")
    records = [(number, line.split("\t")) for number, line in enumerate(lines, 1)]
    number, first = records[0]
    if tuple(first) != ("format",) + FORMAT:
        older = " (written by an earlier driver: run this build's kit again)" if first[:2] == ["format", FORMAT[0]] else ""
        fail(number, f"expected the format line 'format<TAB>{FORMAT[0]}<TAB>{FORMAT[1]}', found {lines[0]!r}{older}")

    platform, scenarios, machine = {}, [], None
    for number, fields in records[1:]:
        kind = fields[0]
        if machine is not None:
            fail(number, "a record after the machine record, which is the last")
        if kind == "platform":
            if len(fields) != 3:
                fail(number, "a platform record has a key and a value")
            expected = PLATFORM_KEYS[len(platform)] if len(platform) < len(PLATFORM_KEYS) else None
            if fields[1] != expected or scenarios:
                fail(number, f"platform key {fields[1]!r} where {expected or 'a scenario'} was due")
            if not fields[2] and fields[1] not in MAY_BE_EMPTY:
                fail(number, f"platform {fields[1]} is empty")
            platform[fields[1]] = fields[2]
        elif kind == "scenario":
            if len(platform) != len(PLATFORM_KEYS):
                fail(number, f"a scenario before the platform's {PLATFORM_KEYS[len(platform)]}")
            if len(fields) != 6:
                fail(number, "a scenario record has a number, a title, a result, seconds and a detail")
            _, scenario_number, title, result, seconds, detail = fields
            if scenario_number != str(len(scenarios) + 1):
                fail(number, f"scenario {scenario_number!r} where {len(scenarios) + 1} was due")
            if result not in SCENARIO_RESULTS:
                fail(number, f"result {result!r} is not one of {', '.join(SCENARIO_RESULTS)}")
            if not SECONDS.fullmatch(seconds):
                fail(number, f"seconds {seconds!r} are not a number with at most one decimal")
            if not title:
                fail(number, "a scenario without a title")
            scenarios.append(Scenario(int(scenario_number), title, result, seconds, detail))
        elif kind == "machine":
            if len(fields) != 3 or fields[1] not in MACHINE_STATES:
                fail(number, f"a machine record is one of {', '.join(MACHINE_STATES)} and a detail")
            machine, machine_detail = fields[1], fields[2]
        else:
            fail(number, f"unknown record {kind!r}")
    if len(platform) != len(PLATFORM_KEYS):
        raise FormatError(f"{path}: no platform {PLATFORM_KEYS[len(platform)]}")
    for key in ("setup-sha256", "payload-sha256", "driver-sha256"):
        if not DIGEST.fullmatch(platform[key]):
            raise FormatError(f"{path}: platform {key} is not 64 upper-case hexadecimal digits")
    if platform["wine"] not in ("yes", "no"):
        raise FormatError(f"{path}: platform wine is {platform['wine']!r}, not yes or no")
    if not DATE.fullmatch(platform["date"]):
        raise FormatError(f"{path}: platform date {platform['date']!r} is not yyyy-MM-ddTHH:mm:ssZ")
    if not scenarios:
        raise FormatError(f"{path}: no scenario")
    if machine is None:
        raise FormatError(f"{path}: no machine record at the end; the run stopped before it was written")
    return Run(path, platform, scenarios, machine, machine_detail)


def files_digest(digests, names):
    """One digest for several files, as the driver computes it: SHA-256 of the
    lines 'NAME DIGEST' (LF-terminated, UTF-8) of names in their order. digests
    maps each name to its upper-case digest."""
    text = "".join(f"{name} {digests[name]}\n" for name in names)
    return hashlib.sha256(text.encode("utf-8")).hexdigest().upper()


def payload_digest(digests):
    """payload-sha256 of the payload files whose digests are given by name."""
    return files_digest(digests, PAYLOAD_FILES)


def driver_digest(digests):
    """driver-sha256 of the driver's files whose digests are given by name."""
    return files_digest(digests, DRIVER_FILES)
