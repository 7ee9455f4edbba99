#!/usr/bin/env bash
# Builds the decoder fuzzers, the data-store source fuzzers (DVAR store,
# defaults table) and the flash layout fuzzer with clang (libFuzzer, ASan,
# UBSan) straight from the firmware sources, seeds them with data made by
# the image tools, and runs each for a bounded time. Exits non-zero when a
# fuzzer finds a crash, a leak-free hang (timeout) or an out-of-memory.
#
#   FUZZ_SECONDS   time per fuzzer (default 60)
#   FUZZ_BUILD_DIR where to build and keep corpora (default build/fuzz)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
out="${FUZZ_BUILD_DIR:-$repo/build/fuzz}"
mkdir -p "$out"

cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$repo" -I"$repo/include")
sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
decoders=("$repo/decompress/uefi_decompress.cpp" "$repo/decompress/lzma_decompress.cpp" "$repo/platform/base_lib.cpp")
lzma_libs=$(pkg-config --libs liblzma)
store_readers=("$repo/variables/dvar_reader.cpp" "$repo/variables/defaults_reader.cpp" "$repo/platform/base_lib.cpp")
store_writers=("$repo/image/dvar/dvar_log.cpp" "$repo/image/guid.cpp" "$repo/image/nvram/nvar_log.cpp"
  "$repo/image/defaults/defaults_table.cpp" "$repo/image/defaults/defaults_description.cpp")
read -r -a toml <<<"$(pkg-config --cflags --libs tomlplusplus)"

echo "run-fuzzers: building in $out"
"$cxx" "${flags[@]}" -O2 -o "$out/make_seeds" "$repo/fuzz/make_seeds.cpp" \
  "$repo/image/compress/standard_encoder.cpp" "$repo/image/compress/lzma_encoder.cpp" $lzma_libs
for fuzzer in standard_decoder lzma_decoder; do
  "$cxx" "${flags[@]}" "${sanitize[@]}" -o "$out/${fuzzer}_fuzzer" "$repo/fuzz/${fuzzer}_fuzzer.cpp" \
    "${decoders[@]}" $lzma_libs
done
"$cxx" "${flags[@]}" -O2 -o "$out/make_store_seeds" "$repo/fuzz/make_store_seeds.cpp" "${store_writers[@]}" "${toml[@]}"
for fuzzer in dvar_store defaults_table; do
  "$cxx" "${flags[@]}" "${sanitize[@]}" -o "$out/${fuzzer}_fuzzer" "$repo/fuzz/${fuzzer}_fuzzer.cpp" "${store_readers[@]}"
done
"$cxx" "${flags[@]}" -O2 -o "$out/make_layout_seeds" "$repo/fuzz/make_layout_seeds.cpp" "$repo/image/flash_layout.cpp" \
  "$repo/image/bytes.cpp"
"$cxx" "${flags[@]}" "${sanitize[@]}" -o "$out/flash_layout_fuzzer" "$repo/fuzz/flash_layout_fuzzer.cpp" \
  "$repo/dxeipl/layout_reader.cpp" "$repo/platform/base_lib.cpp"

rm -rf "$out/seeds"
mkdir -p "$out/seeds/standard_decoder" "$out/seeds/lzma_decoder"
"$out/make_seeds" "$out/seeds/standard_decoder" "$out/seeds/lzma_decoder"
mkdir -p "$out/seeds/dvar_store" "$out/seeds/defaults_table"
"$out/make_store_seeds" "$out/seeds/dvar_store" "$out/seeds/defaults_table" "$repo/variables/builtin_defaults.toml"
mkdir -p "$out/seeds/flash_layout"
"$out/make_layout_seeds" "$out/seeds/flash_layout"

status=0
for fuzzer in standard_decoder lzma_decoder dvar_store defaults_table flash_layout; do
  corpus="$out/corpus/$fuzzer"
  mkdir -p "$corpus" "$out/artifacts/$fuzzer"
  echo "run-fuzzers: $fuzzer for ${seconds}s"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$out/${fuzzer}_fuzzer" "$corpus" "$out/seeds/$fuzzer" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$fuzzer/" >"$out/$fuzzer.log" 2>&1; then
    echo "run-fuzzers: $fuzzer FAILED; see $out/$fuzzer.log and $out/artifacts/$fuzzer/" >&2
    tail -n 40 "$out/$fuzzer.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$out/$fuzzer.log" | tail -n 2
  fi
done
exit $status
