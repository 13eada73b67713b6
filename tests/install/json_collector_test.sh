#!/usr/bin/env bash
# Ships real trace logs through the documentation's JSON recipe and checks that every line's fields
# arrive. The follower runs docs/rsyslog-logwell-json.conf: rsyslogd follows the log with imfile,
# takes each line apart with mmjsonparse and forwards the fields over TCP as an "@cee:" message; the
# collector, a second rsyslogd, parses that again with mmjsonparse and writes each message's fields
# ($!all-json) to a file, and what it could not parse as it came to another. Both run in the
# foreground, unprivileged, each with a configuration, work directory and pid file of its own,
# listening only on 127.0.0.1 (the collector on a port the system picks).
#
# The log of each format is written first by logwell_format_sample (every level, tags, source
# locations, texts that need escapes, a long message, an overflow line with its count, header and
# footer). For JSON every line must arrive as an object with the same fields and values, in order
# (compared as `jq -cS .` prints them, without the file name and offset that imfile adds as
# "metadata"); a log in another format must arrive line for line as it is,
# through the recipe's other branch.
#
#   json_collector_test.sh SAMPLE_PROGRAM LIBRARY RECIPE
#
# RSYSLOGD names the rsyslogd program (its mmjsonparse module comes with Debian's rsyslog package).
# Where rsyslogd or jq is missing the test is skipped (exit 77), unless LOGWELL_REQUIRE_RSYSLOG=1
# (set in CI) makes that a failure.
set -euo pipefail

sample=$1
library=$2
recipe=$3
deadline=120
run=
daemons=(follower collector)
# shellcheck source=ship_common.sh
source "$(dirname "$0")/ship_common.sh"

find_rsyslogd
daemon_prefix
if ! command -v jq >/dev/null 2>&1; then
    if [ "${LOGWELL_REQUIRE_RSYSLOG:-0}" = 1 ]; then
        echo "FAILED: jq is not installed (install Debian's jq package)" >&2
        exit 1
    fi
    echo "skipped: jq is not installed (Debian's jq package runs this test)"
    exit 77
fi

work=$(mktemp -d /tmp/logwell-json-XXXXXX)
chmod 0755 "$work"
cleanup() {
    stop_run
    rm -rf "$work"
}
trap cleanup EXIT

# One run: the sample's log in format $1, shipped; the collector's files are fields.json and
# plain.log in the run's collector directory.
ship_format() {
    local format=$1
    run="$work/$format"
    mkdir -p "$run/appdata/tracelogs" "$run/shared" "$run/follower" "$run/collector"
    chmod 0777 "$run/follower" "$run/collector"
    printf '[Logwell]\nTraceLog_LineFormat=%s\nTraceLog_WriteLogHeaderFooter=True\nTraceLog_LogTagNames=True\nTraceLog_LogDroppedCount=True\n' \
        "$format" >"$run/appdata/tracelogs/logwell.ini"
    (cd "$run" && OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared" \
        "$sample" "$library" sample >"$run/facts.txt") || fail "$sample could not write a $format log"
    log="$run/appdata/tracelogs/$(basename "$sample")_trace.log"

    cat >"$run/collector/rsyslog.conf" <<CONF
global(workDirectory="$run/collector")
module(load="imtcp")
module(load="mmjsonparse")
input(type="imtcp" address="127.0.0.1" port="0" listenPortFileName="$run/collector/port"
      ruleset="collect")
template(name="fields" type="string" string="%\$!all-json%\n")
template(name="plain" type="string" string="%msg%\n")
ruleset(name="collect") {
    action(type="mmjsonparse")
    if \$parsesuccess == "OK" then {
        action(type="omfile" file="$run/collector/fields.json" template="fields")
    } else {
        action(type="omfile" file="$run/collector/plain.log" template="plain")
    }
}
CONF
    start_daemon "$run/collector"
    wait_for_line "$run/collector/port" "" 30 || fail "the collector did not say its port"
    local port
    port=$(cat "$run/collector/port")
    {
        echo "global(workDirectory=\"$run/follower\")"
        sed -e "s#/var/local/oxlabs/tracelogs/myprogram_trace.log#$log#" \
            -e "s#target=\"logs.example.net\" port=\"514\"#target=\"127.0.0.1\" port=\"$port\"#" \
            "$recipe"
    } >"$run/follower/rsyslog.conf"
    [ "$(grep -c "port=\"$port\"" "$run/follower/rsyslog.conf")" = 2 ] ||
        fail "the recipe has not two forwarding actions to point at the collector"
    start_daemon "$run/follower"

    # Every line of the log (imfile passes over empty ones) has arrived, in one file or the other.
    local want
    want=$(LC_ALL=C grep -a -c . "$log")
    for _ in $(seq $((deadline * 10))); do
        [ $(($(lines_of "$run/collector/fields.json") + $(lines_of "$run/collector/plain.log"))) -ge "$want" ] &&
            break
        sleep 0.1
    done
    stop_run
    echo "$format: $want lines, $(lines_of "$run/collector/fields.json") arrived as fields," \
        "$(lines_of "$run/collector/plain.log") as they were"
}

ship_format JSON
# The fields of every line: the same keys and values, line for line.
jq -cS . <"$log" >"$work/sent.json" || fail "the JSON log is not one object a line"
jq -cS 'del(.metadata)' <"$run/collector/fields.json" >"$work/received.json" ||
    fail "the collector's fields are not one object a line"
if ! cmp -s "$work/sent.json" "$work/received.json"; then
    diff "$work/sent.json" "$work/received.json" | head -n 20 >&2
    fail "the fields that arrived differ from the log's"
fi
[ "$(lines_of "$run/collector/plain.log")" = 0 ] || fail "lines of the JSON log arrived unparsed"
echo "JSON: the fields of all $(wc -l <"$work/sent.json") lines arrived"

for format in ISO Classic; do
    ship_format "$format"
    [ "$(lines_of "$run/collector/fields.json")" = 0 ] || fail "$format lines were taken for JSON"
    # As they were, but for the control characters that rsyslog writes as #ooo.
    LC_ALL=C grep -a . "$log" | LC_ALL=C sed -e 's/\t/#011/g' -e 's/\x07/#007/g' -e 's/\x1b/#033/g' \
        >"$work/sent.log"
    sed -e 's/^ //' "$run/collector/plain.log" >"$work/received.log"
    if ! cmp -s "$work/sent.log" "$work/received.log"; then
        diff "$work/sent.log" "$work/received.log" | head -n 20 >&2
        fail "the $format lines that arrived differ from the log's"
    fi
done
echo "every line arrived"
