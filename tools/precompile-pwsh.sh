#!/usr/bin/env bash
# Copies a framework-dependent Windows PowerShell layout and compiles its own
# assemblies ahead of time (ReadyToRun) for x64 Windows, as released PowerShell
# builds ship them. The NuGet tool package carries IL only, so every start of it
# compiles its start-up code again; in the system test's wine prefix that is
# about half of each PowerShell start's CPU time.
#   precompile-pwsh.sh SOURCE TARGET PACKAGES RUNTIME
# SOURCE   the layout (the tool package's tools/net10.0/any/win folder)
# TARGET   where the compiled layout goes; written in full beside it first and
#          moved into place at the end, so that TARGET is whole or absent
# PACKAGES the NuGet folder holding the .NET RUNTIME packs for win-x64 and the
#          crossgen2 compiler for linux-x64
# Assemblies the compiler cannot take (native DLLs, reference assemblies) stay
# as they are; the start-up assemblies must compile, or the script fails.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 SOURCE TARGET PACKAGES RUNTIME" >&2; exit 2; }
source=$1 target=$2 packages=$3 runtime=$4
crossgen=$packages/microsoft.netcore.app.crossgen2.linux-x64/$runtime/tools/crossgen2
netcore=$packages/microsoft.netcore.app.runtime.win-x64/$runtime/runtimes/win-x64/lib/net10.0
desktop=$packages/microsoft.windowsdesktop.app.runtime.win-x64/$runtime/runtimes/win-x64/lib/net10.0
required=(pwsh.dll System.Management.Automation.dll Microsoft.PowerShell.ConsoleHost.dll
          Microsoft.PowerShell.Commands.Management.dll Microsoft.PowerShell.Commands.Utility.dll
          Microsoft.PowerShell.Security.dll)

for need in "$source/pwsh.exe" "$netcore/System.Runtime.dll" "$desktop/System.Windows.Forms.dll"; do
  [ -e "$need" ] || { echo "precompile-pwsh.sh: $need is missing" >&2; exit 1; }
done
[ -f "$crossgen" ] || { echo "precompile-pwsh.sh: no crossgen2 at $crossgen" >&2; exit 1; }
chmod +x "$crossgen"

mkdir -p "$(dirname "$target")"
work=$(mktemp -d "$target.partial-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a "$source/." "$work/"

# The assemblies PowerShell loads from its own folder and its Windows runtimes;
# the modules it ships (PSReadLine, PSResourceGet) are left as IL.
mapfile -t candidates < <(cd "$work" && find . -maxdepth 1 -name '*.dll' -printf '%P\n';
                          cd "$work" && find runtimes -path '*/win*' -name '*.dll' 2>/dev/null)
compile() {
  local assembly=$1
  "$crossgen" --targetos windows --targetarch x64 -O \
    -r "$netcore/*.dll" -r "$desktop/*.dll" -r "$source/*.dll" \
    -o "$work/$assembly.r2r" "$work/$assembly" >"$work/$assembly.log" 2>&1 &&
    mv "$work/$assembly.r2r" "$work/$assembly" && rm -f "$work/$assembly.log" && echo "$assembly"
}
export -f compile
export crossgen netcore desktop source work
compiled=$(printf '%s\n' "${candidates[@]}" | xargs -P "$(nproc)" -I{} bash -c 'compile "$1" || true' _ {})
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
