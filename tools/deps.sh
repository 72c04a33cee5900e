#!/bin/sh
# Installs, from Debian's packages, everything that building, running, testing,
# benchmarking and fuzzing the demo needs. Uses sudo when not run as root.
#   tools/deps.sh          the native demo, its tests and tools
#   tools/deps.sh --web    also the build for a browser and its browser test
#                          (emscripten and chromium, about 250 MB)
set -e
web=
case "${1-}" in
  "") ;;
  --web) web=1 ;;
  *) echo "usage: tools/deps.sh [--web]" >&2; exit 2 ;;
esac
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsdl2-dev libgif-dev libpng-dev \
  clang libclang-rt-dev \
  xvfb xauth x11-utils x11-apps xdotool imagemagick tmux
if [ -n "$web" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    emscripten chromium
fi
