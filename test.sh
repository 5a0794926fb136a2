#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every suite through CTest.
# HARLUNE_OUT=DIR builds into DIR instead of ./out; arguments go on to ctest.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
out="${HARLUNE_OUT:-$source_dir/out}"

"$source_dir/tools/deps.sh" test
"$source_dir/build.sh" --out "$out"

cmake -S "$source_dir" -B "$out/host" -DCMAKE_BUILD_TYPE=Debug -DHARLUNE_PE_DIR="$out/pe" >/dev/null
cmake --build "$out/host" --parallel "$(nproc)"
cd "$out/host"
ctest --output-on-failure --timeout 1800 "$@"
