# Release tests: openssl makes the throwaway certificates of the signing tests,
# which sign with Debian 12's osslsigncode and with the newer one from backports
# (the one not installed is unpacked from its package by the test itself).
# Sourced by tools/deps.sh with the phase as $1.
case $1 in
  apt) need_apt openssl ;;
  post) "$here/backports.sh" >/dev/null ;;
esac
