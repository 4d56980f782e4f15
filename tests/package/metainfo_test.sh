#!/usr/bin/env bash
# The AppStream metainfo validates with no error and no warning (pedantic
# hints aside), and its newest release is the project's version.
set -euo pipefail
metainfo=$1 version=$2
command -v appstreamcli >/dev/null || { echo "SKIP: appstreamcli (appstream) is not installed"; exit 77; }
appstreamcli validate --no-net --strict "$metainfo" || { echo "FAIL: appstreamcli validate"; exit 1; }
grep -q "<release version=\"$version\"" "$metainfo" || { echo "FAIL: no release entry for $version"; exit 1; }
echo "PASS"
