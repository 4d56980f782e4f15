#!/usr/bin/env bash
# Debian's package checker on the package as scripts/package makes it (CPack
# on a Release tree): no error and no warning, and none of the hardening
# tags that lintian only reports as information (hardening-no-bindnow,
# hardening-no-fortify-functions, ...). Overrides, where Debian's own
# guidance says a tag does not apply, would ship in the package itself.
set -euo pipefail
config=$1 version=$2
for tool in cpack lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (cmake, lintian)"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/velmora_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"

# Every tag with its level (E, W, I), each on a line of its own.
lintian --display-info "$deb" >"$work/tags" 2>"$work/lintian.err" || true
grep -q -v -E '^running with root privileges' "$work/lintian.err" && { cat "$work/lintian.err"; fail "lintian did not run"; }
cat "$work/tags"
grep -E '^[EW]: ' "$work/tags" && fail "lintian reports errors or warnings"
grep -E 'hardening-' "$work/tags" && fail "the binary is not hardened"
echo "PASS"
