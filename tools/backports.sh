#!/usr/bin/env bash
# Debian's backports as a package source, for what needs a newer version than the
# release carries: qemu-user for wine's 32-bit side under emulation, and the newer
# osslsigncode that the signing tests run beside the release's own. Backports keep
# their low default priority, so no installed package changes by this.
#   backports.sh     (root) adds the source when it is missing, then prints the
#                    suite's name (for apt-get install -t)
set -euo pipefail
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
if ! grep -rqs "$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d; then
  echo "deb http://deb.debian.org/debian $codename-backports main" >/etc/apt/sources.list.d/harlune-backports.list
  apt-get update -qq
fi
echo "$codename-backports"
