#!/usr/bin/env bash
# Builds the release into the output folder (default: ./out).
#   ./build.sh [--out DIR] [--reuse-bridge]
#     --out DIR        build into DIR instead of ./out
#     --reuse-bridge   keep the HARLUNE.dll already built (and tested) in the output folder
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
out="$source_dir/out"
reuse_bridge=0
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --reuse-bridge) reuse_bridge=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

"$source_dir/tools/deps.sh" build

cmake -S "$source_dir" -B "$out/pe" -DCMAKE_TOOLCHAIN_FILE="$source_dir/build/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DHARLUNE_REUSE_BRIDGE="$reuse_bridge" >/dev/null
cmake --build "$out/pe" --parallel "$(nproc)"
echo "Built into $out"
