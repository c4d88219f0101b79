#!/usr/bin/env bash
# Checks what `cmake --workflow --preset release` made: the Debian package,
# unpacked into a scratch folder, holds both programs stripped and the three
# manual pages, and its programs split the sample and merge it back byte for
# byte; the Windows zip holds exactly both programs, stripped, and the manual
# pages as text.
#
#   release_check.sh PACKAGES_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$1
deb=$(ls "$packages"/*.deb)
zip=$(ls "$packages"/*.zip)
scratch=$(mktemp -d /tmp/sides-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

dpkg-deb -x "$deb" "$scratch/deb"
for file in usr/bin/sidecarve usr/bin/sidebind usr/share/man/man1/sidecarve.1 \
            usr/share/man/man1/sidebind.1 usr/share/man/man5/sidefiles.5; do
  [ -f "$scratch/deb/$file" ] || { echo "the Debian package has no $file"; exit 1; }
done
for program in sidecarve sidebind; do
  if readelf -S "$scratch/deb/usr/bin/$program" | grep -q '\.symtab'; then
    echo "$program in the Debian package is not stripped"; exit 1
  fi
done
cmake -DSIDECARVE="$scratch/deb/usr/bin/sidecarve" -DSIDEBIND="$scratch/deb/usr/bin/sidebind" \
      -DSAMPLE="$PWD/samples/sample.fds" -DWORKDIR="$scratch/sample-run" -P samples/run_sample.cmake

top=$(basename "$zip" .zip)
expected="$top/manual/
$top/manual/sidebind.txt
$top/manual/sidecarve.txt
$top/manual/sidefiles.txt
$top/sidebind.exe
$top/sidecarve.exe"
listed=$(cmake -E tar tf "$zip" | sort)
if [ "$listed" != "$expected" ]; then
  printf 'the Windows zip holds:\n%s\nnot:\n%s\n' "$listed" "$expected"; exit 1
fi
(cd "$scratch" && cmake -E tar xf "$OLDPWD/$zip")
for program in sidecarve sidebind; do
  if ! x86_64-w64-mingw32-nm "$scratch/$top/$program.exe" 2>&1 | grep -q 'no symbols'; then
    echo "$program.exe in the Windows zip is not stripped"; exit 1
  fi
done
echo "the Debian package and the Windows zip are as they should be"
