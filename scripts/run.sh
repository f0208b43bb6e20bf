#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds Orlune and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DORLUNE_BUILD_TESTS=OFF
exec build/orlune
