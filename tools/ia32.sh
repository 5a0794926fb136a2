#!/usr/bin/env bash
# 32-bit x86 Linux programs on this machine. The native tests are such programs,
# and so is wine's 32-bit side, which runs every 32-bit Windows program. Most
# machines run them natively; a kernel without IA-32 emulation runs none, and
# there they run only under qemu-i386, registered with binfmt_misc. Under qemu the
# native tests run (slower), but wine's 32-bit side cannot start.
#
#   ia32.sh ensure        (root) makes 32-bit programs runnable: natively, or else
#                         through qemu-i386 (installed and registered here)
#   ia32.sh emulated      exit status 0 when 32-bit programs run only under qemu
#   ia32.sh run CMD...    runs a native 32-bit test program, with the settings that
#                         sanitizers need under qemu
#   ia32.sh wine CMD...   runs CMD, which needs wine's 32-bit side; when 32-bit
#                         programs are only emulated it says so and exits with 77,
#                         the code that CTest counts as skipped
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
qemu=/usr/bin/qemu-i386-static
# The ELF header of an i386 executable or shared object, and the bytes compared.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

emulated() { [ -e "$entry" ]; }

ensure() {
  emulated && return 0
  local probe
  probe=$(mktemp)
  trap 'rm -f "$probe"' RETURN
  printf 'int main(void) { return 0; }\n' | gcc -m32 -x c - -o "$probe"
  "$probe" 2>/dev/null && return 0
  echo "This machine cannot run 32-bit x86 programs natively; registering qemu-i386 for them."
  if [ ! -x "$qemu" ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >/dev/null
  fi
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
  printf ':qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" >"$binfmt/register"
  if ! "$probe"; then
    echo "32-bit x86 programs still do not run on this machine" >&2
    return 1
  fi
  echo "Note: tests that need wine's 32-bit side are skipped on this machine."
}

case ${1:-} in
  ensure) ensure ;;
  emulated) emulated ;;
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
    if emulated; then
      echo "Skipped: this machine runs 32-bit x86 programs only under qemu-i386, where wine's 32-bit side cannot start."
      exit 77
    fi
    exec "$@"
    ;;
  *) echo "usage: $0 ensure | emulated | run CMD... | wine CMD..." >&2; exit 2 ;;
esac
