#!/usr/bin/env bash
# The shell benchmark (see bench_shell.py), on the release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 bench/shell/bench_shell.py build/release "$@"
