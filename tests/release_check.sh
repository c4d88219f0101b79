#!/usr/bin/env bash
# Checks what `cmake --workflow --preset release` made: lintian reports
# nothing on the Debian package, not even pedantic or informational tags
# (its one override says why); unpacked into a scratch folder it holds both
# programs stripped, with no .comment section and built hardened, the three
# manual pages compressed, the copyright file, the changelog and README.md;
# apropos finds its pages by "famicom" and "disk image"; and its programs
# split the sample and merge it back byte for byte. The Windows zip holds
# exactly both programs, stripped, each with its long-path manifest,
# README.txt (plain ASCII), LICENSE.txt and the manual pages as text, every
# text with CR LF line ends.
#
#   release_check.sh PACKAGES_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$1
deb=$(ls "$packages"/*.deb)
zip=$(ls "$packages"/*.zip)
scratch=$(mktemp -d /tmp/sides-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

lintian_log="$scratch/lintian.log"
lintian -I --pedantic --tag-display-limit 0 "$deb" >"$lintian_log" 2>&1 || true
cat "$lintian_log"
if grep -q '^[A-Z]: ' "$lintian_log"; then
  echo "lintian reports tags on $deb"; exit 1
fi

dpkg-deb -x "$deb" "$scratch/deb"
doc=usr/share/doc/sidecarve-sidebind
for file in usr/bin/sidecarve usr/bin/sidebind usr/share/man/man1/sidecarve.1.gz \
            usr/share/man/man1/sidebind.1.gz usr/share/man/man5/sidefiles.5.gz "$doc/copyright" "$doc/changelog.gz" \
            "$doc/README.md"; do
  [ -f "$scratch/deb/$file" ] || { echo "the Debian package has no $file"; exit 1; }
done
grep -q '^License: Expat' "$scratch/deb/$doc/copyright" || { echo "the copyright file names no licence"; exit 1; }

# apropos finds all three pages by the words a user would try.
mandb -q "$scratch/deb/usr/share/man" >/dev/null 2>&1 || true
for words in famicom "disk image"; do
  found=$(apropos -M "$scratch/deb/usr/share/man" "$words" 2>/dev/null | awk '{ print $1 }' | sort | tr '\n' ' ')
  [ "$found" = "sidebind sidecarve sidefiles " ] || { echo "apropos \"$words\" finds: $found"; exit 1; }
done
for program in sidecarve sidebind; do
  if readelf -S "$scratch/deb/usr/bin/$program" | grep -q '\.symtab\|\.comment'; then
    echo "$program in the Debian package is not stripped of its symbols and .comment"; exit 1
  fi
  if ! readelf -d "$scratch/deb/usr/bin/$program" | grep -q 'BIND_NOW'; then
    echo "$program in the Debian package is not linked with -z now"; exit 1
  fi
  if ! readelf -lW "$scratch/deb/usr/bin/$program" | grep -q 'GNU_RELRO'; then
    echo "$program in the Debian package has no read-only relocations"; exit 1
  fi
done
cmake -DSIDECARVE="$scratch/deb/usr/bin/sidecarve" -DSIDEBIND="$scratch/deb/usr/bin/sidebind" \
      -DSAMPLE="$PWD/samples/sample.fds" -DWORKDIR="$scratch/sample-run" -P samples/run_sample.cmake

top=$(basename "$zip" .zip)
expected="$top/LICENSE.txt
$top/README.txt
$top/manual/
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
  # Its application manifest lets it use long paths.
  if ! grep -aq '<longPathAware[^>]*>true</longPathAware>' "$scratch/$top/$program.exe"; then
    echo "$program.exe in the Windows zip has no longPathAware manifest"; exit 1
  fi
done
for text in README.txt LICENSE.txt manual/sidecarve.txt manual/sidebind.txt manual/sidefiles.txt; do
  file="$scratch/$top/$text"
  if [ "$(grep -c $'\r$' "$file")" != "$(wc -l <"$file")" ] || [ -n "$(tail -c 1 "$file" | tr -d '\n')" ]; then
    echo "$text in the Windows zip has a line that does not end in CR LF"; exit 1
  fi
done
if LC_ALL=C grep -q '[^[:print:][:space:]]' "$scratch/$top/README.txt"; then
  echo "README.txt in the Windows zip is not plain ASCII"; exit 1
fi
grep -q 'MIT License' "$scratch/$top/LICENSE.txt" || { echo "LICENSE.txt is not the licence"; exit 1; }
echo "the Debian package and the Windows zip are as they should be"
