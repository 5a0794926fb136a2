#!/usr/bin/env bash
# Builds the release into the output folder (default: ./out).
#   ./build.sh [--out DIR] [--reuse-bridge] [--release-only]
#     --out DIR        build into DIR instead of ./out
#     --reuse-bridge   keep the HARLUNE.dll already built (and tested) in the output folder
#     --release-only   build the release files alone, not the Windows-side test programs
# The release lands in DIR/release: the setup program under its release name and
# SHA256SUMS beside it.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
out="$source_dir/out"
reuse_bridge=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --reuse-bridge) reuse_bridge=1; shift ;;
    --release-only) targets=(--target release); shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ "$reuse_bridge" = 1 ]; then
  # The bridge target itself is left alone, so that the tested library stays as it is.
  targets=(--target release)
fi

"$source_dir/tools/deps.sh" build

cmake -S "$source_dir" -B "$out/pe" -DCMAKE_TOOLCHAIN_FILE="$source_dir/build/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DHARLUNE_REUSE_BRIDGE="$reuse_bridge" -DHARLUNE_RELEASE_DIR="$out/release" >/dev/null
cmake --build "$out/pe" --parallel "$(nproc)" "${targets[@]}"
echo "Built into $out"
if [ -f "$out/release/SHA256SUMS" ]; then
  echo "Release: $out/release"
fi
