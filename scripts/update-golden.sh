#!/usr/bin/env bash
# Writes the golden files of the demo boot's views (tests/peisim/golden/)
# anew from the current peisim, for a change of a view that is meant.
# Usage: scripts/update-golden.sh [PRESET]   (default: debug)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
cmake --build --preset "$preset" --target peisim peisim_tests
PEI_UPDATE_GOLDEN=1 ASAN_OPTIONS=replace_intrin=0:intercept_memcmp=0:detect_leaks=0 \
  "build/$preset/tests/peisim_tests" --gtest_filter='GoldenOutput.*'
git status --short tests/peisim/golden
git diff --stat -- tests/peisim/golden
