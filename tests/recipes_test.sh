#!/usr/bin/env bash
# The recipes of the manual page sidefiles(5), run as they stand there: each
# recipe's commands are taken from the page, run in a fresh split of the
# sample, and followed by the merge the page names; then what the recipe
# promises is checked.
#
#   recipes_test.sh SIDECARVE SIDEBIND SAMPLE PAGE WORKDIR
set -euo pipefail
sidecarve=$(realpath "$1") sidebind=$(realpath "$2") sample=$(realpath "$3") page=$(realpath "$4")
work=$(realpath -m "$5")
export PATH="$(dirname "$sidecarve"):$(dirname "$sidebind"):$PATH"

# The commands of the recipe named $1, with the page's escapes undone.
recipe() {
  awk -v name="$1" '
    $0 == ".\\\" recipe: " name { found = 1; next }
    found && $0 == ".EX" { inside = 1; next }
    inside && $0 == ".EE" { exit }
    inside { print }
  ' "$page" | sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

failures=0
fail() { echo "FAIL ($current): $*"; failures=$((failures + 1)); }

# A fresh folder holding the sample and its split.
fresh() {
  rm -rf "$work/$1" && mkdir -p "$work/$1" && cd "$work/$1"
  cp "$sample" sample.fds
  printf 'sample.fds\n' | sidecarve >/dev/null
}

# Runs recipe $1 in a fresh split, then the merge; the folder stays current.
run_recipe() {
  current=$1
  local commands
  commands=$(recipe "$1")
  [ -n "$commands" ] || { fail "no such recipe on the page"; return 1; }
  fresh "$1"
  bash -e -c "$commands" >commands.log 2>&1 || { fail "its commands failed: $(tail -n 3 commands.log)"; return 1; }
  printf 'rebuilt.fds\n' | sidebind >merge.log || { fail "the merge failed: $(tail -n 3 merge.log)"; return 1; }
  grep -q 'Invalid hex string' merge.log && fail "the merge reported bad fields"
  return 0
}

# Splits rebuilt.fds again in a folder of its own, named $1.
split_again() {
  rm -rf "$work/$1" && mkdir -p "$work/$1"
  cp rebuilt.fds "$work/$1/"
  (cd "$work/$1" && printf 'rebuilt.fds\n' | sidecarve >split.log)
}

if run_recipe edit-field; then
  # Only the version byte of side a changes: image offset 16 + 20.
  [ "$(cmp -l sample.fds rebuilt.fds | awk '{ print $1 ":" $3 }')" = "37:1" ] || fail "not just the version byte"
fi

if run_recipe grow-shrink; then
  split_again grow-shrink-again
  cmp -s 01.dka "$work/grow-shrink-again/01.dka" || fail "01.dka did not come back"
  cmp -s 00.dkb "$work/grow-shrink-again/00.dkb" || fail "00.dkb did not come back"
  [ "$(stat -c %s rebuilt.fds)" = "$(stat -c %s sample.fds)" ] || fail "the image changed its length"
fi

if run_recipe add-file; then
  split_again add-file-again
  cmp -s 01.dkb "$work/add-file-again/01.dkb" || fail "the new file did not come back"
  grep -q 'FILE COUNT:2' "$work/add-file-again/split.log" || fail "side b does not count two files"
fi

if run_recipe add-hidden; then
  split_again add-hidden-again
  cmp -s 01.dkb "$work/add-hidden-again/01.dkb" || fail "the hidden file did not come back"
  [ "$(grep -c 'Hidden File.' "$work/add-hidden-again/split.log")" = 2 ] || fail "not two hidden files"
fi

# The names of side a's files, in order, as a split of the rebuilt image shows them.
side_a_names() { grep -ao 'ID # *[0-9a-f]* [^ ]*' "$work/$1/split.log" | head -n "$2" | awk '{ print $4 }' | tr '\n' ' '; }

if run_recipe remove-counted; then
  split_again remove-counted-again
  [ "$(side_a_names remove-counted-again 3)" = "KYODAKU- TILES SAVEDATA " ] || fail "not the files without MAINPROG"
  grep -aq 'FILE COUNT:2' "$work/remove-counted-again/split.log" || fail "side a does not count two files"
  [ ! -e "$work/remove-counted-again/03.dka" ] || fail "side a still has four data files"
  grep -aq 'FILE 1 ID # 2 TILES' "$work/remove-counted-again/split.log" || fail "TILES is not file 1"
fi

if run_recipe insert-counted; then
  split_again insert-counted-again
  [ "$(side_a_names insert-counted-again 5)" = "KYODAKU- NEWFILE1 MAINPROG TILES SAVEDATA " ] ||
    fail "not the files with NEWFILE1 second"
  grep -aq 'FILE COUNT:4' "$work/insert-counted-again/split.log" || fail "side a does not count four files"
  cmp -s 01.dka "$work/insert-counted-again/01.dka" || fail "the new file did not come back"
  grep -aq 'FILE 4 ID # 3 SAVEDATA' "$work/insert-counted-again/split.log" || fail "SAVEDATA is not file 4"
fi

current=free-space
commands=$(recipe free-space)
fresh free-space
free=$(bash -e -c "$commands")
# The sample's side a used 0x84e (2126) bytes, as its split shows.
[ "$free" = "side a: 2126 bytes used, 63374 free" ] || fail "the recipe says: $free"

if run_recipe drop-hidden; then
  split_again drop-hidden-again
  [ ! -e "$work/drop-hidden-again/03.dka" ] || fail "the hidden file is still there"
  for file in 00.dka 01.dka 02.dka 00.dkb; do
    cmp -s "$file" "$work/drop-hidden-again/$file" || fail "$file did not come back"
  done
fi

if run_recipe drop-header; then
  cmp -s <(tail -c +17 sample.fds) rebuilt.fds || fail "not the sample without its header"
fi

if run_recipe exception-entry; then
  grep -q '^\[01.dka\]' merge.log || fail "the entry was not taken"
  cmp -s sample.fds rebuilt.fds || fail "not the sample, byte for byte"
fi

# A side count an editor typed as the digit 2 is refused; the recipe puts
# the raw byte back, and the merge gives the sample again.
current=side-count
commands=$(recipe side-count)
[ -n "$commands" ] || fail "no such recipe on the page"
fresh side-count
printf '2' | dd of=filelist.txt bs=1 seek=7 conv=notrunc 2>/dev/null
if printf 'typed.fds\n' | sidebind >typed.log; then fail "a side count typed as a digit was merged"; fi
bash -e -c "$commands" >commands.log 2>&1 || fail "its commands failed: $(tail -n 3 commands.log)"
printf 'rebuilt.fds\n' | sidebind >merge.log || fail "the merge failed: $(tail -n 3 merge.log)"
cmp -s sample.fds rebuilt.fds || fail "not the sample, byte for byte"

rm -rf "$work"
if ((failures)); then
  echo "$failures recipe checks failed"
  exit 1
fi
echo "every recipe of $(basename "$page") works"
