#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate and offers no "Open with":
# the program takes no file arguments, so Exec has no field code.
set -euo pipefail
entry=$1
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate (desktop-file-utils) is not installed"; exit 77; }
out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; echo "FAIL: desktop-file-validate"; exit 1; }
# Hints count as failures too: the entry is meant to be clean.
[ -z "$out" ] || { echo "$out"; echo "FAIL: desktop-file-validate reported something"; exit 1; }
grep -qx 'Exec=velmora' "$entry" || { echo "FAIL: Exec is not exactly 'velmora'"; exit 1; }
if grep -q '^MimeType=' "$entry"; then echo "FAIL: the entry claims file types"; exit 1; fi
echo "PASS"
