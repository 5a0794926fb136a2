#!/usr/bin/env python3
"""Prints where the time of a ./test.sh run went, from the files that run leaves in
its output folder: each label's suites with their summed and longest time, the ten
longest suites, and CTest's own wall-clock time. With suites running side by side the
labels' sums add up to more than the wall-clock time.

    tools/suite-times.py [OUT_DIR]        (default: ./out, or $HARLUNE_OUT)
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "build"))
import test_report  # noqa: E402


def main(argv):
    out = argv[1] if len(argv) > 1 else os.environ.get("HARLUNE_OUT", os.path.join(HERE, "..", "out"))
    host = os.path.join(out, "host")
    labels = test_report.read_labels(os.path.join(host, "ctest-tests.json"))
    suites, problem = test_report.read_junit(os.path.join(host, "ctest-junit.xml"), labels)
    if problem:
        print(problem, file=sys.stderr)
        return 1
    by_label = {}
    for suite in suites:
        for label in suite.labels or ["(none)"]:
            by_label.setdefault(label, []).append(suite)
    print(f"{'label':<14}{'suites':>7}{'summed s':>10}{'longest':>10}  longest suite")
    for label, members in sorted(by_label.items(), key=lambda item: -sum(s.seconds for s in item[1])):
        longest = max(members, key=lambda s: s.seconds)
        print(f"{label:<14}{len(members):>7}{sum(s.seconds for s in members):>10.0f}"
              f"{longest.seconds:>10.0f}  {longest.name}")
    print(f"{'all suites':<14}{len(suites):>7}{sum(s.seconds for s in suites):>10.0f}")
    print("\nlongest suites:")
    for suite in sorted(suites, key=lambda s: -s.seconds)[:10]:
        print(f"  {suite.seconds:>7.1f} s  {suite.name} ({suite.result})")
    try:
        with open(os.path.join(host, "ctest-output.txt"), encoding="utf-8", errors="replace") as handle:
            found = re.findall(r"Total Test time \(real\) =\s*([0-9.]+) sec", handle.read())
    except OSError:
        found = []
    print(f"\nCTest wall-clock: {found[-1]} s" if found else "\nCTest wall-clock: not in ctest-output.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
