#!/usr/bin/env bash
# Creates or removes the private wine prefix of one test run.
#   wine-prefix.sh create DIR   fresh 32-bit prefix (any old one is removed); 32-bit
#                               also where the 64-bit wine is installed, so that no
#                               Sysnative folder or 64-bit system folder is in it
#   wine-prefix.sh remove DIR   stops its wineserver and deletes it
set -euo pipefail
action=$1 dir=$2
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  create)
    if [ -d "$dir" ]; then wineserver -k 2>/dev/null || true; rm -rf "$dir"; fi
    mkdir -p "$dir"
    WINEARCH=win32 wineboot -i >/dev/null 2>&1
    wineserver -w
    test -d "$dir/drive_c/windows"
    ;;
  remove)
    if [ -d "$dir" ]; then wineserver -k 2>/dev/null || true; rm -rf "$dir"; fi
    ;;
  *) echo "usage: $0 create|remove DIR" >&2; exit 2 ;;
esac
