#!/usr/bin/env bash
# Ships a trace log to a collector through two real rsyslogd processes and counts what arrived. The
# follower runs the documentation's configuration: it follows the log with imfile (inotify mode)
# and forwards each line over TCP to the collector, which writes what it receives to a file. Both
# run in the foreground, unprivileged, each with a configuration, work directory and pid file of
# its own, listening only on 127.0.0.1 (the collector on a port the system picks).
#
# Four processes of four threads each log 20,000 numbered messages, 10,000 a second together, at
# the default 64 KiB size limit, once with rotation by rename and 4 backups, where the collector
# must hold every message exactly once, whole and each thread's in order, and once with
# copy-and-truncate rotation, where the loss it measured is reported and does not fail the test.
# At that rate the log rotates about every 110 ms, so a follower kept from the processor for up to
# about 400 ms by a busy machine still finds every renamed file among the 4 backups.
#
#   rsyslog_test.sh SHIP_PROGRAM EXAMPLE_CONF
#
# RSYSLOGD names the rsyslogd program (default: the one on the path or /usr/sbin/rsyslogd). Where
# it is missing the test is skipped (exit 77), unless LOGWELL_REQUIRE_RSYSLOG=1 (set in CI) makes
# that a failure. SHIP_PROCESSES, SHIP_THREADS, SHIP_COUNT and SHIP_RATE (lines a second from all
# clients together, 0 for as fast as they can) change the load, SHIP_LIMIT and SHIP_BACKUPS the
# size limit and the backups kept.
set -euo pipefail

program=$1
example=$2
# Generous: how long the collector may take to receive what was logged, and how long it may stand
# still before a run that loses lines is judged.
deadline=600
still=15
run=
daemons=(follower collector)
# shellcheck source=ship_common.sh
source "$(dirname "$0")/ship_common.sh"

find_rsyslogd
daemon_prefix

work=$(mktemp -d /tmp/logwell-ship-XXXXXX)
chmod 0755 "$work"

cleanup() {
    stop_run
    rm -rf "$work"
}
trap cleanup EXIT

# One run: $1 names it, $2 is "True" for rotation by rename, "False" for copy-and-truncate. Prints
# the counts; returns the judge's status.
ship() {
    local name=$1 by_rename=$2
    run="$work/$name"
    mkdir -p "$run/appdata/tracelogs" "$run/shared" "$run/follower" "$run/collector"
    chmod 0777 "$run/follower" "$run/collector"
    write_settings "$run/appdata/tracelogs" "$by_rename"
    local log="$run/appdata/tracelogs/$(basename "$program")_trace.log"
    local collected="$run/collector/collected.log"

    # The collector: TCP on 127.0.0.1 only, at a port the system picks, into a file.
    cat >"$run/collector/rsyslog.conf" <<CONF
global(workDirectory="$run/collector")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="0" listenPortFileName="$run/collector/port"
      ruleset="collect")
template(name="logwell_plain" type="string" string="%msg%\n")
ruleset(name="collect") {
    action(type="omfile" file="$collected" template="logwell_plain")
}
CONF
    start_daemon "$run/collector"
    for _ in $(seq 300); do
        [ -s "$run/collector/port" ] && break
        sleep 0.1
    done
    local port
    port=$(cat "$run/collector/port" 2>/dev/null) || fail "the collector did not say its port"

    # The follower: the documentation's configuration with the test's log and collector.
    {
        echo "global(workDirectory=\"$run/follower\")"
        sed -e "s#/var/local/oxlabs/tracelogs/myprogram_trace.log#$log#" \
            -e "s#target=\"logs.example.net\" port=\"514\"#target=\"127.0.0.1\" port=\"$port\"#" \
            "$example"
    } >"$run/follower/rsyslog.conf"
    grep -q "port=\"$port\"" "$run/follower/rsyslog.conf" ||
        fail "the example has no forwarding action to point at the collector"
    start_daemon "$run/follower"

    local -a env=(env LC_ALL=C OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared")
    # One message through the whole chain before the load, so that the follower is known to watch.
    "${env[@]}" "$program" mark "ship ready" || fail "the engine could not log"
    wait_for_line "$collected" "| ship ready" "$deadline" ||
        fail "the collector did not receive the first line"

    local started=$SECONDS
    start_load "${env[@]}" "$program"
    wait_load
    local logged=$((SECONDS - started))

    # Wait until the collector holds as many lines as were sent, or has stood still for a while.
    local sent=$((processes * threads * count)) have=0 last=-1 since=$SECONDS
    while [ $((SECONDS - started)) -lt "$deadline" ]; do
        have=$(lines_of "$collected")
        [ "$have" -gt "$sent" ] && break
        if [ "$have" != "$last" ]; then
            last=$have
            since=$SECONDS
        elif [ $((SECONDS - since)) -ge "$still" ]; then
            break
        fi
        sleep 0.5
    done
    # A moment more for the last lines of a run that holds all of them.
    sleep 1
    stop_run
    judge "$collected" "ship ready"
    echo "$name: $counts (logged in ${logged}s, collected in $((SECONDS - started))s," \
        "$(ls "$run/appdata/tracelogs" | grep -c '_trace\.bak') backups on disk)"
    run=
    return "$verdict"
}

ship by-rename True || fail "rotation by rename lost, repeated, tore or reordered messages"
# Copy-and-truncate leaves a follower only a moment to finish the old content: its loss is
# measured and shown, not judged.
ship copy-and-truncate False || echo "copy-and-truncate: the collector did not get every message"
