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
set -euo pipefail
action=$1 dir=$2
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  create)
    if [ -d "$dir" ]; then wineserver -k 2>/dev/null || true; rm -rf "$dir"; fi
    mkdir -p "$dir"
    # A server started before the prefix exists would make it a 64-bit one: boot
    # first, then start the persistent server for the run.
    WINEARCH=win32 wineboot -i >/dev/null 2>&1
    wineserver -w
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
