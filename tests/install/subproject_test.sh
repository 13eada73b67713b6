#!/usr/bin/env bash
# Builds the project of tests/install/subproject, which adds this source tree with add_subdirectory,
# runs its consumer program and looks for the message in its trace log, and checks that installing
# that project installs its own program and nothing of Logwell.
#
#   subproject_test.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/logwell-subproject-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/consumer_run.sh"

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
cmake -S "$here/subproject" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLOGWELL_SOURCE_DIR="$source_dir" >"$work/configure.log" 2>&1 ||
    fail "configuring the project: $(cat "$work/configure.log")"
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    fail "building the project: $(cat "$work/build.log")"
run_and_find "$work/build/logwell_consumer" "hello from add_subdirectory"

cmake --install "$work/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "installing the project: $(cat "$work/install.log")"
installed=$(cd "$work/prefix" && find . ! -type d | sort | tr '\n' ' ')
[ "$installed" = "./bin/logwell_consumer " ] || fail "installing the project installed: $installed"
echo "subproject_test: logwell::logwell built, nothing of Logwell installed"
