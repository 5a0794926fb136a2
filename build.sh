#!/usr/bin/env bash
# Builds the release into the output folder (default: ./out).
#   ./build.sh [--out DIR] [--reuse-bridge] [--release-only] [--final]
#     --out DIR        build into DIR instead of ./out
#     --reuse-bridge   keep the HARLUNE.dll already built (and tested) in the output folder
#     --release-only   build the release files alone, not the Windows-side test programs
#     --final          a build for publication: refuse while build/settings.conf holds placeholders
#                      or a row of docs/hardware-record.tsv has no result
# The release lands in DIR/release: the setup program under its release name and
# SHA256SUMS beside it. Placeholders left in build/settings.conf are named in a
# warning (build/placeholders.py). Signing follows build/settings.conf and the
# environment (build/signing.py: HARLUNE_SIGN_CERT, HARLUNE_SIGN_PASSWORD,
# HARLUNE_SIGN_TIME or SOURCE_DATE_EPOCH, HARLUNE_SIGN_TIMESTAMP_URL).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
# Debian's python3 comes first: the build and the tests run it, and tools/deps.sh
# installs it with the packages the tests import. A python3 that a version manager
# puts first on PATH (pyenv's shims) is a shell script that costs most of a second
# of CPU at every one of the run's many interpreter starts.
export PATH="$source_dir/tools/debian-python:$PATH"
out="$source_dir/out"
reuse_bridge=0
final=()
targets=()
test_programs=ON
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --reuse-bridge) reuse_bridge=1; shift ;;
    --release-only) targets=(--target release); test_programs=OFF; shift ;;
    --final) final=(--final); shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ "$reuse_bridge" = 1 ]; then
  # The bridge target itself is left alone, so that the tested library stays as it is.
  targets=(--target release)
fi

"$source_dir/tools/deps.sh" build
python3 "$source_dir/build/placeholders.py" "${final[@]}"
python3 "$source_dir/build/signing.py" describe

cmake -S "$source_dir" -B "$out/pe" -DCMAKE_TOOLCHAIN_FILE="$source_dir/build/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DHARLUNE_REUSE_BRIDGE="$reuse_bridge" -DHARLUNE_TEST_PROGRAMS="$test_programs" \
  -DHARLUNE_RELEASE_DIR="$out/release" >/dev/null
cmake --build "$out/pe" --parallel "$(nproc)" "${targets[@]}"
echo "Built into $out"
if [ -f "$out/release/SHA256SUMS" ]; then
  echo "Release: $out/release"
fi
