# Documentation page checks: a headless browser for rendering and printing, PDF
# tools for looking at printed pages, and html-validate from npm.
# Sourced by tools/deps.sh with the phase as $1.
case $1 in
  apt)
    need_apt chromium poppler-utils fonts-dejavu-core nodejs
    # Debian's nodejs comes without npm; a node from elsewhere may bring its own.
    command -v npm >/dev/null || need_apt npm
    ;;
  post)
    docs_tools=/opt/harlune-tools/html-validate
    if [ ! -x "$docs_tools/node_modules/.bin/html-validate" ]; then
      mkdir -p "$docs_tools"
      npm install --prefix "$docs_tools" --no-audit --no-fund --loglevel=error \
        html-validate@9.7.1 >/dev/null
    fi
    ;;
esac
