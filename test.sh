#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every suite through CTest,
# as many at once as the machine has cores, then writes the release's test report
# beside the setup program, also when a suite failed.
#   ./test.sh [--no-build] [CTEST ARGUMENTS...]
#     --no-build   run on what the output folder already holds: no installs, no build
# HARLUNE_OUT=DIR builds into DIR instead of ./out; HARLUNE_TEST_JOBS=N runs N suites
# at once (default: the number of cores); arguments go on to ctest (-L installer).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
# Debian's python3 comes first: the build and the tests run it, and tools/deps.sh
# installs it with the packages the tests import. A python3 that a version manager
# puts first on PATH (pyenv's shims) is a shell script that costs most of a second
# of CPU at every one of the run's many interpreter starts.
export PATH="$source_dir/tools/debian-python:$PATH"
out=$(mkdir -p "${HARLUNE_OUT:-$source_dir/out}" && cd "${HARLUNE_OUT:-$source_dir/out}" && pwd)
build=1
if [ "${1:-}" = --no-build ]; then
  build=0
  shift
fi

if [ "$build" = 1 ]; then
  "$source_dir/tools/deps.sh" test
  "$source_dir/build.sh" --out "$out"
  cmake -S "$source_dir" -B "$out/host" -DCMAKE_BUILD_TYPE=Debug -DHARLUNE_PE_DIR="$out/pe" >/dev/null
  cmake --build "$out/host" --parallel "$(nproc)"
elif [ ! -f "$out/host/CTestTestfile.cmake" ] || [ ! -d "$out/pe" ]; then
  echo "test.sh --no-build: nothing is built in $out yet; run ./test.sh once without --no-build." >&2
  exit 2
fi

# What the report reads is made afresh by this run: CTest's results, the figures
# that the short runs write, the system test's scenarios; the last report goes too.
report_name=$(sed -n 's/^TEST_REPORT_FILE_NAME=//p' "$source_dir/build/settings.conf")
junit="$out/host/ctest-junit.xml"
export HARLUNE_FIGURES_DIR="$out/host/figures"
rm -rf "$HARLUNE_FIGURES_DIR" "$out/host/system/scenarios.tsv" "$out/host/system/driver.log" "$junit" \
  "$out/release/$report_name"
mkdir -p "$HARLUNE_FIGURES_DIR"
ctest_log="$out/host/ctest-output.txt"
# The report needs each suite's whole output (CTest keeps 1 KB of a passing one
# by default) and the suites' labels, which name their subsystems.
mapfile -t output_options < <(/usr/bin/python3 -B "$source_dir/build/test_report.py" --ctest-options)

cd "$out/host"
ctest --show-only=json-v1 >"$out/host/ctest-tests.json"
status=0
# Suites that share a wine prefix, a COM port or a folder declare it (RESOURCE_LOCK,
# fixtures), so that any two others may run side by side; a -j given here wins.
ctest --output-on-failure --timeout 1800 -j "${HARLUNE_TEST_JOBS:-$(nproc)}" "${output_options[@]}" \
  --output-junit "$junit" "$@" 2>&1 | tee "$ctest_log" || status=$?

selection="every suite"
if [ $# -gt 0 ]; then selection="the suites selected by: ctest $*"; fi
report_status=0
/usr/bin/python3 -B "$source_dir/build/test_report.py" --out "$out" --selection "$selection" || report_status=$?

# CTest's summary stays the last thing printed.
sed -n '/^[0-9]*% tests passed/,$p' "$ctest_log"
if [ "$status" -ne 0 ]; then exit "$status"; fi
exit "$report_status"
