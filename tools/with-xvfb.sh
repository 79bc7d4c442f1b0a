#!/usr/bin/env bash
# Runs a command with a display of its own: a fresh Xvfb on a free display
# number (asked of Xvfb itself, so parallel runs never race for one), stopped
# when the command ends. OpenGL comes from Mesa's software renderer.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 20 display <"$fifo"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
"$@"
