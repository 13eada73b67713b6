#!/usr/bin/env bash
# Reads trace logs of each line format with lnav and the documentation's format definition, as a
# user would, and checks what lnav makes of them: the format it detects, the count of lines it
# reports for each level, the fields it extracts (tag, source file and line; process and thread in
# ISO and JSON), a query of every line's body (which lnav 0.11 aborts on for a log whose first
# line is empty, as a Classic log with headers is, unless the format reads its header lines as
# records), and, for JSON, that every line is one object. lnav runs headless with a home, a
# configuration and a temporary directory of its own.
#
#   lnav_test.sh SAMPLE_PROGRAM LIBRARY FORMAT_FILE
#
# SAMPLE_PROGRAM LIBRARY sample writes a real log of known content through the library, as
# logwell_format_sample describes, in the format its logwell.ini names, with the header and footer,
# tag names and the count of dropped messages on.
# Where lnav is missing the test is skipped (exit 77), unless LOGWELL_REQUIRE_LNAV=1 (set in CI)
# makes that a failure; jq is needed the same way for the JSON check.
set -euo pipefail

sample=$1
library=$2
format_file=$3

for tool in lnav jq; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${LOGWELL_REQUIRE_LNAV:-0}" = 1 ]; then
            echo "FAILED: $tool is not installed (install Debian's $tool package)" >&2
            exit 1
        fi
        echo "skipped: $tool is not installed (Debian's $tool package runs this test)"
        exit 77
    fi
done

work=$(mktemp -d /tmp/logwell-lnav-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/config/formats/logwell"
cp "$format_file" "$work/config/formats/logwell/logwell.json"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/tmp"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs one SQL query over a log and prints its result as CSV without the header line.
query() {
    local log=$1 sql=$2 out
    out=$(lnav -N -I "$work/config" -n -c ";$sql" -c ':write-csv-to -' "$log" 2>&1) ||
        fail "lnav failed on \"$sql\" over $(basename "$log"): $out"
    case $out in
        *"GURU MEDITATION"* | *"Assertion"*) fail "lnav crashed on \"$sql\" over $(basename "$log")" ;;
    esac
    printf '%s\n' "$out" | tail -n +2
}

# The definition loads and its samples match, without a single warning.
warnings=$(lnav -N -W -I "$work/config" -n -q -c ':echo loaded' 2>&1 | grep -v '^loaded$' || true)
[ -z "$warnings" ] || fail "lnav warns about the format definition: $warnings"

failures=0
check() {
    local what=$1 got=$2 want=$3
    if [ "$got" = "$want" ]; then
        echo "  $what: $got"
    else
        echo "FAILED: $what: got \"$got\", want \"$want\"" >&2
        failures=$((failures + 1))
    fi
}

for format in Classic ISO JSON; do
    run="$work/$format"
    mkdir -p "$run/appdata/tracelogs" "$run/shared"
    printf '[Logwell]\nTraceLog_LineFormat=%s\nTraceLog_WriteLogHeaderFooter=True\nTraceLog_LogTagNames=True\nTraceLog_LogDroppedCount=True\n' \
        "$format" >"$run/appdata/tracelogs/logwell.ini"
    (cd "$run" && OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared" \
        "$sample" "$library" sample >"$run/facts.txt") || fail "$sample could not write a $format log"
    log="$run/appdata/tracelogs/$(basename "$sample")_trace.log"
    echo "$format ($(wc -l <"$log") lines):"
    case $format in
        Classic)
            name=logwell_classic
            # Two lines of the long message; the overflow line and the count after it as
            # warnings; the messages without a level, the start and stop lines as info. The empty
            # and separator lines of the header and footer have no time: lnav calls them invalid.
            levels="trace=1 debug=2 info=20 warning=6 error=5 fatal=6"
            ;;
        ISO)
            name=logwell_iso
            levels="trace=1 debug=2 info=20 warning=5 error=5 fatal=6"
            ;;
        JSON)
            name=logwell_json
            # The long message is one object.
            levels="trace=1 debug=2 info=19 warning=5 error=5 fatal=6"
            ;;
    esac
    check "format" "$(query "$log" "SELECT DISTINCT log_format FROM all_logs")" "$name"
    counts=$(query "$log" "SELECT log_level || '=' || count(*) FROM all_logs
                           WHERE log_level <> 'invalid' GROUP BY log_level ORDER BY log_level")
    check "lines per level" "$(echo $counts)" "$levels"
    check "lines tagged net" "$(query "$log" "SELECT count(*) FROM $name WHERE tag = 'net'")" 5
    check "lines at main.cpp:42" \
        "$(query "$log" "SELECT count(*) FROM $name WHERE file = 'main.cpp' AND line = 42")" 4
    check "bodies read" \
        "$(query "$log" "SELECT count(*) > 0 FROM all_logs WHERE log_body IS NOT NULL")" 1
    if [ "$format" != Classic ]; then
        check "processes and threads" \
            "$(query "$log" "SELECT count(DISTINCT pid) || ' ' || count(DISTINCT tid) FROM $name")" \
            "1 23"
    fi
    if [ "$format" = JSON ]; then
        check "objects (jq -c . | wc -l) and lines" \
            "$(jq -c . <"$log" | wc -l) $(wc -l <"$log")" "$(wc -l <"$log") $(wc -l <"$log")"
    fi
done
[ "$failures" = 0 ] || exit 1
echo "lnav read every format"
