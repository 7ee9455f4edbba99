#!/usr/bin/env bash
# Sets up the machine, builds what the demo needs (peisim and the sample
# modules it packs into the demo image, sharing the tree of the test
# command) and boots the built-in default board with peisim. Extra
# arguments go to `peisim boot` (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."
step() { echo "run-demo: $*" >&2; }
step "checking the packages (scripts/setup.sh)"
bash scripts/setup.sh >&2
step "configuring build/debug"
cmake --preset debug >/dev/null
step "building peisim and the sample modules"
# Ninja's [done/total] lines are the progress; they go to standard error so
# that --json output stays one object.
cmake --build --preset debug --target peisim >&2
step "booting the demo board"
exec build/debug/tools/peisim/peisim boot "$@"
