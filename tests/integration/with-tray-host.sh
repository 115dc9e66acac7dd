#!/usr/bin/env bash
# Runs a command on a private X display with a system tray host (Xvfb + trayer), so tests see a
# real tray. Without Xvfb or trayer the command runs offscreen with VASKEL_NO_TRAY_HOST=1.
set -u
if ! command -v Xvfb >/dev/null || ! command -v trayer >/dev/null; then
    VASKEL_NO_TRAY_HOST=1 exec "$@"
fi
fifo=$(mktemp -u "${TMPDIR:-/tmp}/display.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
export DISPLAY=":$display"
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
trap 'kill "$tray" "$xvfb" 2>/dev/null; wait 2>/dev/null' EXIT
QT_QPA_PLATFORM=xcb "$@"
