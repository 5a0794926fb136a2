#!/usr/bin/env bash
# Runs a command with a private X server (Xvfb) of its own as its DISPLAY, and stops
# the server when the command ends; the command's exit code passes through.
#   tools/with-xvfb.sh COMMAND [ARGS...]
# Xvfb picks a free display number itself (-displayfd) and writes it once it is ready
# for clients, so suites running side by side never race for one number, and no one
# polls for the server: the read below waits on the server's own answer.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
screen=${HARLUNE_XVFB_SCREEN:-1024x768x24}
work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
number=
read -r number <"$work/display" || true
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
