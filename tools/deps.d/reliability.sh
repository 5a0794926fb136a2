# Reliability suite: clang with libFuzzer and the sanitizer runtimes for the
# 32-bit fuzz target (the gcc sanitizer runtimes for the sanitized unit tests
# come with gcc-multilib's 32-bit libraries).
case "$1" in
  apt) need_apt clang-14 libclang-rt-14-dev lib32asan8 lib32ubsan1 ;;
  post) ;;
esac
