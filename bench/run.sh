#!/usr/bin/env bash
# Times TAGMEND against the plain file work it cannot avoid (the "floor"):
# reading every rules file, copying the system, writing the files it mends.
#
#   bench/run.sh [TAGMEND]
#
# TAGMEND defaults to build/default/tagmend (or $TAGMEND); the systems come
# from build/default/bench/tagmend_make_system (or $MAKE_SYSTEM). Whichever of
# the two defaults is missing is built first from the default preset (with
# JOBS=6 parallel jobs). Settings, from the environment:
#   SIZES="300 1000 3000"  numbers of rules files (the growth row compares the
#                          first and the last)
#   RUNS=7                 timed runs of each side, A and B in turn
#   LIST_MIB=50            size of the big area list
#   BUDGET=40              seconds after which a case starts no further pair
#   RUN_TIMEOUT=30         seconds after which a run with the big list is
#                          stopped (then shown as ">")
#   BODY_LINES=40          lines of text in each rules file
#   PLANTED=3000           planted names in the FILE planted case
#   KEEP=1                 keep the scratch folder (under $TMPDIR or /tmp)
#
# Cases, each at every size (A is TAGMEND, B is the floor):
#   INDEX        A: tagmend INDEX             B: cat rules/*.RUL
#   FILE mended  A: tagmend FILE on a system that needs nothing
#                B: cat rules/*.RUL
#   FILE fresh   A: copy the pristine system, tagmend FILE
#                B: copy the pristine system, cat rules/*.RUL, cp the files
#                   that A rewrites
#   FILE list    A: copy the system with the big area list, tagmend FILE
#                B: the same copy, the big list moved aside and the small one put in,
#                   tagmend FILE, cat of the big list
#   FILE planted A: tagmend FILE on the mended system with PLANTED (3000) names of
#                   the temporary form planted in its rules folder, which name no
#                   file (each run leaves them and names them in the log)
#                B: tagmend FILE on the mended system without them, then two
#                   listings of the planted folder that look at each name
#                   (find -printf %s): the sweep costs at most twice a listing
#                   and one look at each name
# Every timed run is preceded (untimed) by removing the last copy and a sync,
# so no side pays for the other's write-back. Times are medians; the ratio is
# the median of the pairwise ratios A/B. Peak memory is that of one untimed
# tagmend run (for FILE list: of the timed runs), from GNU time's %M.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
tagmend=${1:-${TAGMEND:-$root/build/default/tagmend}}
make_system=${MAKE_SYSTEM:-$root/build/default/bench/tagmend_make_system}
read -r -a sizes <<<"${SIZES:-300 1000 3000}"
runs=${RUNS:-7}
list_mib=${LIST_MIB:-50}
budget=${BUDGET:-40}
run_timeout=${RUN_TIMEOUT:-30}
body_lines=${BODY_LINES:-40}
planted=${PLANTED:-3000}

if [[ -z ${1:-}${TAGMEND:-}${MAKE_SYSTEM:-} && ! ( -x $tagmend && -x $make_system ) ]]; then
  echo "building tagmend and the generator (default preset) ..." >&2
  (cd "$root" && cmake --preset default >/dev/null &&
    cmake --build build/default -j "${JOBS:-6}" --target tagmend tagmend_make_system >/dev/null) ||
    { echo "bench: the build failed" >&2; exit 2; }
fi
for tool in "$tagmend" "$make_system"; do
  if [[ ! -x $tool ]]; then
    echo "not built: $tool (run: cmake --workflow --preset default)" >&2
    exit 2
  fi
