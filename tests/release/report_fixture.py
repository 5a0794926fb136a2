"""Results for the report's tests, made by a real CTest run of a few tiny test
commands, so that the report is tested against what CTest really writes: one that
passes, one that fails, one skipped whole with its reason, one that skips a case
after more than 1 KB of output, and one that does not start because its fixture
failed. CTest runs with the options that ./test.sh gives it.

    report_fixture.py --sample REPORT --out DIR   writes a sample report from them
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "build"))
import test_report  # noqa: E402

FIXTURE = os.path.join(HERE, "report-fixture")
REPORT = os.path.join(SOURCE, "build", "test_report.py")

LONG_SUITE = '''import unittest


class Cases(unittest.TestCase):
    def test_a_long_output(self):
        for line in range(60):
            print("reading block %02d of the radio's memory & checking it <ok>" % line)

    def test_b_needs_a_radio(self):
        self.skipTest("needs a radio on COM9 & a cable")

    def test_c_passes(self):
        pass


if __name__ == "__main__":
    unittest.main()
'''

PROJECT = '''cmake_minimum_required(VERSION 3.21)
project(report_fixture NONE)
enable_testing()
add_test(NAME bridge.passes COMMAND sh -c "echo all good")
add_test(NAME serial.fails COMMAND sh -c "echo 'AssertionError: reply <0f 00> & more'; exit 1")
add_test(NAME setup.skipped_whole COMMAND sh -c "echo 'Skipped: needs an X display, and none is here'; exit 77")
set_tests_properties(setup.skipped_whole PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME release.long_with_skip COMMAND {python} -B {long_suite} -v)
add_test(NAME reliability.prefix COMMAND sh -c "echo 'Cannot run: no prefix'; exit 1")
add_test(NAME reliability.soak_short COMMAND sh -c "echo soaked")
add_test(NAME reliability.fuzz_short COMMAND sh -c "echo fuzzed")
set_tests_properties(reliability.prefix PROPERTIES FIXTURES_SETUP prefix)
set_tests_properties(reliability.soak_short PROPERTIES FIXTURES_REQUIRED prefix)
set_tests_properties(bridge.passes PROPERTIES LABELS bridge)
set_tests_properties(serial.fails PROPERTIES LABELS serial)
set_tests_properties(setup.skipped_whole PROPERTIES LABELS setup)
set_tests_properties(release.long_with_skip PROPERTIES LABELS "release;slow")
set_tests_properties(reliability.prefix reliability.soak_short reliability.fuzz_short PROPERTIES LABELS reliability)
'''

NAMES = ["bridge.passes", "serial.fails", "setup.skipped_whole", "release.long_with_skip", "reliability.prefix",
         "reliability.soak_short", "reliability.fuzz_short"]


def make_ctest_results(folder, options=None):
    """Runs the tiny project's tests with CTest; returns (JUnit file, label listing)."""
    source, build = os.path.join(folder, "project"), os.path.join(folder, "build")
    os.makedirs(source, exist_ok=True)
    long_suite = os.path.join(source, "long_suite.py")
    with open(long_suite, "w", encoding="utf-8") as handle:
        handle.write(LONG_SUITE)
    with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as handle:
        handle.write(PROJECT.format(python=sys.executable, long_suite=long_suite))
    subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
    junit, listing = os.path.join(folder, "junit.xml"), os.path.join(folder, "tests.json")
    with open(listing, "w", encoding="utf-8") as handle:
        subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, stdout=handle, check=True)
    options = test_report.CTEST_OPTIONS if options is None else options
    done = subprocess.run(["ctest", *options, "--output-junit", junit], cwd=build, capture_output=True, text=True,
                          check=False)
    if not os.path.isfile(junit):
        raise AssertionError("ctest wrote no JUnit file:\n" + done.stdout + done.stderr)
    return junit, listing


def make_report(out, output, junit, listing, *extra, results=None, system_runs=None, figures=None):
    """Runs the generator; returns (exit code, stderr)."""
    done = subprocess.run(
        [sys.executable, "-B", REPORT, "--out", out, "--output", output, "--date", "2031-01-03 10:00 UTC",
         "--junit", junit, "--tests-json", listing, "--figures", figures or os.path.join(FIXTURE, "figures"),
         "--scenarios", results or os.path.join(FIXTURE, "results.tsv"),
         "--system-runs", system_runs or os.path.join(out, "no-system-runs"),
         "--hardware-record", os.path.join(FIXTURE, "hardware-record.tsv"), *extra],
        capture_output=True, text=True, check=False)
    return done.returncode, done.stderr


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sample", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="release-report-ctest-") as folder:
        junit, listing = make_ctest_results(folder)
        code, errors = make_report(args.out, args.sample, junit, listing)
    sys.stderr.write(errors)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
