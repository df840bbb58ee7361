#!/usr/bin/env bash
# Starts the agent of the CI build on the current desktop (DISPLAY, session bus).
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/ci/src/qvl-telemetry-agent
