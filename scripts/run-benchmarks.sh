#!/usr/bin/env bash
# Builds the release preset, runs every benchmark program under
# build/release/benchmarks, times `peisim decompress` against `xz -d` and
# `gzip -d` as whole processes, times QEMU booting the q35 image against a
# floor image, and gives the ia32 boot's use of temporary RAM on QEMU; then
# prints one markdown table of all the figures (the README's performance
# section).
#
#   BENCH_RUNS    timed runs of each whole process (default 15; the median counts)
#   BENCH_FILTER  --benchmark_filter for the benchmark programs (default: all)
#   BENCH_JOBS    build jobs (default 8)
#
# The two 4 MiB inputs are made the same way every time, in
# build/release/bench-inputs:
#   binaries.bin  the release build's host programs (tools/*, tests/*_tests),
#                 stripped of symbols, concatenated in path order, cut at 4 MiB
#   text.txt      the repository's tracked sources and documents (*.cpp *.h
#                 *.md *.sh *.txt *.cmake, in `git ls-files` order),
#                 concatenated, repeated until 4 MiB and cut there
#   random.bin    random-ish bytes: each the AND of two bytes of perl's
#                 generator seeded with 26, so a bit is set one time in four
#                 (about 6.5 bits of entropy a byte, no repeats worth a match)
# Each is compressed with `peisim compress` (standard and lzma) and with
# `gzip -9`. The lzma files carry the 13-byte .lzma header, so `xz -d
# --format=lzma` expands the very bytes peisim does; gzip has its own format
# of the same input. Every output is compared with the input before timing.
#
# On QEMU the q35 image (`peisim build boards/q35.toml`) and a floor image,
# whose reset vector ends QEMU through the debug-exit device at once, boot
# on the same machine as whole QEMU processes, from the start to the debug
# exit (status 33 for both, checked first): the ratio is what the firmware's
# boot costs on top of QEMU's own start and end. Both run again with the
# devices the views of `peisim qemu` read attached (but not its trace).
# The benchmark programs read the same inputs (PEI_BENCH_INPUTS). In the
# table x_gzip and x_xz are the reference's time over ours: above 1, peisim
# is the faster.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/release"
runs="${BENCH_RUNS:-15}"
inputs="$build/bench-inputs"
cd "$repo"

for tool in hyperfine jq xz gzip strip perl; do
  command -v "$tool" >/dev/null || {
    echo "run-benchmarks: $tool not found (scripts/setup.sh installs it)" >&2
    exit 2
  }
done

cmake --preset release >/dev/null
cmake --build --preset release -j "${BENCH_JOBS:-8}" >/dev/null
peisim="$build/tools/peisim/peisim"
readonly size=$((4 << 20))
readonly input_files=(binaries.bin text.txt random.bin)

make_inputs() {
  rm -rf "$inputs"
  mkdir -p "$inputs/stripped"
  local program
  while read -r program; do
    strip -o "$inputs/stripped/$(echo "${program#"$build"/}" | tr / _)" "$program"
  done < <(find "$build/tools" "$build/tests" -maxdepth 2 -type f -perm -u+x \( -path '*/tools/*/*' -o -name '*_tests' \) |
    LC_ALL=C sort)
  find "$inputs/stripped" -type f | LC_ALL=C sort | xargs cat >"$inputs/binaries.bin"
  truncate -s "$size" "$inputs/binaries.bin"
  rm -rf "$inputs/stripped"

  git ls-files -- '*.cpp' '*.h' '*.md' '*.sh' '*.txt' '*.cmake' | xargs cat >"$inputs/sources.txt"
  : >"$inputs/text.txt"
  while [ "$(stat -c %s "$inputs/text.txt")" -lt "$size" ]; do cat "$inputs/sources.txt" >>"$inputs/text.txt"; done
  truncate -s "$size" "$inputs/text.txt"
  rm "$inputs/sources.txt"

  perl -e 'srand(26); binmode STDOUT; for (my $left = $ARGV[0]; $left > 0; $left -= 65536) {
    print pack("C*", map { int(rand(256)) & int(rand(256)) } 1 .. ($left < 65536 ? $left : 65536)) }' "$size" \
    >"$inputs/random.bin"

  local input
  for input in "${input_files[@]}"; do
    # truncate pads a short file with zeros: the build was not all there.
    [ "$(tail -c 65536 "$inputs/$input" | tr -d '\0' | wc -c)" -gt 0 ] || {
      echo "run-benchmarks: $input is short of $size bytes" >&2
      exit 1
    }
    "$peisim" compress --algorithm standard "$inputs/$input" "$inputs/$input.standard" >/dev/null
    "$peisim" compress --algorithm lzma "$inputs/$input" "$inputs/$input.lzma" >/dev/null
    gzip -9 -n -c "$inputs/$input" >"$inputs/$input.gz"
  done
}

