#!/usr/bin/env bash
# Ships a trace log to a collector through real followers and counts what arrived. The follower
# runs the documentation's configuration: rsyslogd following the log with imfile (inotify mode), or
# syslog-ng following it with file(), forwards each line over TCP to the collector, an rsyslogd
# that writes what it receives to a file. Both run in the foreground, unprivileged, each with a
# configuration, work directory and pid file of its own, listening only on 127.0.0.1 (the collector
# on a port the system picks). The follower may also be `tail -n +1 -F`, started once the log
# exists, whose output is what it collected.
#
# Four processes of four threads each log 20,000 numbered messages, 10,000 a second together, at
# the default 64 KiB size limit, once with rotation by rename and 4 backups, where the collector
# must hold every message exactly once, whole and each thread's in order, and once with
# copy-and-truncate rotation, where the loss it measured is reported and does not fail the test.
# At that rate the log rotates about every 110 ms, so a follower kept from the processor for up to
# about 400 ms by a busy machine still finds every renamed file among the 4 backups.
#
#   rsyslog_test.sh SHIP_PROGRAM EXAMPLE_CONF [rsyslog|syslog-ng|tail]
#
# RSYSLOGD names the rsyslogd program (default: the one on the path or /usr/sbin/rsyslogd), SYSLOG_NG
# the syslog-ng program (default: the one on the path); one in a package unpacked elsewhere
# (scripts/unpack-syslog-ng.sh) runs with the libraries and modules beside it. Where the daemons a
# run needs are missing the test is skipped (exit 77), unless LOGWELL_REQUIRE_RSYSLOG=1 (set in CI)
# makes that a failure, and LOGWELL_REQUIRE_SYSLOG_NG=1 for syslog-ng. SHIP_PROCESSES,
# SHIP_THREADS, SHIP_COUNT and SHIP_RATE (lines a second from all clients together, 0 for as fast
# as they can) change the load, SHIP_LIMIT and SHIP_BACKUPS the size limit and the backups kept,
# SHIP_MODES the rotations tried (default: "by-rename copy-and-truncate"). With SHIP_PROBE=1 a
# program looks at the log's path with stat in a loop while the load runs and reports how often it
# found the path missing.
set -euo pipefail

program=$1
example=$2
follower=${3:-rsyslog}
modes=${SHIP_MODES:-by-rename copy-and-truncate}
# Generous: how long the collector may take to receive what was logged, and how long it may stand
# still before a run that loses lines is judged.
deadline=600
still=15
run=
daemons=(follower collector)
# shellcheck source=ship_common.sh
source "$(dirname "$0")/ship_common.sh"

[ "$follower" = tail ] || find_rsyslogd
daemon_prefix

# syslog-ng from an unpacked package finds its libraries and modules beside it.
syslog_ng=()
if [ "$follower" = syslog-ng ]; then
    program_path=${SYSLOG_NG:-$(command -v syslog-ng || true)}
    if [ -z "$program_path" ] || [ ! -x "$program_path" ]; then
        if [ "${LOGWELL_REQUIRE_SYSLOG_NG:-0}" = 1 ]; then
            echo "FAILED: syslog-ng is not there (scripts/unpack-syslog-ng.sh unpacks it)" >&2
            exit 1
        fi
        echo "skipped: syslog-ng is not installed (scripts/unpack-syslog-ng.sh unpacks it; SYSLOG_NG names it)"
        exit 77
    fi
    libraries=$(cd "$(dirname "$program_path")/.." && pwd)/lib/syslog-ng
    syslog_ng=("$program_path")
    if [ "$program_path" != /usr/sbin/syslog-ng ] && [ -d "$libraries" ]; then
        modules=$(ls -d "$libraries"/[0-9]* | head -n 1)
        syslog_ng=(env LD_LIBRARY_PATH="$libraries" "$program_path" --module-path="$modules")
    fi
fi

work=$(mktemp -d /tmp/logwell-ship-XXXXXX)
chmod 0755 "$work"

