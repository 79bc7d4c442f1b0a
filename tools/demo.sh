#!/usr/bin/env bash
# The main job on the bundled sample: the callout schema editor on a copy of
# the sample schema (its pictures beside it). Without a display the sheets are
# rendered to PNG instead and the command to open the window is printed.
set -euo pipefail
wb=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TMPDIR:-/tmp}/workbench-demo
mkdir -p "$work"
cp "$root"/resources/samples/sample_schema.xml "$root"/resources/samples/*.emf "$work"/
rm -f "$work"/bracket*.emf "$work"/bracket*.dxf

# A sheet from the bundled DXF drawing: its labels become callouts named
# from the legend, its picture and a copy of the drawing go beside the schema.
"$wb" schema import-picture "$work/sample_schema.xml" "$root/resources/samples/bracket.dxf" --src "$work" \
      --legend "1 Кронштейн 2 Втулка 3 Болт М8 4 Шайба" --keep-source

"$wb" tour "$work/sample_schema.xml" "$work/tour"
echo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the schema editor on $work/sample_schema.xml"
  "$wb" schema edit "$work/sample_schema.xml" --src "$work"
else
  "$wb" schema edit "$work/sample_schema.xml" --src "$work" --png "$work/sheets"
  echo "No display: rendered the sample's sheets to:"
  ls -1 "$work"/sheets/*.png
  echo "To edit the schema in the window, run on a desktop:"
  echo "  $wb schema edit $work/sample_schema.xml --src $work"
fi

# The 3D-model callouts on the bundled gearbox: its structure, then the
# callout document made from it and the model drawn (OpenGL: under a display
# of its own when there is none).
echo
"$wb" vevaz check "$root/resources/samples/gearbox/gearbox.vevaz"
rm -rf "$work/model3d"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$wb" model3d "$work/model3d/callouts.xml" --dir "$work/model3d" \
        --import "$root/resources/samples/gearbox/gearbox.vevaz" --select 201
else
  "$root/tools/with-xvfb.sh" "$wb" model3d "$work/model3d/callouts.xml" --dir "$work/model3d" \
        --import "$root/resources/samples/gearbox/gearbox.vevaz" --select 201 --png "$work/model3d/gearbox.png"
  echo "The gearbox's callouts are in $work/model3d/callouts.xml; to edit them in the window, run on a desktop:"
  echo "  $wb model3d $work/model3d/callouts.xml --dir $work/model3d"
fi

# The sample catalogue in a document store of its own: its summary table and
# one item's document.
echo
rm -rf "$work/store"
mkdir -p "$work/store"
"$wb" db init "$work/store/shelf.db"
section=$("$wb" db import-catalogue "$work/store/shelf.db" "$root/resources/samples/catalogue" --name "Редуктор РЦ")
"$wb" catalogue table "$work/store/shelf.db" "$section" --pdf "$work/store/table.pdf"
"$wb" catalogue item "$work/store/shelf.db" "04 Вал-шестерня" --html "$work/store/item.html"