# A decoder's output must be the input before it is timed.
check_output() {
  local expected=$1 got=$2 what=$3
  cmp -s "$expected" "$got" || {
    echo "run-benchmarks: $what did not reproduce $(basename "$expected")" >&2
    exit 1
  }
}

# One run of a command started directly (no shell): "wall cpu", its wall
# time and its processor time (user and system) in milliseconds. A failing
# command stops the script with hyperfine's message, unless exit statuses
# are checked elsewhere (hyperfine_options=(--ignore-failure)).
hyperfine_options=()
run_ms() {
  local json log
  json="$(mktemp)" log="$(mktemp)"
  if ! hyperfine --shell=none "${hyperfine_options[@]}" --runs 1 --export-json "$json" --style none "$@" >/dev/null 2>"$log"; then
    cat "$log" >&2
    exit 1
  fi
  jq -r '.results[0] | "\(.times[0] * 1000) \((.user + .system) * 1000)"' "$json"
  rm -f "$json" "$log"
}

# Medians in milliseconds of two commands: "ours_wall ours_cpu theirs_wall
# theirs_cpu". The two take turns, so that other work on the machine weighs
# on both alike; processor time is the steadier figure on a busy machine.
median_pair_ms() {
  local ours=$1 theirs=$2 round
  local -a ours_runs=() theirs_runs=()
  run_ms "$ours" >/dev/null  # warms the page cache and the dynamic loader's files
  run_ms "$theirs" >/dev/null
  for ((round = 0; round < runs; round++)); do
    ours_runs+=("$(run_ms "$ours")")
    theirs_runs+=("$(run_ms "$theirs")")
  done
  local medians='[.[] | split(" ") | map(tonumber)] | [(map(.[0]) | sort), (map(.[1]) | sort)]
    | map(.[length / 2 | floor]) | "\(.[0]) \(.[1])"'
  echo "$(printf '%s\n' "${ours_runs[@]}" | jq -R . | jq -rs "$medians")" \
    "$(printf '%s\n' "${theirs_runs[@]}" | jq -R . | jq -rs "$medians")"
}

rows=()

# Whole processes: the decoders as a user runs them, each writing its file.
time_processes() {
  local input algorithm reference_name
  local -a reference
  for input in "${input_files[@]}"; do
    for algorithm in standard lzma; do
      local in="$inputs/$input"
      if [ "$algorithm" = lzma ]; then
        reference_name="xz -d"
        reference=(xz -d -k -f --format=lzma "$in.lzma")
      else
        reference_name="gzip -d"
        reference=(gzip -d -k -f "$in.gz")
      fi
      local ours_out="$in.$algorithm.out"
      "$peisim" decompress --algorithm "$algorithm" "$in.$algorithm" "$ours_out" >/dev/null
      check_output "$in" "$ours_out" "peisim decompress --algorithm $algorithm"
      # The reference tools write next to their input, without the suffix.
      mv "$in" "$in.original"
      "${reference[@]}"
      check_output "$in.original" "$in" "$reference_name"
      local ours ours_cpu theirs theirs_cpu
      read -r ours ours_cpu theirs theirs_cpu < <(median_pair_ms \
        "$peisim decompress --algorithm $algorithm $in.$algorithm $ours_out" "${reference[*]}")
      mv "$in.original" "$in"
      rm -f "$ours_out"
      rows+=("$(printf '| peisim decompress %s, %s | %.1f ms | %s %.1f ms, x_%s %.2f; processor %.1f ms against %.1f ms, x_%s %.2f |' \
        "$algorithm" "${input%.*}" "$ours" "$reference_name" "$theirs" "${reference_name%% *}" \
        "$(jq -n "$theirs / $ours")" "$ours_cpu" "$theirs_cpu" "${reference_name%% *}" "$(jq -n "$theirs_cpu / $ours_cpu")")")
    done
  done
}

