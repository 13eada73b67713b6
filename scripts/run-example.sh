#!/usr/bin/env bash
# Builds liblogwell.so and the example client (logging through the C++ helper), then runs it.
#
#   scripts/run-example.sh
#
# Unless OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR are set, the example logs into directories
# inside the build tree (build/example-data/), so nothing is written under /var. LOGWELL_BUILD_DIR
# chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${LOGWELL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target logwell logwell_example

data_dir="$(cd "$build_dir" && pwd)/example-data"
if [ -z "${OXPUBAPPDATADIR:-}" ]; then
    export OXPUBAPPDATADIR="$data_dir/appdata"
    mkdir -p "$OXPUBAPPDATADIR/tracelogs"
    echo "OXPUBAPPDATADIR is not set: logging under $OXPUBAPPDATADIR/tracelogs"
elif [ ! -d "$OXPUBAPPDATADIR/tracelogs" ]; then
    echo "note: $OXPUBAPPDATADIR/tracelogs does not exist; nothing will be logged until it does"
fi
if [ -z "${OXKEMTMPSHAREDFILEDIR:-}" ]; then
    export OXKEMTMPSHAREDFILEDIR="$data_dir/shared"
    mkdir -p "$OXKEMTMPSHAREDFILEDIR"
    echo "OXKEMTMPSHAREDFILEDIR is not set: lock files go to $OXKEMTMPSHAREDFILEDIR"
fi

"$build_dir/logwell_example"
