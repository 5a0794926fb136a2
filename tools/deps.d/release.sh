# Release tests: openssl makes the throwaway certificates of the signing tests.
# Sourced by tools/deps.sh with the phase as $1.
case $1 in
  apt) need_apt openssl ;;
  post) ;;
esac
