#!/usr/bin/env bash
# Sets up the machine, builds (sharing the tree of the test command) and boots the built-in default
# board with peisim. Extra arguments go to `peisim boot` (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
exec build/debug/tools/peisim/peisim boot "$@"
