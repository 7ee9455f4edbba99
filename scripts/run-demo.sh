#!/usr/bin/env bash
# Sets up the machine, builds the release tree and boots the built-in default
# board with peisim. Extra arguments go to `peisim boot` (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tools/peisim/peisim boot "$@"
