#!/usr/bin/env bash
# A screenshot of a workbench window as the command shows it, under Xvfb:
#   tools/screenshot.sh OUT.png WORKBENCH ARGS...
# e.g. tools/screenshot.sh docs/editor-readonly.png build/bin/workbench \
#        schema edit resources/samples/sample_schema.xml --readonly --select 16
# Needs xvfb, x11-utils (xwininfo) and imagemagick (import).
set -euo pipefail
if [ -z "${SCREENSHOT_IN_XVFB:-}" ]; then
  exec env SCREENSHOT_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
out=$1; shift
"$@" & pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
id=
for _ in $(seq 50); do
  # The first top-level window that has a title and a window class: the
  # program's own window, not Qt's helper windows.
  id=$(xwininfo -root -children | awk '/^ +0x[0-9a-f]+ "[^"]+": \("/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.2
done
[ -n "$id" ] || { echo "screenshot: no window appeared" >&2; exit 1; }
sleep 1  # let it paint
import -window "$id" "$out"
