#!/usr/bin/env bash
# Installs what the build (deps.sh build) or the tests (deps.sh test) need, when it
# is missing. Quiet and quick when everything is present.
#
# Each file in tools/deps.d/ is sourced twice with the phase as $1:
#   apt   name Debian packages with need_apt (the test phase only);
#   post  install what does not come from Debian (after the packages are in).
set -euo pipefail
mode=${1:?usage: deps.sh build|test}
here=$(cd "$(dirname "$0")" && pwd)
missing=()
need_i386=0

# PowerShell 7, Pester and the system test's .NET runtime packs come through the .NET
# SDK, which no step here installs: without it, stop before installing anything.
if [ "$mode" = test ]; then
  dotnet_major=$(dotnet --version 2>/dev/null | cut -d. -f1 || true)
  if ! [[ "$dotnet_major" =~ ^[0-9]+$ ]] || [ "$dotnet_major" -lt 10 ]; then
    echo "The tests need the .NET SDK 10 or newer (the dotnet command), which installs PowerShell 7," >&2
    echo "Pester and the system test's runtime packs; found: ${dotnet_major:-no dotnet on PATH}." >&2
    echo "Install the .NET SDK, then run ./test.sh again. Nothing was installed." >&2
    exit 1
  fi
fi

need_apt() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
}

need_apt cmake make python3 python3-pefile g++-mingw-w64-i686 binutils-mingw-w64-i686 osslsigncode
if [ "$mode" = test ]; then
  need_i386=1
  need_apt g++ gcc-multilib g++-multilib googletest wine wine32:i386 socat xvfb
  for extra in "$here"/deps.d/*.sh; do
    [ -e "$extra" ] || continue
    # shellcheck source=/dev/null
    source "$extra" apt
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$need_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "$mode" = test ]; then
  for extra in "$here"/deps.d/*.sh; do
    [ -e "$extra" ] || continue
    # shellcheck source=/dev/null
    source "$extra" post
  done
fi