cleanup() {
    stop_run
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the collector: TCP on 127.0.0.1 only, at a port the system picks (in the file "port" of its
# directory), into the file $1.
start_collector() {
    local collected=$1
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
        [ -s "$run/collector/port" ] && return 0
        sleep 0.1
    done
    fail "the collector did not say its port"
}

# Starts the follower of the log $1, which sends to the collector at port $2 (or, as tail, writes
# into the file $3). Its pid file is in its directory, where stop_run finds it.
start_follower() {
    local log=$1 port=$2 collected=$3 dir=$run/follower
    case $follower in
        rsyslog)
            {
                echo "global(workDirectory=\"$dir\")"
                sed -e "s#/var/local/oxlabs/tracelogs/myprogram_trace.log#$log#" \
                    -e "s#target=\"logs.example.net\" port=\"514\"#target=\"127.0.0.1\" port=\"$port\"#" \
                    "$example"
            } >"$dir/rsyslog.conf"
            grep -q "port=\"$port\"" "$dir/rsyslog.conf" ||
                fail "the example has no forwarding action to point at the collector"
            start_daemon "$dir"
            ;;
        syslog-ng)
            sed -e "s#/var/local/oxlabs/tracelogs/myprogram_trace.log#$log#" \
                -e "s#\"logs.example.net\" transport(\"tcp\") port(514)#\"127.0.0.1\" transport(\"tcp\") port($port)#" \
                "$example" >"$dir/syslog-ng.conf"
            grep -q "port($port)" "$dir/syslog-ng.conf" ||
                fail "the example has no destination to point at the collector"
            local -a daemon=("${as_daemon[@]}" "${syslog_ng[@]}" --no-caps -f "$dir/syslog-ng.conf"
                -R "$dir/persist" -c "$dir/control")
            "${daemon[@]}" --syntax-only >>"$dir.out" 2>&1 ||
                fail "syslog-ng refuses the configuration in $dir"
            run_daemon "$dir/syslog-ng.pid" "$dir.out" "${daemon[@]}" -F -p "$dir/syslog-ng.pid"
            ;;
        tail)
            tail -n +1 -F "$log" >"$collected" 2>"$dir.out" &
            echo $! >"$dir/tail.pid"
            ;;
    esac
}

# One run: $1 names it, by-rename or copy-and-truncate. Prints the counts; returns the judge's
# status.
ship() {
    local name=$1 by_rename=False
    [ "$name" = by-rename ] && by_rename=True
    run="$work/$name"
    mkdir -p "$run/appdata/tracelogs" "$run/shared" "$run/follower" "$run/collector"
    chmod 0777 "$run/follower" "$run/collector"
    write_settings "$run/appdata/tracelogs" "$by_rename"
    local log="$run/appdata/tracelogs/$(basename "$program")_trace.log"
    local collected="$run/collector/collected.log"

    local -a env=(env LC_ALL=C OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared")
    if [ "$follower" = tail ]; then
        # tail follows a log that exists already (before, it can only poll for it once a second):
        # the first message makes it.
        "${env[@]}" "$program" mark "ship ready" || fail "the engine could not log"
        start_follower "$log" 0 "$collected"
    else
        start_collector "$collected"
        # The follower: the documentation's configuration with the test's log and collector.
        start_follower "$log" "$(cat "$run/collector/port")" "$collected"
        # One message through the whole chain before the load, so that the follower is known to
        # watch.
        "${env[@]}" "$program" mark "ship ready" || fail "the engine could not log"
    fi
    wait_for_line "$collected" "| ship ready" "$deadline" ||
        fail "the collector did not receive the first line"

    local started=$SECONDS probe=
    if [ "${SHIP_PROBE:-0}" = 1 ]; then
        "$program" probe "$log" "$run/probe.stop" >"$run/probe.out" &
        probe=$!
    fi
    start_load "${env[@]}" "$program"
    wait_load
    local logged=$((SECONDS - started))
    if [ -n "$probe" ]; then
        touch "$run/probe.stop"
        wait "$probe" || fail "the path probe failed"
        echo "$name: $(cat "$run/probe.out")"
    fi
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
    # rsyslog's lines as they always were; another follower's named first.
    local label=$name
    [ "$follower" = rsyslog ] || label="$follower $name"
    echo "$label: $counts (logged in ${logged}s, collected in $((SECONDS - started))s," \
        "$(ls "$run/appdata/tracelogs" | grep -c '_trace\.bak') backups on disk)"
    run=
    return "$verdict"
}
for mode in $modes; do
    case $mode in
        by-rename)
            ship by-rename || fail "rotation by rename lost, repeated, tore or reordered messages"
            ;;
        copy-and-truncate)
            # Copy-and-truncate leaves a follower only a moment to finish the old content: its loss
            # is measured and shown, not judged.
            ship copy-and-truncate || echo "copy-and-truncate: the collector did not get every message"
            ;;
        *) fail "unknown rotation $mode" ;;
    esac
done
