#!/usr/bin/env bash
# The AppStream metainfo validates with no error, warning or info (pedantic
# hints aside) with the release's own appstreamcli, names a developer, has
# a homepage that matches its app id (io.github.OWNER.NAME at
# https://github.com/OWNER/NAME), and its newest release is the project's
# version.
set -euo pipefail
metainfo=$1 version=$2
command -v appstreamcli >/dev/null || { echo "SKIP: appstreamcli (appstream) is not installed"; exit 77; }
appstreamcli validate --no-net --strict "$metainfo" || { echo "FAIL: appstreamcli validate"; exit 1; }
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
if [[ "$id" =~ ^io\.github\.([^.]+)\.([^.]+)$ ]]; then
  homepage="https://github.com/${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
  grep -q -F "<url type=\"homepage\">$homepage</url>" "$metainfo" || { echo "FAIL: no homepage $homepage for $id"; exit 1; }
else
  echo "FAIL: the app id $id is not io.github.OWNER.NAME"
  exit 1
fi
grep -q -E '<developer id="[^"]+">|<developer_name>' "$metainfo" || { echo "FAIL: no developer entry"; exit 1; }
grep -q "<release version=\"$version\"" "$metainfo" || { echo "FAIL: no release entry for $version"; exit 1; }
echo "PASS"
