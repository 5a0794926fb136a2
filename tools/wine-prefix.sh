#!/usr/bin/env bash
# Creates or removes the private wine prefix of one test run.
#   wine-prefix.sh create DIR   fresh 32-bit prefix (any old one is removed); 32-bit
#                               also where the 64-bit wine is installed, so that no
#                               Sysnative folder or 64-bit system folder is in it;
#                               leaves its wineserver running, persistent
#   wine-prefix.sh restart DIR  stops its wineserver, with every program in it, and
#                               starts the persistent one again
#   wine-prefix.sh remove DIR   stops its wineserver and deletes it
# A wineserver that stays up keeps the prefix's own services running, so a program
# starts in a few seconds instead of booting the prefix again under emulation at
# every start. Tests that need a wineserver of their own (a preloaded shim, an X
# display) stop it, and put the persistent one back with "restart" afterwards.
# A new prefix starts as a copy of a freshly booted one, booted once per wine
# version and kept under /opt/harlune-tools/wine-base.
set -euo pipefail
action=$1 dir=$2
bases=/opt/harlune-tools/wine-base
source "$(dirname "$0")/wine-overrides.sh"
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="$HARLUNE_WINE_OVERRIDES"

# Boots a new 32-bit prefix in FOLDER and waits until every wine process of it
# has ended. A server started before the prefix exists would make it a 64-bit
# one, so nothing runs in it before the boot.
boot_prefix() {
  WINEPREFIX=$1 WINEARCH=win32 wineboot -i >/dev/null 2>&1 || return
  WINEPREFIX=$1 wineserver -w || return
  rm -f "$1/wineserver"
  test -d "$1/drive_c/windows"
}

case $action in
  create)
    if [ -d "$dir" ]; then wineserver -k 2>/dev/null || true; rm -rf "$dir"; fi
    mkdir -p "$dir" "$bases"
    version=$(wine --version)
    base=$bases/win32-${version//[^A-Za-z0-9.-]/_}
    if [ ! -d "$base" ]; then
      fresh=$(mktemp -d "$bases/.boot32-XXXXXX")
      boot_prefix "$fresh" || { rm -rf "$fresh"; echo "wine-prefix.sh: wineboot made no prefix" >&2; exit 1; }
      # A run that finished its boot first has already cached its base.
      mv -T "$fresh" "$base" 2>/dev/null || rm -rf "$fresh"
    fi
    cp -a "$base/." "$dir/"
    test -d "$dir/drive_c/windows"
    "$0" restart "$dir"
    ;;
  restart)
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1
    # The prefix's services start with the first program; start them now.
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  remove)
    if [ -d "$dir" ]; then wineserver -k 2>/dev/null || true; rm -rf "$dir"; fi
    ;;
  *) echo "usage: $0 create|restart|remove DIR" >&2; exit 2 ;;
esac
