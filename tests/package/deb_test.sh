#!/usr/bin/env bash
# Builds the Debian package from the built tree with CPack and reads it back
# with dpkg-deb: its control fields, its dependencies as dpkg-shlibdeps found
# them, no maintainer scripts, a stripped binary, a payload of exactly the
# program's files under /usr, the licence in Debian's machine-readable form,
# and a changelog whose newest entry is this version on the metainfo's
# release date.
set -euo pipefail
config=$1 version=$2 metainfo=$3 id=$4
shift 4
sizes=("$@")
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file readelf; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (dpkg-dev, file, binutils)"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb="$work/velmora_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmora ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

# Each runtime library the binary links, by its Debian 12 package, plus the
# Qt platform plugins that Qt opens at run time.
depends=$(field Depends)
echo "Depends: $depends"
names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g')
for package in libqt6core6 libqt6gui6 libqt6widgets6 libpng16-16 libjpeg62-turbo 'libtiff[0-9]+' \
               libopenjp2-7 liblcms2-2 libseccomp2 libc6 'libstdc\+\+6' qt6-qpa-plugins qt6-wayland; do
  grep -q -x -E "$package" <<<"$names" || fail "Depends names no $package"
done
# Versioned as dpkg-shlibdeps writes them, not a hand-made list.
[[ "$depends" =~ libqt6core6\ \(\>=\ 6\. ]] || fail "libqt6core6 has no version from dpkg-shlibdeps"

# No maintainer scripts: only the control file and the checksums.
dpkg-deb -e "$deb" "$work/control"
control_files=$(cd "$work/control" && ls | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "control members: $control_files"

# The payload: exactly these files, all under /usr.
expected=(
  ./usr/bin/velmora
  ./usr/libexec/velmora/velmora-loader
  "./usr/share/applications/$id.desktop"
  "./usr/share/metainfo/$id.metainfo.xml"
  ./usr/share/man/man1/velmora.1.gz
  ./usr/share/doc/velmora/copyright
  ./usr/share/doc/velmora/changelog.gz
  "./usr/share/icons/hicolor/scalable/apps/$id.svg"
)
for size in "${sizes[@]}"; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/payload"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/payload" || fail "the payload differs from the list above"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v -E '^\./(usr/.*)?$' && fail "something lies outside /usr"

dpkg-deb -x "$deb" "$work/root"
for binary in usr/bin/velmora usr/libexec/velmora/velmora-loader; do
  file -b "$work/root/$binary" | grep -q 'ELF .* executable' || fail "$binary is not an executable"
  if readelf -S "$work/root/$binary" | grep -q -E '\.symtab|\.debug_'; then fail "$binary is not stripped"; fi
done
gzip -t "$work/root/usr/share/man/man1/velmora.1.gz" || fail "the manual page is not gzip"

copyright="$work/root/usr/share/doc/velmora/copyright"
head -n1 "$copyright" | grep -q -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q -x 'License: Expat' "$copyright" || fail "the copyright file names no Expat licence"

gunzip -c "$work/root/usr/share/doc/velmora/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is $(dpkg-parsechangelog -l "$work/changelog" -S Version), not $version"
released=$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
[ "$(date -u -d "@$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)" +%F)" = "$released" ] ||
  fail "the changelog's date is not the metainfo's release date $released"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "PASS"
