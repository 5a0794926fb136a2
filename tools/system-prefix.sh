#!/usr/bin/env bash
# Creates or removes the 64-bit wine prefix of the system tests: a machine that
# looks like Windows 11 on ARM64 to the setup program and the installer script.
#   system-prefix.sh create DIR   fresh prefix (any old one is removed)
#   system-prefix.sh remove DIR   stops its wineserver and deletes it
#
# The prefix holds a Windows x64 PowerShell 7, its assemblies compiled ahead of
# time as a released PowerShell has them (tools/precompile-pwsh.sh), as
# C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe (syswow64 links to the
# same folder, as 32-bit callers are redirected there), the .NET runtime it needs
# under C:\Program Files\dotnet, the console launcher C:\windows\nw.exe, Windows
# version 10 (NT 10.0), and the machine environment PROCESSOR_ARCHITECTURE=ARM64,
# DOTNET_EnableWriteXorExecute=0, NO_COLOR=1. Its wineserver is persistent and must be kept running: wine writes
# PROCESSOR_ARCHITECTURE back to AMD64 whenever a new wineserver starts.
# Programs run in it with the 64-bit loader, /usr/lib/wine/wine64, which starts
# 32-bit programs through the 32-bit one (Debian's `wine` picks the 32-bit loader).
#
# Cached under /opt/harlune-tools and reused: the .NET runtime packs and the
# precompiled PowerShell layout (made by tools/deps.d/system.sh when missing) and a freshly booted 64-bit prefix per wine
# version, which the prefix starts as a copy of. A boot without the 32-bit side
# (on a machine whose wine cannot run 32-bit programs) is used but not cached.
# Quiet on success apart from the time it took; on failure it names the step and
# shows the end of the step log (DIR/system-prefix.log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 create|remove DIR" >&2; exit 2; }
[ $# -eq 2 ] && [ -n "$2" ] || usage
action=$1
dir=$(realpath -m "$2")

tools=/opt/harlune-tools
pwsh_win=$tools/pwsh-win-precompiled/7.6.9
packs=$tools/nuget
runtime=10.0.14
netcore=$packs/microsoft.netcore.app.runtime.win-x64/$runtime/runtimes/win-x64
desktop=$packs/microsoft.windowsdesktop.app.runtime.win-x64/$runtime/runtimes/win-x64
bases=$tools/wine-base
wine=/usr/lib/wine/wine64
marker=$dir/.harlune-system-prefix
log=$dir/system-prefix.log
environment_key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Environment'

# The prefix's drivers start here, with these overrides, and stay up with its wineserver.
source "$here/wine-overrides.sh"
export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="$HARLUNE_WINE_OVERRIDES"
started=$(date +%s%N)

elapsed() {
  local ms=$(( ($(date +%s%N) - started) / 1000000 ))
  printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100))
}

