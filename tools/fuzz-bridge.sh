#!/usr/bin/env bash
# Fuzzes the bridge's request frame for the given time and prints executions and
# coverage:  tools/fuzz-bridge.sh SECONDS
# Builds the fuzz target into $HARLUNE_OUT/host (default ./out/host). The corpus
# grows across runs in $HARLUNE_OUT/fuzz/corpus, started from
# tests/reliability/corpus; findings land in $HARLUNE_OUT/fuzz/findings and end
# the run with exit status 1. One fuzzing process; replay a finding with
#   $HARLUNE_OUT/host/tests/reliability/fuzz_request_frame <finding file>
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out="${HARLUNE_OUT:-$source_dir/out}"
seconds="${1:?usage: tools/fuzz-bridge.sh SECONDS}"

cmake -S "$source_dir" -B "$out/host" -DCMAKE_BUILD_TYPE=Debug -DHARLUNE_PE_DIR="$out/pe" >/dev/null
cmake --build "$out/host" --target fuzz_request_frame >/dev/null
exec "$source_dir/tests/reliability/run_fuzz.sh" "$out/host/tests/reliability/fuzz_request_frame" \
  "$source_dir/tests/reliability/corpus" "$out/fuzz" "$seconds"
