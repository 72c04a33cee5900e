#!/bin/sh
# Installs, from Debian's packages, what the project needs. With no argument:
# what building and running the programs needs. With --test: that, and what
# the tests, benchmarks, sanitizers and fuzzer need as well. Uses sudo when
# not run as root; runs apt-get update first.
set -e
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

# Building and running the demo and the other programs.
packages="build-essential g++ cmake pkg-config
  libsdl2-dev libgif-dev libpng-dev
  libstb-dev libimagequant-dev libnetpbm-dev"

# Testing, benchmarking, sanitizing and fuzzing.
test_packages="python3 libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth x11-utils x11-apps xdotool imagemagick tmux"

case "${1:-}" in
  "") ;;
  --test) packages="$packages $test_packages" ;;
  *) echo "usage: tools/deps.sh [--test]" >&2; exit 2 ;;
esac

$SUDO apt-get update
# shellcheck disable=SC2086 # the lists are meant to split into words
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $packages