# QEMU's whole process with the q35 image and with the floor image, the
# machine of scripts/run-qemu.sh; and the temporary RAM the boot used before
# memory, as peisim qemu reports it.
time_qemu() {
  command -v qemu-system-x86_64 >/dev/null || {
    rows+=("| QEMU boot | not run | qemu-system-x86_64 is not installed |")
    return
  }
  local q35="$inputs/q35.bin" floor="$inputs/floor.bin"
  "$peisim" build boards/q35.toml -o "$q35" >/dev/null
  # mov dx, 0x501; mov al, 0x10; out dx, al; cli; hlt at the reset vector.
  { head -c $((0x10000 - 16)) /dev/zero | tr '\0' '\377'; printf '\xba\x01\x05\xb0\x10\xee\xfa\xf4'
    head -c 8 /dev/zero | tr '\0' '\377'; } >"$floor"
  local machine="qemu-system-x86_64 -M q35 -m 256 -nodefaults -display none -device isa-debug-exit,iobase=0x501,iosize=1"
  machine+=" -device ioh3420,id=root_port,bus=pcie.0,addr=1c.0,chassis=1 -drive if=pflash,format=raw,readonly=on,file="
  local image status
  for image in "$q35" "$floor"; do
    status=0
    $machine"$image" || status=$?
    [ "$status" -eq 33 ] || {
      echo "run-benchmarks: $(basename "$image") ended QEMU with $status, not the debug exit's 33" >&2
      exit 1
    }
  done
  # The same machine with the devices the views read (COM1, the debug
  # channel, the POST-code capture, as scripts/run-qemu.sh attaches them,
  # without its trace): the firmware sends its debug channel only where a
  # listener answers.
  local views=" -serial file:/dev/null -chardev file,id=agent,path=/dev/null"
  views+=" -device isa-debugcon,iobase=0x402,chardev=agent -chardev file,id=post,path=/dev/null"
  views+=" -device isa-debugcon,iobase=0x80,chardev=post"
  local ours ours_cpu theirs theirs_cpu what options
  hyperfine_options=(--ignore-failure)
  for what in bare views; do
    options=""
    [ "$what" = bare ] || options=$views
    read -r ours ours_cpu theirs theirs_cpu < <(median_pair_ms "$machine$q35$options" "$machine$floor$options")
    rows+=("$(printf '| QEMU q35 boot of boards/q35.toml to the debug exit (whole QEMU process%s) | %.1f ms | floor image %.1f ms, x_floor %.2f; processor %.1f ms against %.1f ms, x_floor %.2f |' \
      "$([ "$what" = bare ] || echo ', COM1, debug channel and POST codes attached')" \
      "$ours" "$theirs" "$(jq -n "$ours / $theirs")" "$ours_cpu" "$theirs_cpu" "$(jq -n "$ours_cpu / $theirs_cpu")")")
  done
  hyperfine_options=()
  local used
  used=$("$peisim" qemu "$q35" --json | jq -r '.temporary_ram | "\(.stack_bytes_used) \(.hob_list_bytes) \(.stack_size)"')
  read -r stack hobs stack_size <<<"$used"
  rows+=("| ia32 boot on QEMU before memory: stack high-water + HOB list | $((stack + hobs)) bytes | stack $stack of $stack_size, HOB list $hobs |")
}

# Every benchmark program: each benchmark's name, time and its counters
# (whatever members Google Benchmark does not define itself).
run_benchmark_programs() {
  local program json
  json="$(mktemp)"
  while read -r program; do
    PEI_BENCH_INPUTS="$inputs" "$program" --benchmark_format=json --benchmark_filter="${BENCH_FILTER:-.}" >"$json"
    mapfile -t -O "${#rows[@]}" rows < <(jq -r --arg program "$(basename "$program")" '
      def figure: if . == (. | floor) and (. | fabs) >= 100 then (. | tostring)
                  elif (. | fabs) >= 100 then (. * 10 | round / 10 | tostring)
                  else (. * 1000 | round / 1000 | tostring) end;
      .benchmarks[]
      | select(.run_type != "aggregate" or .aggregate_name == "median")
      | . as $b
      | [to_entries[]
         | select(.key | IN("name", "family_index", "per_family_instance_index", "run_name", "run_type",
                            "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time",
                            "time_unit", "aggregate_name", "aggregate_unit", "label", "error_occurred",
                            "error_message") | not)
         | "\(.key) \(.value | figure)"]
      | "| \($program) \($b.name) | \($b.real_time | figure) \($b.time_unit) | \(join(", ")) |"' "$json")
  done < <(find "$build/benchmarks" -maxdepth 1 -type f -perm -u+x -name '*_benchmark' | LC_ALL=C sort)
  rm -f "$json"
}

make_inputs
run_benchmark_programs
time_processes
time_qemu

echo "| Benchmark | Time | Figures |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
