#!/usr/bin/env bash
# Installs a build of Logwell into a temporary prefix, builds the consumer program against it twice
# (CMake with find_package(logwell), and the compiler with the flags of pkg-config), runs each in
# fresh application-data and shared directories, and looks for its message in its trace log. (The
# Debian packages are checked by packages_test.sh.)
#
#   install_test.sh BUILD_DIR CONSUMER_DIR CMAKE GENERATOR CXX PKG_CONFIG [SANITIZERS]
#
# PKG_CONFIG may be empty: the pkg-config half is then skipped with a message. SANITIZERS is the
# build's LOGWELL_SANITIZE; the consumer is built with the same sanitizers, whose runtime an
# instrumented liblogwell.so needs in the program that loads it.
set -euo pipefail

build_dir=$1
consumer_dir=$2
cmake=$3
generator=$4
cxx=$5
pkg_config=$6
sanitize=${7:-}

# The consumers log at info: a threshold that the runner's environment sets must not filter them.
unset LOGWELL_LEVEL

work=$(mktemp -d /tmp/logwell-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

flags=()
if [ -n "$sanitize" ]; then
    flags=("-fsanitize=$sanitize" -fno-omit-frame-pointer)
fi

# fail and run_and_find, which write under $work.
source "$(dirname "$0")/consumer_run.sh"

echo "== installing $build_dir into $prefix"
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
for header in logwell.h Client.h; do
    [ -f "$prefix/include/logwell/$header" ] || fail "the header $header is not installed"
done
library=$(find "$prefix" -name 'liblogwell.so.*.*.*' -type f | head -n 1)
[ -n "$library" ] || fail "liblogwell.so is not installed"
soname_link="$(dirname "$library")/liblogwell.so.1"
[ -L "$soname_link" ] || fail "the SONAME link $soname_link is missing"

docdir="$prefix/share/doc/logwell"
for doc in using.md configuration.md log-files.md examples/logwell_example.cpp; do
    [ -f "$docdir/$doc" ] || fail "the documentation $doc is not installed in $docdir"
done

if [ -e "$prefix/bin/logwell-config" ]; then
    "$prefix/bin/logwell-config" --help >/dev/null || fail "the installed logwell-config does not run"
fi

echo "== find_package(logwell)"
"$cmake" -S "$consumer_dir" -B "$work/cmake-build" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${flags[*]:-}" >"$work/configure.log" 2>&1 ||
    fail "configuring the consumer: $(cat "$work/configure.log")"
"$cmake" --build "$work/cmake-build" >"$work/build.log" 2>&1 ||
    fail "building the consumer: $(cat "$work/build.log")"
run_and_find "$work/cmake-build/logwell_consumer" "hello from find_package"

echo "== pkg-config"
if [ -z "$pkg_config" ]; then
    echo "skipped: no pkg-config program was found"
else
    pc_file=$(find "$prefix" -name logwell.pc | head -n 1)
    [ -n "$pc_file" ] || fail "logwell.pc is not installed"
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(dirname "$pc_file")
    read -r -a cflags <<<"$("$pkg_config" --cflags logwell)"
    read -r -a libs <<<"$("$pkg_config" --libs logwell)"
    libdir=$("$pkg_config" --variable=libdir logwell)
    mkdir -p "$work/pc-build"
    "$cxx" -std=c++17 "${flags[@]}" "${cflags[@]}" "$consumer_dir/consumer.cpp" -o \
        "$work/pc-build/logwell_consumer_pc" "${libs[@]}" "-Wl,-rpath,$libdir" ||
        fail "building the consumer with the flags of pkg-config"
    run_and_find "$work/pc-build/logwell_consumer_pc" "hello from pkg-config"
fi

echo "== {fmt} formatting through the installed helper"
fmt_consumer_dir="$(dirname "$consumer_dir")/consumer-fmt"
if ! "$cmake" -S "$fmt_consumer_dir" -B "$work/fmt-build" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${flags[*]:-}" >"$work/fmt-configure.log" 2>&1; then
    grep -q LOGWELL_NO_FMT "$work/fmt-configure.log" ||
        fail "configuring the {fmt} consumer: $(cat "$work/fmt-configure.log")"
    echo "skipped: {fmt} is not installed (libfmt-dev)"
else
    "$cmake" --build "$work/fmt-build" >"$work/fmt-build.log" 2>&1 ||
        fail "building the {fmt} consumer: $(cat "$work/fmt-build.log")"
    run_and_find "$work/fmt-build/logwell_consumer_fmt" "hello from fmt" "I "
    # The documentation's pkg-config line for a program that uses {fmt}.
    if [ -n "$pkg_config" ] && "$pkg_config" --exists fmt; then
        read -r -a cflags <<<"$("$pkg_config" --cflags logwell fmt)"
        read -r -a libs <<<"$("$pkg_config" --libs logwell fmt)"
        mkdir -p "$work/pc-fmt-build"
        "$cxx" -std=c++17 "${flags[@]}" "${cflags[@]}" "$fmt_consumer_dir/consumer.cpp" -o \
            "$work/pc-fmt-build/logwell_consumer_fmt_pc" "${libs[@]}" \
            "-Wl,-rpath,$("$pkg_config" --variable=libdir logwell)" ||
            fail "building the {fmt} consumer with the flags of pkg-config for logwell and fmt"
        run_and_find "$work/pc-fmt-build/logwell_consumer_fmt_pc" "hello from fmt and pkg-config" "I "
    fi
fi

