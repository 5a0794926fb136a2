#!/usr/bin/env bash
# Benchmark: the bridge's request operation against the same exchange made with
# plain Win32 serial calls, on one simulated radio under wine. Prints figures.
#   tools/bench-bridge.sh [REQUESTS]      (default 200; HARLUNE_OUT=DIR as for test.sh)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out="${HARLUNE_OUT:-$source_dir/out}"
source "$source_dir/tools/wine-overrides.sh"
requests=${1:-200}

"$source_dir/tools/deps.sh" test
"$source_dir/build.sh" --out "$out" >/dev/null
cmake -S "$source_dir" -B "$out/host" -DCMAKE_BUILD_TYPE=Debug -DHARLUNE_PE_DIR="$out/pe" >/dev/null
cmake --build "$out/host" --target lineshim32 lineshim64 >/dev/null

prefix=$(mktemp -d /tmp/harlune-bench-prefix.XXXXXX)
trap '"$source_dir/tools/wine-prefix.sh" remove "$prefix"' EXIT
"$source_dir/tools/wine-prefix.sh" create "$prefix"
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="$HARLUNE_WINE_OVERRIDES" \
  HARLUNE_PE_DIR="$out/pe" HARLUNE_LINESHIM_DIR="$out/host/lineshim" \
  /usr/bin/python3 -B "$source_dir/tests/serial/bench_bridge.py" "$requests"
