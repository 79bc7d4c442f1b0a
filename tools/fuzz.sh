#!/usr/bin/env bash
# Runs every fuzz target in BINDIR for SECONDS each over its seed corpus
# (fuzz/corpus/<target>/); a crash fails the run and leaves the input.
set -euo pipefail
bindir=$1
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
for target in "$bindir"/fuzz_*; do
  name=$(basename "$target")
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "-- $name ($seconds s)"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$bindir/$name-" "$work" >"$bindir/$name.log" 2>&1; then
    tail -40 "$bindir/$name.log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
