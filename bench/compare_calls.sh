#!/usr/bin/env bash
# Compares the system calls of a FILE run of two builds of TAGMEND (strace
# -f), over a copy of the bundled examples and a generated system of 300
# rules files, each run in the same folder: the calls in order, with their
# arguments and whether they failed (and how), where the numbers they return,
# addresses, inode numbers, times and the names of temporary files are
# masked, and the memory allocator's
# calls (brk, mmap, munmap, mremap), futexes, clocks and getrandom left out.
#
#   bench/compare_calls.sh OLD_TAGMEND NEW_TAGMEND
#
# Exit status 1 when they differ.
set -u
old=$(realpath "$1") new=$(realpath "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gen=${MAKE_SYSTEM:-$root/build/default/bench/tagmend_make_system}
[[ -x $gen ]] || { echo "not built: $gen (cmake --build --preset default)" >&2; exit 2; }
differ=0
work=$(mktemp -d /tmp/stc.XXXXXX)
"$gen" --body-lines 20 "$work/src-gen" 300 >/dev/null
cp -a "$root/examples" "$work/src-examples"
for sys in examples gen; do
  for side in old new; do
    rm -rf "$work/run"; cp -a "$work/src-$sys" "$work/run"
    (cd "$work/run" && TZ=UTC LC_ALL=C strace -f -qq -o "$work/$side.raw" "${!side}" FILE >/dev/null 2>&1)
    sed -E -e 's/^[0-9]+ +//' -e 's/0x[0-9a-f]+/ADDR/g' -e 's/\.tagmend-i[0-9]+-[0-9a-f]+/TEMP/g' \
        -e 's/\.tagmend-n-[A-Za-z0-9]+/TEMPN/g' -e 's/(st_ino|st_dev|st_[amc]time(_nsec)?|tv_sec|tv_nsec|st_atim|st_mtim|st_ctim)=[0-9]+/\1=N/g' \
        -e 's/\{tv_sec=[0-9]+, tv_nsec=[0-9]+\}/{T}/g' -e 's/d_ino=[0-9]+/d_ino=N/g' -e 's/= -?[0-9]+( |$)/= R\1/' -e '/^execve/d' -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/hh:mm:ss/g' \
        -e 's/getdents64\(.*/getdents64(...)/' \
        "$work/$side.raw" | grep -v -E '^(getrandom|clock_gettime|futex|brk|mmap|munmap|mremap)' >"$work/$side.calls"
  done
  n_old=$(wc -l <"$work/old.calls"); n_new=$(wc -l <"$work/new.calls")
  if cmp -s "$work/old.calls" "$work/new.calls"; then
    echo "$sys: the same $n_old calls"
  else
    differ=1
    echo "$sys: $n_old calls against $n_new; first differences:"; diff "$work/old.calls" "$work/new.calls" | head -10
  fi
done
rm -rf "$work"
((differ == 0))
