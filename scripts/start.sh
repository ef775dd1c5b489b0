#!/usr/bin/env bash
# Sets everything up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build-app} bash scripts/build.sh -DORVESSA_BUILD_TESTS=OFF >/dev/null
exec "${BUILD_DIR:-build-app}/app/orvessa"
