#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/ci/src/quarvel-telemetry-agent ]; then
  echo "The desktop window is not built yet: there is no agent program to start." >&2
  exit 1
fi
exec build/ci/src/quarvel-telemetry-agent
