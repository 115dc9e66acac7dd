#!/usr/bin/env bash
# Runs a test on a private X display (Xvfb), where the platform has accessibility and real
# windows. Without Xvfb the test runs offscreen with VASKEL_NO_XVFB=1.
set -u
if ! command -v Xvfb >/dev/null; then
    VASKEL_NO_XVFB=1 exec "$@"
fi
fifo=$(mktemp -u "${TMPDIR:-/tmp}/display.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb" 2>/dev/null; wait 2>/dev/null' EXIT
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
if command -v dbus-run-session >/dev/null; then
    # A private session bus, on which a test may stand in for the accessibility bus.
    dbus-run-session -- "$@"
    exit $?
fi
"$@"
