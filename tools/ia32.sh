#!/usr/bin/env bash
# 32-bit x86 Linux programs on this machine. The native tests are such programs,
# and so is wine's 32-bit side, which runs every 32-bit Windows program. Most
# machines run them natively; a kernel without IA-32 emulation runs none, and
# there they run only under qemu-i386, registered with binfmt_misc. The qemu of
# Debian 12 (7.2) runs the native tests but not wine, which needs the fixed
# address mappings that qemu 9 and later give it; Debian's backports carry one.
#
# This script is the one place that decides whether wine's 32-bit side can run
# here; every test that needs it runs through "ia32.sh wine".
#
#   ia32.sh ensure        (root) makes 32-bit programs runnable: natively, or else
#                         through qemu-i386 from Debian's backports, installed and
#                         registered here; says so when wine's 32-bit side still
#                         cannot run afterwards
#   ia32.sh emulated      exit status 0 when 32-bit programs run only under qemu
#   ia32.sh wine32        exit status 0 when wine's 32-bit side can run here;
#                         otherwise prints why and exits with 1
#   ia32.sh run CMD...    runs a native 32-bit test program, with the settings that
#                         sanitizers need under qemu
#   ia32.sh wine CMD...   runs CMD, which needs wine's 32-bit side; where it cannot
#                         run it says why and fails (exit status 1): a test that
#                         cannot run never passes for one that ran
# HARLUNE_BINFMT_DIR names another binfmt_misc folder (for this script's own tests).
set -euo pipefail
binfmt=${HARLUNE_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
entry=$binfmt/qemu-i386
qemu=/usr/bin/qemu-i386
# The ELF header of an i386 executable or shared object, and the bytes compared.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# The first qemu release that runs wine's 32-bit side.
wine_qemu_major=9

emulated() { [ -e "$entry" ]; }

# The major version of a qemu-i386 program, 0 when it has none.
qemu_major() {
  "$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p' | head -n 1 | grep . || echo 0
}

registered_interpreter() { sed -n 's/^interpreter //p' "$entry"; }

# Prints why wine's 32-bit side cannot run here, and fails; prints nothing where it can.
wine32_problem() {
  emulated || return 0
  local interpreter major
  interpreter=$(registered_interpreter)
  major=$(qemu_major "$interpreter")
  [ "$major" -ge "$wine_qemu_major" ] && return 0
  if [ "$major" = 0 ]; then
    echo "wine's 32-bit side cannot run here: this machine runs 32-bit x86 programs only through $interpreter, which is not a qemu-i386 that names its version; qemu $wine_qemu_major or later is needed (tools/ia32.sh ensure installs it from Debian's backports)"
  else
    echo "wine's 32-bit side cannot run here: this machine runs 32-bit x86 programs only under qemu-i386 $major ($interpreter), and wine needs qemu $wine_qemu_major or later (tools/ia32.sh ensure installs it from Debian's backports; a pin, a hold or a mirror without backports keeps the older one)"
  fi
  return 1
}

wine32() { wine32_problem >/dev/null; }

install_qemu() {
  [ -x "$qemu" ] && [ "$(qemu_major "$qemu")" -ge "$wine_qemu_major" ] && return 0
  local suite
  suite=$("$(dirname "$0")/backports.sh")
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -t "$suite" qemu-user >/dev/null
}

ensure() {
  if emulated && [ "$(registered_interpreter)" = "$qemu" ] && wine32; then return 0; fi
  local probe
  probe=$(mktemp)
  trap 'rm -f "$probe"' RETURN
  printf 'int main(void) { return 0; }\n' | gcc -m32 -x c - -o "$probe"
  if ! emulated && "$probe" 2>/dev/null; then return 0; fi
  echo "This machine cannot run 32-bit x86 programs natively; registering qemu-i386 for them."
  install_qemu
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
  if emulated; then echo -1 >"$entry"; fi
  printf ':qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" >"$binfmt/register"
  if ! "$probe"; then
    echo "32-bit x86 programs still do not run on this machine" >&2
    return 1
  fi
  local problem
  if problem=$(wine32_problem); then
    echo "Note: 32-bit programs, wine's 32-bit side among them, run here under $("$qemu" --version | head -n 1)."
  else
    echo "Warning: $problem. Every suite that needs wine's 32-bit side will fail." >&2
  fi
}

case ${1:-} in
  ensure) ensure ;;
  emulated) emulated ;;
  wine32) wine32_problem ;;
  run)
    shift
    if emulated; then
      # The address space of a 32-bit kernel, which AddressSanitizer's shadow
      # layout expects; LeakSanitizer needs ptrace, which qemu does not offer.
      export QEMU_RESERVED_VA=0xbfff0000
      export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    fi
    exec "$@"
    ;;
  wine)
    shift
    if ! problem=$(wine32_problem); then
      echo "Cannot run: $problem." >&2
      exit 1
    fi
    exec "$@"
    ;;
  *) echo "usage: $0 ensure | emulated | wine32 | run CMD... | wine CMD..." >&2; exit 2 ;;
esac
