#!/usr/bin/env bash
# Copies a framework-dependent PowerShell layout and compiles its own assemblies
# ahead of time (ReadyToRun) for x64, as released PowerShell builds ship them.
# The NuGet tool package carries IL only, so every start of it compiles its
# start-up code again: about half the CPU time of a PowerShell start, natively
# and in the system test's wine prefix.
#   precompile-pwsh.sh OS CROSSGEN SOURCE TARGET REFERENCE_FOLDER...
# OS        windows or linux, the system the layout runs on
# CROSSGEN  the crossgen2 compiler (package Microsoft.NETCore.App.Crossgen2.linux-x64)
# SOURCE    the layout (the tool package's tools/net10.0/any/win or .../unix folder)
# TARGET    where the compiled layout goes; written in full beside it first and
#           moved into place at the end, so that TARGET is whole or absent
# REFERENCE_FOLDER  folders of the .NET assemblies the layout runs on
# Assemblies the compiler cannot take (native DLLs, reference assemblies) stay as
# they are; the start-up assemblies must compile, or the script fails.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 windows|linux CROSSGEN SOURCE TARGET REFERENCE_FOLDER..." >&2; exit 2; }
os=$1 crossgen=$2 source=$3 target=$4
shift 4
references=()
for folder in "$@"; do
  compgen -G "$folder/*.dll" >/dev/null || { echo "precompile-pwsh.sh: no assemblies in $folder" >&2; exit 1; }
  references+=(-r "$folder/*.dll")
done
references+=(-r "$source/*.dll")
required=(pwsh.dll System.Management.Automation.dll Microsoft.PowerShell.ConsoleHost.dll
          Microsoft.PowerShell.Commands.Management.dll Microsoft.PowerShell.Commands.Utility.dll
          Microsoft.PowerShell.Security.dll)
case $os in
  windows) platform_folders='runtimes/win' ;;
  linux) platform_folders='runtimes/unix runtimes/linux runtimes/linux-x64' ;;
  *) echo "precompile-pwsh.sh: unknown system $os" >&2; exit 2 ;;
esac
[ -f "$source/pwsh.dll" ] || { echo "precompile-pwsh.sh: no PowerShell layout at $source" >&2; exit 1; }
[ -f "$crossgen" ] || { echo "precompile-pwsh.sh: no crossgen2 at $crossgen" >&2; exit 1; }
chmod +x "$crossgen"

mkdir -p "$(dirname "$target")"
work=$(mktemp -d "$target.partial-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a "$source/." "$work/"

# The assemblies PowerShell loads from its own folder and its platform's
# runtimes; the modules it ships (PSReadLine, PSResourceGet) are left as IL.
mapfile -t candidates < <(cd "$work" && find . -maxdepth 1 -name '*.dll' -printf '%P\n' &&
                          for folder in $platform_folders; do
                            [ -d "$folder" ] && find "$folder" -name '*.dll'
                          done)
compile() {
  local assembly=$1
  "$crossgen" --targetos "$os" --targetarch x64 -O "${references[@]}" \
    -o "$work/$assembly.r2r" "$work/$assembly" >"$work/$assembly.log" 2>&1 &&
    mv "$work/$assembly.r2r" "$work/$assembly" && rm -f "$work/$assembly.log" && echo "$assembly"
}
compiled=$(for assembly in "${candidates[@]}"; do compile "$assembly" || true; done)
for assembly in "${required[@]}"; do
  if ! grep -qxF "$assembly" <<<"$compiled"; then
    echo "precompile-pwsh.sh: $assembly did not compile:" >&2
    cat "$work/$assembly.log" >&2 2>/dev/null || true
    exit 1
  fi
done
find "$work" \( -name '*.dll.log' -o -name '*.dll.r2r' \) -delete
echo "compiled $(grep -c . <<<"$compiled") of ${#candidates[@]} assemblies ahead of time"
# Another run that finished first has already put its whole copy in place.
mv -T "$work" "$target" 2>/dev/null || true
