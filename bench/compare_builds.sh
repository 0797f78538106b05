#!/usr/bin/env bash
# Runs two builds of TAGMEND over the same systems, in every mode, and
# compares everything they leave: standard output and error, the exit
# status, the log (times of day masked), and every file's mode, size,
# modification time (to the nanosecond) and bytes (RULELIST.FE's bytes, not
# its time, which is the time of its writing).
#
#   bench/compare_builds.sh OLD_TAGMEND NEW_TAGMEND
#
# The systems: the bundled examples and a generated one of 400 rules files
# (build/default/bench/tagmend_make_system, or $MAKE_SYSTEM). Each mode runs
# twice in a row on each side (the second run over what the first left), in
# a UTF-8 and the C locale. Both sides run in one and the same folder, moved
# there in turn, since a preview shows its full paths. Exit status 1 when
# anything differs.
set -u
old=$(realpath "$1") new=$(realpath "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d /tmp/cmp.XXXXXX)
gen=${MAKE_SYSTEM:-$root/build/default/bench/tagmend_make_system}
[[ -x $gen ]] || { echo "not built: $gen (cmake --build --preset default)" >&2; exit 2; }
mk() {  # name -> makes $work/src-name
  case $1 in
    examples) cp -a "$root/examples" "$work/src-examples" ;;
    gen) "$gen" --body-lines 20 "$work/src-gen" 400 >/dev/null ;;
  esac
}
state() {  # folder -> listing of every file: mode size mtime(ns) sha
  (cd "$1" && find . -type f ! -name TAGMEND.LOG ! -name RULELIST.FE -printf '%p %m %s %T@\n' | sort && find . -type f ! -name TAGMEND.LOG -exec sha1sum {} + | sort -k2)
}
fails=0; runs=0
for sys in examples gen; do
  mk $sys
  for args in "FILE" "FILE -D" "FILE -F" "FILE -F -D" "INDEX" "INDEX -D" "INDEX -F" "INDEX -F -D" "FILE /Q" "X"; do
    for loc in C.UTF-8 C; do
      for pass in 1 2; do
        for side in old new; do
          bin=${!side}
          # Both sides run in one path (a preview shows it): each side's folder is moved there and back.
          [[ $pass == 1 ]] && { rm -rf "$work/$side"; cp -a "$work/src-$sys" "$work/$side"; }
          d=$work/run; mv "$work/$side" "$d"
          (cd "$d" && LC_ALL=$loc TZ=UTC "$bin" $args >"$work/$side.out" 2>"$work/$side.err"; echo $? >"$work/$side.rc")
          sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/hh:mm:ss/g' "$d/TAGMEND.LOG" 2>/dev/null >"$work/$side.log" || : >"$work/$side.log"
          state "$d" >"$work/$side.state"
          mv "$d" "$work/$side"
        done
        runs=$((runs+1))
        for f in out err rc log state; do
          if ! cmp -s "$work/old.$f" "$work/new.$f"; then
            echo "DIFF $sys '$args' $loc pass $pass: $f"; diff "$work/old.$f" "$work/new.$f" | head -5; fails=$((fails+1))
          fi
        done
      done
    done
  done
done
echo "$runs runs compared, $fails differences"
rm -rf "$work"
((fails == 0))
