#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a fixed time
# (FUZZ_SECONDS, 60 by default), starting from the committed corpus. New
# inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/artifacts/.
# Prints the executions of each target; fails when a target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
targets=(run settle parsers)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
summary=()
for target in "${targets[@]}"; do
  work="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  output="build/fuzz/$target.log"
  echo "fuzz: $target for ${seconds} s"
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -dict=fuzz/tagmend.dict \
      -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" >"$output" 2>&1; then
    status=1
    tail -n 40 "$output"
    summary+=("$target: FAILED, see $output and $artifacts")
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$output" | tail -n 1)
  summary+=("$target: ${runs:-?} executions in ${seconds} s")
done
printf 'fuzz: %s\n' "${summary[@]}"
exit "$status"
