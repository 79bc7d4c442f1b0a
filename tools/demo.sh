#!/usr/bin/env bash
# The main job on the bundled sample.
set -euo pipefail
wb=$1
root=$(cd "$(dirname "$0")/.." && pwd)
"$wb" tour "$root/resources/samples/sample_schema.xml"
