#!/bin/sh
# Installs, from Debian's packages, everything that building, running, testing,
# benchmarking and fuzzing the demo needs. Uses sudo when not run as root.
set -e
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsdl2-dev libgif-dev libpng-dev \
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
  clang libclang-rt-dev \
  xvfb xauth x11-utils x11-apps xdotool imagemagick tmux
