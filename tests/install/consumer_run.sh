# Shell functions of the install tests, sourced by them: fail, and run_and_find, which runs a
# consumer program in directories of its own under $work (set by the sourcing script) and looks for
# its message in its trace log.

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs program (whose file name names its log) with message in directories of its own, then checks
# that its trace log holds the message as a line of its own (after the level mark, if given).
run_and_find() {
    local program=$1 message=$2 mark=${3:-}
    local name run log
    name=$(basename "$program")
    run="$work/run-$name"
    mkdir -p "$run/appdata/tracelogs" "$run/shared"
    local printed
    printed=$(OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared" "$program" "$message") ||
        fail "$name exited with status $?"
    [ "$printed" = "$run/appdata/tracelogs" ] || fail "$name reports the log directory '$printed'"
    log="$run/appdata/tracelogs/${name}_trace.log"
    [ -f "$log" ] || fail "$name left no trace log $log"
    # A line "TIME | consumer says MESSAGE" with a time in front.
    awk -v want="${mark}consumer says $message" '
        { bar = index($0, " | ") }
        bar > 1 && substr($0, bar + 3) == want { found = 1 }
        END { exit !found }' "$log" ||
        fail "$name's message is not in $log: $(cat "$log")"
    echo "$name: found its message in $log"
}
