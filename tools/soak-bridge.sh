#!/usr/bin/env bash
# Soaks the real bridge under wine against the simulated radio and prints the
# figures (operations, faults injected, statuses, handles before and after):
#   tools/soak-bridge.sh [STEPS [SEED]]       (default 5000 steps, seed 20261216)
# Builds what it needs into $HARLUNE_OUT (default ./out) and uses a wine prefix
# of its own there, removed afterwards. Exit status 1 when a check failed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out="${HARLUNE_OUT:-$source_dir/out}"
source "$source_dir/tools/wine-overrides.sh"
steps="${1:-5000}"
seed="${2:-20261216}"

if [ ! -f "$out/pe/tests/soak_driver.exe" ] || [ ! -f "$out/pe/HARLUNE.dll" ]; then
  "$source_dir/build.sh" --out "$out" >/dev/null
fi
cmake -S "$source_dir" -B "$out/host" -DCMAKE_BUILD_TYPE=Debug -DHARLUNE_PE_DIR="$out/pe" >/dev/null
cmake --build "$out/host" --target lineshim32 lineshim64 >/dev/null

prefix="$out/soak-prefix"
"$source_dir/tools/wine-prefix.sh" create "$prefix"
trap '"$source_dir/tools/wine-prefix.sh" remove "$prefix"' EXIT
figures="$out/soak-figures.json"
rm -f "$figures"
status=0
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="$HARLUNE_WINE_OVERRIDES" \
HARLUNE_PE_DIR="$out/pe" HARLUNE_LINESHIM_DIR="$out/host/lineshim" \
HARLUNE_RADIO_SIM="$source_dir/tools/radio-sim" \
HARLUNE_SOAK_STEPS="$steps" HARLUNE_SOAK_SEED="$seed" HARLUNE_SOAK_FIGURES="$figures" \
  /usr/bin/python3 -B "$source_dir/tests/reliability/soak_bridge.py" || status=$?
if [ -f "$figures" ]; then echo "Figures: $figures"; fi
exit "$status"
