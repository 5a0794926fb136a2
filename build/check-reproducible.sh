#!/usr/bin/env bash
# Checks that the release build is reproducible: builds the release twice from
# scratch, from two copies of the source tree in differently named folders, and
# compares the release files, the bridge library and the stamped payload byte for
# byte with cmp. Prints each file's size and SHA-256 and the build times.
#   build/check-reproducible.sh [WORK_DIR]    (default: a fresh temporary folder, removed afterwards)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  work=$(mkdir -p "$1" && cd "$1" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/harlune-repro.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# Second source tree: a copy under another, longer path (build output and VCS data left out).
copy="$work/second-source-tree-with-a-longer-name"
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./out --exclude=./.git -cf - . | tar -C "$copy" -xf -

build() {
  local tree=$1 out=$2 started
  started=$(date +%s)
  "$tree/build.sh" --out "$out" --release-only >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
  echo "built $out in $(( $(date +%s) - started )) s"
}
build "$source_dir" "$work/a"
build "$copy" "$work/b-other-folder"

status=0
compared=0
while IFS= read -r relative; do
  first="$work/a/$relative" second="$work/b-other-folder/$relative"
  compared=$((compared + 1))
  if cmp -s "$first" "$second"; then
    printf 'same     %9d  %s  %s\n' "$(stat -c %s "$first")" "$(sha256sum "$first" | cut -c1-16)" "$relative"
  else
    printf 'DIFFERS  %s\n' "$relative"
    cmp "$first" "$second" | head -1 || true
    status=1
  fi
done < <(cd "$work/a" && find release pe/payload pe/HARLUNE.dll pe/setup.exe -type f | sort)

if [ "$compared" -eq 0 ]; then
  echo "nothing to compare: the release was not built" >&2
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "reproducible: $compared files identical"
else
  echo "NOT reproducible" >&2
fi
exit "$status"
