# The native tests and wine's 32-bit side are 32-bit x86 programs: tools/ia32.sh
# makes them runnable where the kernel runs none natively.
# Sourced by tools/deps.sh with the phase as $1.
case $1 in
  apt) ;;
  post) "$here/ia32.sh" ensure ;;
esac