done
tagmend=$(cd "$(dirname "$tagmend")" && pwd)/$(basename "$tagmend")
gnu_time=
if /usr/bin/time -f %M true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagmend-bench.XXXXXX")
cleanup() {
  cd /
  if [[ -n ${KEEP:-} ]]; then echo "kept: $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT
cd "$scratch"

# --- helpers ----------------------------------------------------------------

# EPOCHREALTIME without its point: microseconds (no subshell, no fork).
usec() { local t=$EPOCHREALTIME; printf -v "$1" '%s' "${t/./}"; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {
  if (NR == 0) { print "nan"; exit }
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fail() { echo "bench: $*" >&2; exit 1; }

# The last "Changed" figure in a system's log.
last_changed() { awk '$1 == "Changed" {c = $2} END {print c}' "$1/TAGMEND.LOG"; }

# tagmend in folder $1 with mode $2; exit 124 (timed out) passes when $3 is set.
run_tagmend() {
  local status=0
  cd "$1"
  if [[ -n ${3:-} ]]; then
    ${gnu_time:+$gnu_time -f %M -o "$3"} timeout -s KILL "$run_timeout" \
      "$tagmend" "$2" /Q >/dev/null || status=$?
  else
    "$tagmend" "$2" /Q >/dev/null || status=$?
  fi
  cd "$scratch"
  if ((status == 124 || status == 137)) && [[ -n ${3:-} ]]; then timed_out=1; return 0; fi
  ((status == 0)) || fail "tagmend $2 in $1 ended with status $status"
}

peak_kb() {  # folder mode -> peak resident KB of one untimed run
  if [[ -z $gnu_time ]]; then echo "n/a"; return; fi
  (cd "$1" && "$gnu_time" -f %M -o "$scratch/peak" "$tagmend" "$2" /Q >/dev/null) ||
    fail "tagmend $2 in $1 failed"
  tail -n 1 "$scratch/peak"
}

fresh() { rm -rf "$scratch/w"; sync; }

# The case functions: prep_X (untimed), a_X and b_X (timed).
prep_index() { sync; }
a_index() { run_tagmend "$scratch/m" INDEX; }
b_index() { cd "$scratch/m/rules" && cat ./*.RUL >/dev/null && cd "$scratch"; }

prep_mended() { sync; }
a_mended() { run_tagmend "$scratch/m" FILE; }
b_mended() { b_index; }

prep_fresh() { fresh; }
a_fresh() { cp -a "$scratch/base" "$scratch/w" && run_tagmend "$scratch/w" FILE; }
b_fresh() {
  cp -a "$scratch/base" "$scratch/w"
  cd "$scratch/w/rules"
  cat ./*.RUL >/dev/null
  mkdir ../mended
  cp -p -- "${mend[@]}" ../mended/
  cd "$scratch"
}

prep_list() { fresh; }
a_list() { cp -a "$scratch/big" "$scratch/w" && run_tagmend "$scratch/w" FILE "$scratch/peak_a"; }
b_list() {
  # The big list stays in the copy, moved aside, so both sides leave the
  # same data to the disk; the run gets the small one.
  cp -a "$scratch/big" "$scratch/w"
  mv "$scratch/w/rules/FIDOGER.BBS" "$scratch/w/FIDOGER.BIG"
  cp "$scratch/base/rules/FIDOGER.BBS" "$scratch/w/rules/FIDOGER.BBS"
  run_tagmend "$scratch/w" FILE "$scratch/peak_b"
  cat "$scratch/w/FIDOGER.BIG" >/dev/null
}

prep_planted() { sync; }
a_planted() { run_tagmend "$scratch/p" FILE; }
b_planted() {
  run_tagmend "$scratch/m" FILE
  find "$scratch/p/rules" -maxdepth 1 -printf '%s\n' >/dev/null
  find "$scratch/p/rules" -maxdepth 1 -printf '%s\n' >/dev/null
}

# measure CASE N: alternates A and B, fills the result arrays for "CASE N".
declare -A med_a med_b ratio pairs peak over
measure() {
  local case=$1 n=$2 i t0 t1 ta=() tb=() rs=() start now last=0 peaks=()
  timed_out=
  usec start
  for ((i = 0; i < runs; i++)); do
    "prep_$case"
    usec t0
    "a_$case"
    usec t1
    ta+=($((t1 - t0)))
    [[ $case == list && -n $gnu_time ]] && peaks+=("$(tail -n 1 "$scratch/peak_a")")
    "prep_$case"
    usec t0
    "b_$case"
    usec t1
    tb+=($((t1 - t0)))
    rs+=("$(awk -v a="${ta[i]}" -v b="${tb[i]}" 'BEGIN {printf "%.6f", a / b}')")
    [[ -n $timed_out ]] && break
    usec now
    last=$((${ta[i]} + ${tb[i]}))
    (((now - start + last) / 1000000 > budget)) && { i=$((i + 1)); break; }
  done
  local key="$case $n"
  med_a[$key]=$(median "${ta[@]}")
  med_b[$key]=$(median "${tb[@]}")
  ratio[$key]=$(median "${rs[@]}")
  pairs[$key]=${#ta[@]}
  over[$key]=$timed_out
  if [[ $case == list ]]; then
    peak[$key]=${peaks[*]:+$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)}
    peak[$key]=${peak[$key]:-n/a}
  fi
  rm -rf "$scratch/w"
}

# --- the runs -----------------------------------------------------------------

cases=(index mended fresh list planted)
declare -A label=([index]="INDEX" [mended]="FILE mended" [fresh]="FILE fresh"
  [list]="FILE ${list_mib} MiB list" [planted]="FILE ${planted} planted")
declare -A target=([index]="<= 1.0" [mended]="<= 1.5" [fresh]="<= 2.0" [list]="<= 1.0"
  [planted]="<= 1.0")
declare -A facts

echo "tagmend: $tagmend"
echo "runs: $runs per side, alternating; budget ${budget} s a case; scratch: $scratch"
[[ -n $gnu_time ]] || echo "GNU time not found (package 'time'): no peak memory"

for n in "${sizes[@]}"; do
  rm -rf base big m p w
  "$make_system" --body-lines "$body_lines" --mend-list mend.lst base "$n"
  "$make_system" --body-lines "$body_lines" --list-mib "$list_mib" big "$n"
  mapfile -t mend <mend.lst
  # The mended system: one FILE run over a copy; a second one must find nothing to do.
  cp -a base m
  run_tagmend "$scratch/m" FILE
  run_tagmend "$scratch/m" FILE
  [[ $(last_changed m) == 0 ]] || fail "a second FILE run still changed files (N=$n)"
  facts[$n]=$(du -sk base/rules --exclude FIDOGER.BBS | awk -v n="$n" -v m="${#mend[@]}" \
    '{printf "N=%d: rules %.1f MB, %d files to mend", n, $1 / 1024, m}')
  echo "${facts[$n]} ..." >&2

  measure index "$n"
  peak["index $n"]=$(peak_kb m INDEX)
  measure mended "$n"
  peak["mended $n"]=$(peak_kb m FILE)
  measure fresh "$n"
  fresh
  cp -a base w
  peak["fresh $n"]=$(peak_kb w FILE)
  measure list "$n"
  # The mended system again, with names planted beside its rules files; a
  # first run over it leaves them, as every later one does.
  cp -a m p
  for ((i = 0; i < planted; i++)); do
    : >"p/rules/.tagmend-i$((4000000000 + i))-0123456789abcdef"
  done
  run_tagmend "$scratch/p" FILE
  measure planted "$n"
  peak["planted $n"]=$(peak_kb p FILE)
  rm -rf p
done

# --- the table ----------------------------------------------------------------

seconds() { awk -v u="$1" 'BEGIN {printf "%.3f", u / 1e6}'; }

echo
printf '%-6s %-18s %10s %10s %7s %7s %6s %9s\n' \
  N case "tagmend s" "floor s" ratio target pairs "peak KB"
for n in "${sizes[@]}"; do
  for c in "${cases[@]}"; do
    k="$c $n"
    mark=${over[$k]:+">"}
    printf '%-6s %-18s %10s %10s %7s %7s %6s %9s\n' "$n" "${label[$c]}" \
      "$mark$(seconds "${med_a[$k]}")" "$(seconds "${med_b[$k]}")" \
      "$mark$(awk -v r="${ratio[$k]}" 'BEGIN {printf "%.2f", r}')" "${target[$c]}" \
      "${pairs[$k]}" "${peak[$k]}"
  done
done

first=${sizes[0]}
last=${sizes[${#sizes[@]} - 1]}
if [[ $first != "$last" ]]; then
  echo
  echo "growth from $first to $last files (linear: $(awk -v a="$first" -v b="$last" \
    'BEGIN {printf "%.1f", b / a}')):"
  printf '%-18s %10s %10s\n' case tagmend floor
  for c in "${cases[@]}"; do
    mark=${over["$c $last"]:+">"}
    printf '%-18s %10s %10s\n' "${label[$c]}" \
      "$mark$(awk -v a="${med_a["$c $first"]}" -v b="${med_a["$c $last"]}" 'BEGIN {printf "%.1f", b / a}')" \
      "$(awk -v a="${med_b["$c $first"]}" -v b="${med_b["$c $last"]}" 'BEGIN {printf "%.1f", b / a}')"
  done
fi
echo
for n in "${sizes[@]}"; do echo "${facts[$n]}"; done
echo "'>': a run was stopped after ${run_timeout} s; the figure is a lower bound."
