#!/usr/bin/env bash
# Every rendering of the icon is a valid PNG of exactly its nominal size,
# with an alpha channel so the frame's rounded corners stay see-through.
set -euo pipefail
dir=$1 id=$2
shift 2
command -v pngcheck >/dev/null || { echo "SKIP: pngcheck is not installed"; exit 77; }
failed=0
for size in "$@"; do
  png="$dir/${size}x${size}/apps/$id.png"
  if ! report=$(pngcheck "$png" 2>&1); then
    echo "FAIL: $png: $report"; failed=1; continue
  fi
  # "OK: file (16x16, 32-bit RGB+alpha, non-interlaced, ...)."
  [[ "$report" == *"(${size}x${size}, 32-bit RGB+alpha"* ]] ||
    { echo "FAIL: $png is not ${size}x${size} RGBA: $report"; failed=1; }
done
[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
