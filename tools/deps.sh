#!/bin/sh
# Installs, from Debian's packages, what the project needs. With no argument:
# what building and running the programs needs. With --test: that, and what
# the tests, benchmarks, sanitizers and fuzzer need as well. With --web: that,
# and what the build for a web browser and its browser test need (emscripten
# and chromium, about 250 MB). Uses sudo when not run as root; runs apt-get
# update first.
set -e
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

# Building and running the demo and the other programs.
packages="build-essential g++ cmake pkg-config
  libsdl2-dev libgif-dev libpng-dev libncurses-dev
  libstb-dev libimagequant-dev libnetpbm-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev"

# Testing, benchmarking, sanitizing and fuzzing.
test_packages="python3 libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth x11-utils x11-apps xdotool imagemagick tmux"

# The demo in a web browser, and its test in headless chromium (driven from
# Node.js, which the test runs on).
web_packages="emscripten chromium nodejs python3"

for option in "$@"; do
  case "$option" in
    --test) packages="$packages $test_packages" ;;
    --web) packages="$packages $web_packages" ;;
    *) echo "usage: tools/deps.sh [--test] [--web]" >&2; exit 2 ;;
  esac
done

$SUDO apt-get update
# shellcheck disable=SC2086 # the lists are meant to split into words
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $packages