# Fails the run; a failed create stops the wineserver it started and keeps the
# folder with its log.
fail() {
  echo "system-prefix.sh $action $dir: $*" >&2
  if [ -s "$log" ]; then
    echo "--- last lines of $log:" >&2
    tail -n 25 "$log" >&2
  fi
  if [ "$action" = create ] && [ -e "$marker" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  exit 1
}

# step DESCRIPTION COMMAND...: runs the command with its output in the log. The
# functions run this way check each of their commands themselves (set -e does not
# reach into them here).
step() {
  local what=$1
  shift
  echo "== $(elapsed) $what" >>"$log"
  "$@" </dev/null >>"$log" 2>&1 || fail "$what failed (exit $?)"
}

# Stops the prefix's wineserver with every wine process in it, and deletes it.
# Deletes only a folder this script made (or an empty one).
discard() {
  [ -e "$dir" ] || return 0
  if [ ! -e "$marker" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    echo "system-prefix.sh: $dir is not a system prefix made by this script; not touching it" >&2
    exit 1
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$dir" || { echo "system-prefix.sh: cannot delete $dir" >&2; exit 1; }
}

check_tools() {
  local tool
  for tool in wineserver x86_64-w64-mingw32-gcc; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/deps.sh test installs it)"
  done
  [ -x "$wine" ] || fail "64-bit wine is missing (apt package wine64; tools/deps.sh test installs it)"
  [ -x /usr/lib/wine/wine ] || fail "32-bit wine is missing (apt package wine32:i386; tools/deps.sh test installs it)"
  [ -f "$tools/pwsh/.store/powershell/7.6.9/powershell/7.6.9/tools/net10.0/any/win/pwsh.exe" ] ||
    fail "no Windows PowerShell 7.6.9 layout in $tools/pwsh (tools/deps.sh test installs it)"
  if [ ! -f "$netcore/native/hostfxr.dll" ] || [ ! -d "$desktop/lib/net10.0" ] || [ ! -f "$pwsh_win/pwsh.exe" ]; then
    # shellcheck source=deps.d/system.sh
    source "$here/deps.d/system.sh" post
    [ -f "$netcore/native/hostfxr.dll" ] && [ -d "$desktop/lib/net10.0" ] ||
      fail "the .NET $runtime win-x64 runtime packs are not in $packs after restoring them"
    [ -f "$pwsh_win/pwsh.exe" ] || fail "no precompiled Windows PowerShell layout at $pwsh_win after making it"
  fi
}

has_32_bit_side() { [ -f "$1/drive_c/windows/syswow64/kernel32.dll" ]; }

# Boots a new 64-bit prefix in FOLDER and waits until every wine process of it
# has ended. Leaves out the record of the wineserver's folder.
boot_prefix() {
  WINEPREFIX=$1 "$wine" wineboot -i || return
  WINEPREFIX=$1 wineserver -w || return
  rm -f "$1/wineserver"
  [ -f "$1/drive_c/windows/system32/ntdll.dll" ] || { echo "wineboot made no prefix in $1"; return 1; }
}

# Starts the prefix as a copy of the cached base for this wine version, booting
# and caching the base first when there is none.
lay_base() {
  local version base fresh
  version=$("$wine" --version) || return
  base=$bases/win64-${version//[^A-Za-z0-9.-]/_}
  if [ ! -d "$base" ]; then
    mkdir -p "$bases" || return
    fresh=$(mktemp -d "$bases/.boot-XXXXXX") || return
    boot_prefix "$fresh" || { rm -rf "$fresh"; return 1; }
    if has_32_bit_side "$fresh"; then
      # A run that finished its boot first has already cached its base.
      mv -T "$fresh" "$base" 2>/dev/null || rm -rf "$fresh"
    else
      echo "the boot has no 32-bit side; not cached"
      cp -a "$fresh/." "$dir/" || return
      rm -rf "$fresh"
      return
    fi
  fi
  cp -a "$base/." "$dir/"
}

# The framework-dependent PowerShell finds its runtime under C:\Program Files\dotnet.
install_dotnet() {
  local dotnet=$dir/drive_c/Program\ Files/dotnet
  mkdir -p "$dotnet/host/fxr/$runtime" \
           "$dotnet/shared/Microsoft.NETCore.App/$runtime" \
           "$dotnet/shared/Microsoft.WindowsDesktop.App/$runtime" &&
    cp "$netcore/native/hostfxr.dll" "$dotnet/host/fxr/$runtime/" &&
    cp -r "$netcore/lib/net10.0/." "$netcore/native/." "$dotnet/shared/Microsoft.NETCore.App/$runtime/" &&
    rm "$dotnet/shared/Microsoft.NETCore.App/$runtime/hostfxr.dll" &&
    cp -r "$desktop/lib/net10.0/." "$desktop/native/." "$dotnet/shared/Microsoft.WindowsDesktop.App/$runtime/"
}

# PowerShell 7 in Windows PowerShell's place; the renamed apphost still loads pwsh.dll.
install_powershell() {
  local windows=$dir/drive_c/windows
  local folder=$windows/system32/WindowsPowerShell/v1.0
  rm -rf "$folder" "$windows/syswow64/WindowsPowerShell/v1.0" &&
    mkdir -p "$folder" "$windows/syswow64/WindowsPowerShell" &&
    cp -r "$pwsh_win/." "$folder/" &&
    mv "$folder/pwsh.exe" "$folder/powershell.exe" &&
    ln -s ../../system32/WindowsPowerShell/v1.0 "$windows/syswow64/WindowsPowerShell/v1.0"
}

set_machine_environment() {
  local file=$dir/drive_c/windows/temp/harlune-environment.reg
  printf 'REGEDIT4\r\n\r\n[%s]\r\n"PROCESSOR_ARCHITECTURE"="ARM64"\r\n"DOTNET_EnableWriteXorExecute"="0"\r\n"NO_COLOR"="1"\r\n' \
    "$environment_key" >"$file" &&
    "$wine" reg import 'C:\windows\temp\harlune-environment.reg' &&
    rm "$file"
}

# Reads back the machine environment; fails unless every value is as set.
check_machine_environment() {
  local values
  values=$("$wine" reg query "$environment_key" | tr -d '\r') || return
  grep -Eq 'PROCESSOR_ARCHITECTURE +REG_SZ +ARM64$' <<<"$values" &&
    grep -Eq 'DOTNET_EnableWriteXorExecute +REG_SZ +0$' <<<"$values" &&
    grep -Eq 'NO_COLOR +REG_SZ +1$' <<<"$values"
}

case $action in
  create)
    check_tools
    discard
    mkdir -p "$dir"
    : >"$marker"
    : >"$log"
    step "laying down the booted 64-bit prefix" lay_base
    [ -d "$dir/dosdevices" ] || fail "the prefix has no dosdevices folder"
    # Every start of a wineserver boots the prefix again, which writes the machine
    # environment; the persistent server started here is the last one to do so.
    step "starting a persistent wineserver" wineserver -p
    step "booting the prefix under it" "$wine" wineboot
    step "installing the .NET $runtime runtime" install_dotnet
    step "installing PowerShell 7.6.9 as powershell.exe" install_powershell
    step "building the console launcher nw.exe" x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -s \
      -Wl,--no-insert-timestamp -o "$dir/drive_c/windows/nw.exe" "$here/wine-launcher/nw.c"
    # Wine 8.0 reports Windows 7 by default and knows no Windows 11; Windows 10
    # gives the NT 10.0 version line that Windows 11 has too.
    step "setting the Windows version to Windows 10" "$wine" winecfg /v win10
    step "setting the machine environment" set_machine_environment
    step "reading back the machine environment" check_machine_environment
    if ! has_32_bit_side "$dir"; then
      echo "system-prefix.sh: warning: the prefix has no 32-bit side: wine could not run 32-bit programs on this machine" >&2
    fi
    echo "system prefix created in $(elapsed)"
    ;;
  remove)
    discard
    echo "system prefix removed in $(elapsed)"
    ;;
  *) usage ;;
esac
