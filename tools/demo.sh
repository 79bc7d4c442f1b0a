#!/usr/bin/env bash
# The main job on the bundled sample.
set -euo pipefail
wb=$1
"$wb" tour
