# Setup program tests: screenshots of its message boxes under Xvfb.
# Sourced by tools/deps.sh with the phase as $1.
case $1 in
  apt)
    need_apt imagemagick
    ;;
esac
