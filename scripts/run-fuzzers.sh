#!/usr/bin/env bash
# Builds the fuzz harnesses (the fuzz preset: clang, libFuzzer, ASan and
# UBSan), seeds them with what the image tools make, and runs each for a
# bounded time, a few at once. Exits non-zero when one finds a crash, a hang
# or an out-of-memory. The harnesses and their seed programs are listed in
# fuzz/CMakeLists.txt, one line each; this script runs whatever is there.
#
#   FUZZ_SECONDS  time per harness (default 30)
#   FUZZ_RUNS     stop a harness after this many executions, if sooner
#                 (default: no bound but the time)
#   FUZZ_JOBS     harnesses run at once (default 3)
#   FUZZ_ONLY     names of the harnesses to run (default: all)
# Corpora grow in build/fuzz/corpus/<name> and are kept between runs; what a
# harness finds lands in build/fuzz/artifacts/<name>, its log in build/fuzz/logs.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
runs="${FUZZ_RUNS:--1}"
jobs="${FUZZ_JOBS:-3}"
out="$repo/build/fuzz"
cd "$repo"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${PEI_BUILD_JOBS:-6}" >/dev/null
mapfile -t fuzzers < <(grep -v '^$' "$out/fuzz/fuzzers.txt")
mapfile -t seed_commands < <(grep -v '^$' "$out/fuzz/seed_programs.txt")

# Each seed command names its program and its arguments, @SEEDS@ standing
# for the seed root; every harness's folder exists before they run.
rm -rf "$out/seeds"
for name in "${fuzzers[@]}"; do mkdir -p "$out/seeds/$name"; done
for command in "${seed_commands[@]}"; do
  read -r -a words <<<"${command//@SEEDS@/$out/seeds}"
  "$out/fuzz/${words[0]}" "${words[@]:1}"
done
if [ -n "${FUZZ_ONLY:-}" ]; then read -r -a fuzzers <<<"$FUZZ_ONLY"; fi

# The board's memory lies where the sanitizer keeps its shadow gap: the
# intrinsics' range checks refuse it (the firmware's copies are instrumented
# loops instead), as in the sanitizer test run.
export ASAN_OPTIONS="replace_intrin=0:intercept_memcmp=0:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
  local name=$1
  mkdir -p "$out/corpus/$name" "$out/artifacts/$name" "$out/logs"
  "$out/fuzz/${name}_fuzzer" "$out/corpus/$name" "$out/seeds/$name" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/artifacts/$name/" >"$out/logs/$name.log" 2>&1
}

echo "run-fuzzers: ${#fuzzers[@]} harnesses, ${seconds}s each, $jobs at a time"
declare -A pids=()
status=0
finish() {
  local name=$1
  if wait "${pids[$name]}"; then
    local runs cov
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$out/logs/$name.log" | tail -n 1 | grep -o '[0-9]*$' || echo "?")
    printf 'run-fuzzers: %-18s ok: %s executions, coverage %s\n' "$name" "$runs" "$cov"
  else
    echo "run-fuzzers: $name FAILED; see $out/logs/$name.log and $out/artifacts/$name/" >&2
    tail -n 40 "$out/logs/$name.log" >&2
    status=1
  fi
  unset "pids[$name]"
}
for name in "${fuzzers[@]}"; do
  while [ "${#pids[@]}" -ge "$jobs" ]; do
    wait -n || true
    for running in "${!pids[@]}"; do
      kill -0 "${pids[$running]}" 2>/dev/null || finish "$running"
    done
  done
  run "$name" &
  pids[$name]=$!
done
for running in "${!pids[@]}"; do finish "$running"; done
exit $status
