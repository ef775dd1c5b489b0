#!/usr/bin/env bash
# Sets everything up, builds and starts the program, saying what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-app}
echo "Checking the packages the program needs..." >&2
bash scripts/setup.sh
echo "Building the program into $build_dir (a minute or two the first time)..." >&2
# The build's progress lines and its errors, not its every command.
if ! BUILD_DIR="$build_dir" bash scripts/build.sh -DORVESSA_BUILD_TESTS=OFF \
        > >(grep --line-buffered -E '^\[ *[0-9]+%\]|error|Error' >&2) 2>&1; then
    echo "The build failed; its whole output: BUILD_DIR=$build_dir bash scripts/build.sh" >&2
    exit 1
fi
echo "Starting $build_dir/app/orvessa" >&2
exec "$build_dir/app/orvessa"
