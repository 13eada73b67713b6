#!/usr/bin/env bash
# Builds Logwell from nothing and runs every test.
#
#   scripts/run-tests.sh                  normal build in build/tests
#   LOGWELL_SANITIZE=address,undefined scripts/run-tests.sh     in build/tests-address-undefined
#   LOGWELL_SANITIZE=thread scripts/run-tests.sh                in build/tests-thread
#
# At the end it lists every test that was skipped, with its reason. Afterwards `ctest` in that
# directory runs the tests again (for the plain build, in build/ too). LOGWELL_BUILD_DIR chooses the
# build directory (it is removed first), LOGWELL_JOBS how many jobs build and test at once, and
# LOGWELL_EXCLUDE_LABEL leaves out the tests of a CTest label (a regular expression, as for
# `ctest -LE`): LOGWELL_EXCLUDE_LABEL=collector skips the tests that run collector daemons.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${LOGWELL_SANITIZE:-}"
default_dir="build/tests${sanitize:+-${sanitize//,/-}}"
build_dir="${LOGWELL_BUILD_DIR:-$default_dir}"
jobs="${LOGWELL_JOBS:-$(nproc)}"

rm -rf "$build_dir"
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLOGWELL_WERROR=ON \
    -DLOGWELL_SANITIZE="$sanitize" \
    -DLOGWELL_BUILD_BENCHMARKS="${LOGWELL_BUILD_BENCHMARKS:-OFF}"
cmake --build "$build_dir" -j "$jobs"

# `ctest` in build/ itself runs the plain suite too, unless build/ is a build tree of its own.
if [ "$build_dir" = build/tests ] && [ ! -e build/CMakeCache.txt ]; then
    cat >build/CTestTestfile.cmake <<'EOF'
# Written by scripts/run-tests.sh: ctest here runs the tests of build/tests.
subdirs("tests")
EOF
fi

# Sanitizer findings fail the test that caused them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

exclude=()
if [ -n "${LOGWELL_EXCLUDE_LABEL:-}" ]; then
    exclude=(-LE "$LOGWELL_EXCLUDE_LABEL")
fi
ctest_output="$build_dir/ctest-output.txt"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "${exclude[@]}" 2>&1 |
    tee "$ctest_output" || status=$?

# Every test that did not run, with its reason: the words a GoogleTest case gave after "Skipped",
# or else the last line the test printed. Then ctest's closing line again, so that it stays last.
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$ctest_output")
if [ "${#skipped[@]}" -gt 0 ]; then
    echo
    echo "Skipped, and why:"
    for name in "${skipped[@]}"; do
        reason=$(awk -v name="$name" '
            $0 ~ /^[0-9]+\/[0-9]+ Test: / { mine = (substr($0, index($0, ": ") + 2) == name); next }
            !mine { next }
            /^Output:$/ { inside = 1; getline; next }
            /^<end of output>$/ { inside = 0; mine = 0; next }
            !inside { next }
            given && /^\[  SKIPPED \]/ { given = 0; done = 1 }
            given { gtest = gtest (gtest == "" ? "" : " ") $0 }
            !done && /: Skipped$/ { given = 1 }
            NF { last = $0 }
            END { print (done ? gtest : last) }
        ' "$build_dir/Testing/Temporary/LastTest.log")
        echo "  $name: ${reason:-no reason given}"
    done
    grep -E '^[0-9]+% tests passed' "$ctest_output" | tail -1
fi
exit "$status"
