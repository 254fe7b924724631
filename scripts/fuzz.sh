#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets of tests/fuzz with clang into their own build
# folder and runs each for a fixed time, two at a time; any finding (a crash,
# a sanitizer report, a leak, a timeout) fails the script. Findings are kept
# in the build folder as reproducers: run the target with the file as its
# only argument.
#   ORVEX_FUZZ_TARGETS       the targets to run, by name (the list below)
#   ORVEX_FUZZ_SECONDS (40)  time per target
#   ORVEX_FUZZ_JOBS (2)      targets run at once
#   ORVEX_FUZZ_BUILD_DIR (build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ORVEX_FUZZ_SECONDS:-40}
jobs=${ORVEX_FUZZ_JOBS:-2}
build_dir=${ORVEX_FUZZ_BUILD_DIR:-build-fuzz}
read -r -a targets <<<"${ORVEX_FUZZ_TARGETS:-mci_string settings mixer_api disc_image nero_image toc_image}"
# A Nero image holds its sectors before its chunks: room for a few.
declare -A max_len=([nero_image]=16384)

# clang and its fuzzer runtime are needed for this step only.
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev

cmake -S tests/fuzz -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build_dir" --target fuzz_targets -- -j"$(nproc)"

unset LSAN_OPTIONS
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

out="$build_dir/runs"
rm -rf "$out"
mkdir -p "$out"
# Seeds written by the tests' image writer, beside the committed ones.
"$build_dir/fuzz_image_seeds" "$out/seeds"
run_one() {
  local t=$1
  mkdir -p "$out/$t/corpus" "$out/$t/findings"
  # New inputs go to the run's own corpus; the seeds are only read.
  local seeds=()
  for d in "tests/fuzz/corpus/$t" "$out/seeds/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  local rc=0
  "$build_dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$t]:-4096}" \
    -print_final_stats=1 -dict="tests/fuzz/$t.dict" -artifact_prefix="$out/$t/findings/" \
    "$out/$t/corpus" "${seeds[@]}" >"$out/$t/log" 2>&1 || rc=$?
  echo "$rc" >"$out/$t/rc"
}

pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  for t in "${pending[@]:0:$jobs}"; do run_one "$t" & done
  wait
  pending=("${pending[@]:$jobs}")
done

failed=0
printf '%-12s %12s %10s %9s  %s\n' target runs inputs/s findings result
for t in "${targets[@]}"; do
  rc=$(cat "$out/$t/rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t/log" | tail -1)
  findings=$(find "$out/$t/findings" -type f | wc -l)
  result=ok
  if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
    result="FAILED (exit $rc), see $out/$t/log"
    failed=1
  fi
  printf '%-12s %12s %10s %9s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$findings" "$result"
done
exit $failed
