#!/bin/sh
# The window display's CPU use at 70 Hz: user + system seconds of the demo
# over 10 s of running (after 2 s for start-up) on a virtual X server
# (1600x1200x24), the window at its starting 1280x960, for each scaling named
# (default: sharp nearest). Run from the source folder after building.
set -e
[ $# -gt 0 ] || set -- sharp nearest
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$number"' EXIT
while ! grep -q . "$number"; do sleep 0.1; done
display=:$(cat "$number")
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
for scale in "$@"; do
    DISPLAY=$display TUNNEL_DISPLAY=window TUNNEL_SCALE=$scale ./build/tunnel </dev/null &
    demo=$!
    sleep 2
    start=$(cpu $demo)
    sleep 10
    end=$(cpu $demo)
    kill $demo
    wait $demo 2>/dev/null || true
    ticks=$(getconf CLK_TCK)
    echo "$scale: $(( (end - start) * 100 / ticks / 10 ))% of a core ($(( end - start )) ticks of 1/$ticks s in 10 s)"
done
