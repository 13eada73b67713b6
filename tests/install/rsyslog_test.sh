#!/usr/bin/env bash
# Tries the rsyslog configuration of the documentation: rsyslogd, unprivileged, follows a trace log
# in a temporary directory through imfile and collects its lines into a file, across one rotation
# (the log copied to its backup and emptied in place). Exits 77 (skipped) where rsyslogd is missing.
#
#   rsyslog_test.sh LOG_LINES_PROGRAM EXAMPLE_CONF
#
# RSYSLOGD names the rsyslogd program (default: the one on the path or /usr/sbin/rsyslogd).
set -euo pipefail

program=$1
example=$2
rsyslogd=${RSYSLOGD:-$(command -v rsyslogd || echo /usr/sbin/rsyslogd)}
if [ ! -x "$rsyslogd" ]; then
    echo "skipped: rsyslogd is not installed (the rsyslog package runs this test)"
    exit 77
fi

as_follower=()
if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null 2>&1; then
        echo "skipped: running as root without setpriv to start rsyslogd unprivileged"
        exit 77
    fi
    as_follower=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

work=$(mktemp -d /tmp/logwell-rsyslog-XXXXXX)
follower=
cleanup() {
    if [ -n "$follower" ]; then
        kill "$follower" 2>/dev/null || true
        wait "$follower" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    if [ -f "$work/rsyslogd.out" ]; then
        echo "rsyslogd said:" >&2
        cat "$work/rsyslogd.out" >&2
    fi
    exit 1
}

chmod 0755 "$work"
mkdir -p "$work/appdata/tracelogs" "$work/shared" "$work/follower"
chmod 0777 "$work/follower"
# A small size limit, so that one long message makes the engine rotate.
printf '[Logwell]\nTraceLog_MaxFileSizeBytes=400\n' >"$work/appdata/tracelogs/logwell.ini"
log="$work/appdata/tracelogs/$(basename "$program")_trace.log"
collected="$work/follower/collected.log"

log_lines() {
    OXPUBAPPDATADIR="$work/appdata" OXKEMTMPSHAREDFILEDIR="$work/shared" "$program" "$@" ||
        fail "$(basename "$program") could not log"
}

# Waits, with a generous deadline, until the follower has collected a line ending in "| text".
collected_line() {
    local text=$1
    for _ in $(seq 600); do
        if [ -f "$collected" ] && awk -v want="| $text" '
                length($0) >= length(want) && substr($0, length($0) - length(want) + 1) == want {
                    found = 1
                }
                END { exit !found }' "$collected"; then
            return 0
        fi
        sleep 0.1
    done
    fail "the follower did not collect \"$text\"; it has: $(cat "$collected" 2>/dev/null)"
}

# Before the follower starts: 5 lines of about 32 bytes.
log_lines "follow me 1" "follow me 2" "follow me 3" "follow me 4" "follow me 5"

# The documentation's configuration, with the test's log and a file in place of the collector.
{
    echo "global(workDirectory=\"$work/follower\")"
    echo 'template(name="logwell_plain" type="string" string="%msg%\n")'
    sed -e "s#/var/local/oxlabs/tracelogs/myprogram_trace.log#$log#" \
        -e "s#^\( *\)action(type=\"omfwd\".*#\1action(type=\"omfile\" file=\"$collected\" template=\"logwell_plain\")#" \
        "$example"
} >"$work/rsyslog.conf"
grep -q 'type="omfile"' "$work/rsyslog.conf" || fail "the example has no forwarding action to replace"
"${as_follower[@]}" "$rsyslogd" -N1 -f "$work/rsyslog.conf" >"$work/rsyslogd.out" 2>&1 ||
    fail "rsyslogd refuses the configuration"

"${as_follower[@]}" "$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/follower/rsyslogd.pid" \
    >"$work/rsyslogd.out" 2>&1 &
follower=$!

collected_line "follow me 5"
echo "the follower collected the lines written before it started"

# One long line takes the log past its limit: the engine copies it to the backup and empties it.
long=$(printf 'x%.0s' $(seq 300))
log_lines "$long"
[ -s "$log" ] && fail "the log was not emptied by a rotation"
grep -q -F "| $long" "${log%.log}.bak" || fail "the backup does not hold the line that rotated"

# A line shorter than what the follower had read, so that the truncation cannot be missed.
log_lines "after rotation"
collected_line "after rotation"
if grep -q -F "| $long" "$collected"; then
    echo "the follower collected the line that rotated the log, and went on after the rotation"
else
    echo "the follower went on after the rotation; the line that rotated the log is only in the backup"
fi
