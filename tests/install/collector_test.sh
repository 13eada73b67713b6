#!/usr/bin/env bash
# Ships a trace log from one host to another through faults and counts what the collector received.
# The two hosts are network namespaces of the test's own, joined by a veth pair: the sender runs
# the logging program and an rsyslogd that follows its log, the collector an rsyslogd that writes
# what it receives to one file per sending host and program. Both rsyslogd run unprivileged, each
# with a configuration, work and spool directory and pid file of its own; the collector listens on
# a port chosen at run time in its own namespace. Nothing of the machine's network or its own
# rsyslog is touched, and every daemon is stopped at the end (killed with the test's shell, should
# that die first).
#
# Two recipes: the documentation's RELP recipe (the sender's and the collector's configuration,
# with a private certificate authority made for the run) and its plain TCP recipe (the sender's
# configuration, with the RELP recipe's collector receiving over TCP instead). Each runs with
# Classic lines ("relp", "tcp") or with JSON lines ("relp-json", "tcp-json": the log written with
# TraceLog_LineFormat=JSON, the collector the RELP recipe's JSON variant, which takes every line
# apart with mmjsonparse, over RELP or over TCP). Each is run with each fault in the middle of
# the load of 4 processes of 4 threads logging 20,000 numbered messages each, 10,000 lines a second
# together, with rotation by rename at 256 KiB and 4 backups:
#   collector-killed   the collector's rsyslogd is killed with SIGKILL and started again 5 s later
#   link-dropped       every packet on the link is dropped for 5 s (nftables; without nft the
#                      sender's end of the link is taken down instead)
#   sender-restarted   the sender's rsyslogd is stopped and started again
# and the collected file is judged per writer: lost, duplicated, torn, out of order. With JSON lines
# it is judged again after exact repeats are dropped as the documentation says (awk, keeping the
# first of each line). The RELP recipe must lose and tear nothing, and with JSON lines the dropping
# of repeats must leave no duplicate and take no line that was not one; its duplicates and disorder,
# and all the plain TCP recipe's counts, are reported and do not fail the test.
#
#   collector_test.sh SHIP_PROGRAM RELP_SENDER_CONF RELP_COLLECTOR_CONF TCP_SENDER_CONF
#       RELP_JSON_COLLECTOR_CONF
#
# Runs as root, which network namespaces need; skipped (exit 77), saying why, where they cannot be
# made. RSYSLOGD names the rsyslogd program; where it or its RELP modules (Debian's rsyslog-relp),
# openssl or (for JSON lines) jq are missing the test is skipped, unless LOGWELL_REQUIRE_RSYSLOG=1
# (set in CI) makes that a failure. The load comes from SHIP_PROCESSES, SHIP_THREADS, SHIP_COUNT,
# SHIP_RATE, SHIP_LIMIT and SHIP_BACKUPS as in rsyslog_test.sh; SHIP_ROTATE_BY_RENAME=False rotates
# by copy and truncate, SHIP_OUTAGE is the outage in seconds, SHIP_RECIPES ("relp relp-json tcp")
# and SHIP_FAULTS (the three above) choose the runs.
set -euo pipefail

program=$1
relp_sender=$2
relp_collector=$3
tcp_sender=$4
relp_json_collector=$5
outage=${SHIP_OUTAGE:-5}
# 256 KiB: the log rotates about every 0.25 s, so that a restart of the sender's rsyslogd (about
# 0.25 s here) spans a rotation, and the 4 backups hold about 1.3 s of the load.
SHIP_LIMIT=${SHIP_LIMIT:-262144}
recipes=${SHIP_RECIPES:-relp relp-json tcp}
faults=${SHIP_FAULTS:-collector-killed link-dropped sender-restarted}
# Generous: how long the first line and the last may take to reach the collector.
deadline=600
run=
daemons=(sender collector)
clients=()
holders=()
# shellcheck source=ship_common.sh
source "$(dirname "$0")/ship_common.sh"

# A missing piece of the test's own tools skips the test, unless CI requires it to run.
missing() {
    if [ "${LOGWELL_REQUIRE_RSYSLOG:-0}" = 1 ]; then
        echo "FAILED: $1" >&2
        exit 1
    fi
    echo "skipped: $1"
    exit 77
}

if [ "$(id -u)" != 0 ]; then
    echo "skipped: making the two hosts' network namespaces needs root"
    exit 77
fi
for tool in unshare nsenter ip; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "skipped: $tool is missing (util-linux and iproute2 make the hosts)"
        exit 77
    }
done
find_rsyslogd
daemon_prefix
command -v openssl >/dev/null 2>&1 || missing "openssl is not installed (it makes the certificates)"
for recipe in $recipes; do
    case $recipe in
    relp | tcp) ;;
    relp-json | tcp-json)
        command -v jq >/dev/null 2>&1 ||
            missing "jq is not installed (it reads the JSON lines; install Debian's jq package)"
        ;;
    *) fail "no recipe $recipe (relp, relp-json, tcp, tcp-json)" ;;
    esac
done

work=$(mktemp -d /tmp/logwell-collector-XXXXXX)
chmod 0755 "$work"

cleanup() {
    stop_run
    for pid in "${clients[@]}" "${holders[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

printf 'module(load="imrelp")\nmodule(load="omrelp")\naction(type="omfile" file="/dev/null")\n' \
    >"$work/relp-modules.conf"
"${as_daemon[@]}" "$rsyslogd" -N1 -f "$work/relp-modules.conf" >/dev/null 2>&1 ||
    missing "rsyslog's RELP modules are not installed (install Debian's rsyslog-relp package)"

# The two hosts: each namespace is held by a process that dies with the test's shell, and goes away
# with the last process in it, the veth pair with it.
declare -A host_of
for host in sender collector; do
    unshare --net -- setpriv --pdeathsig KILL -- sleep infinity 2>"$work/unshare.out" &
    host_of[$host]=$!
    holders+=($!)
    disown $!
done
# Each host's network namespace, once its holder is in it (never the machine's own).
declare -A enter
for host in sender collector; do
    for _ in $(seq 50); do
        namespace=$(readlink "/proc/${host_of[$host]}/ns/net" 2>/dev/null) || break
        [ "$namespace" = "$(readlink /proc/self/ns/net)" ] || break
        sleep 0.1
    done
    if [ -z "$namespace" ] || [ "$namespace" = "$(readlink /proc/self/ns/net)" ]; then
        echo "skipped: no network namespace can be made here: $(cat "$work/unshare.out")"
        exit 77
    fi
    enter[$host]="/proc/${host_of[$host]}/ns/net"
done
# Runs a command on host $1.
in_host() {
    local host=$1
    shift
    nsenter --net="${enter[$host]}" -- "$@"
}
# Starts the rsyslogd of host $1 (through nsenter itself, not a function, so that the daemon is
# the shell's own child).
start_on() {
    start_daemon "$run/$1" nsenter --net="${enter[$1]}" --
}
in_host sender ip link set lo up
in_host collector ip link set lo up
in_host sender ip link add s0 type veth peer name c0 netns "${host_of[collector]}" ||
    { echo "skipped: no veth pair can be made here"; exit 77; }
in_host sender ip addr add 192.0.2.1/24 dev s0
in_host collector ip addr add 192.0.2.2/24 dev c0
in_host sender ip link set s0 up
in_host collector ip link set c0 up
# Nothing else listens in the collector's namespace: any port there is free.
port=$((20000 + RANDOM % 40000))

# A certificate authority of the run's own, a certificate for the collector (logs.example.net, the
# name the sender's recipe permits) and one for the sender (a name the collector's recipe permits).
tls="$work/tls"
mkdir "$tls"
make_key() {
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/$1-key.pem" \
        "${@:2}" >/dev/null 2>&1 || fail "openssl could not make the key $1"
}
make_key ca -x509 -days 2 -subj /CN=logwell-test-authority -out "$tls/ca.pem"
for pair in collector:logs sender:sender; do
    name=${pair%:*}
    make_key "$name" -subj "/CN=${pair#*:}.example.net" -out "$tls/$name.csr"
    printf 'subjectAltName=DNS:%s.example.net\n' "${pair#*:}" >"$tls/$name.ext"
    openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" \
        -CAcreateserial -days 2 -extfile "$tls/$name.ext" -out "$tls/$name.pem" >/dev/null 2>&1 ||
        fail "openssl could not sign the certificate of the $name"
done
chown -R 65534:65534 "$tls"

# Sleeps in the background, so that a signal to the test is handled at once.
pause() {
    sleep "$1" &
    wait $!
}

if command -v nft >/dev/null 2>&1; then
    drop=nftables
else
    drop="link down"
fi

drop_link() {
    if [ "$drop" = nftables ]; then
        in_host sender nft -f - <<'NFT'
table inet logwell_fault {
    chain in { type filter hook input priority 0; iifname "s0" drop; }
    chain out { type filter hook output priority 0; oifname "s0" drop; }
}
NFT
    else
        in_host sender ip link set s0 down
    fi
}

restore_link() {
    if [ "$drop" = nftables ]; then
        in_host sender nft delete table inet logwell_fault
    else
        in_host sender ip link set s0 up
    fi
}

# Writes the configurations of recipe $1 for the current run; the sender follows log $2.
configure() {
    local recipe=$1 log=$2 name collector=$relp_collector
    [ "${recipe%-json}" = "$recipe" ] || collector=$relp_json_collector
    name=$(basename "$program")
    local -a paths=(-e "s#/var/local/oxlabs/tracelogs/myprogram_trace#${log%.log}#"
        -e "s#Tag=\"myprogram:\"#Tag=\"$name:\"#" -e "s#/etc/rsyslog.d/logwell-tls/#$tls/#"
        -e "s#/var/spool/rsyslog#$run/sender/spool#" -e "s#/var/log/logwell/#$run/collector/logs/#")
    # The collector of the RELP recipe (or of its JSON variant); for plain TCP the same, receiving
    # over TCP instead: its input without TLS.
    local -a receive=()
    if [ "${recipe%-json}" = tcp ]; then
        receive=(-e 's#module(load="imrelp")#module(load="imtcp")#'
            -e '/^input(type="imrelp"/,/)$/{
                    /^input(/{ s/type="imrelp"/type="imtcp" address="192.0.2.2"/; s/$/)/; b; }
                    d; }')
    fi
    {
        echo "global(workDirectory=\"$run/collector\")"
        sed "${paths[@]}" -e "s#port=\"2514\"#port=\"$port\"#" "${receive[@]}" "$collector"
    } >"$run/collector/rsyslog.conf"
    {
        echo "global(workDirectory=\"$run/sender\")"
        if [ "${recipe%-json}" = relp ]; then
            sed "${paths[@]}" -e "s#\"logs.example.net\" port=\"2514\"#\"192.0.2.2\" port=\"$port\"#" \
                "$relp_sender"
        else
            sed "${paths[@]}" -e "s#\"logs.example.net\" port=\"514\"#\"192.0.2.2\" port=\"$port\"#" \
                "$tcp_sender"
        fi
    } >"$run/sender/rsyslog.conf"
    for daemon in sender collector; do
        if grep -v '^ *#' "$run/$daemon/rsyslog.conf" | grep -q -e /var/ -e /etc/ -e 'port="2\?514"'; then
            fail "the $recipe recipe's $daemon configuration has a path or port the test does not know"
        fi
    done
}

# Writes the collector's JSON objects in file $1 as the judge reads lines, "TIME | MESSAGE" (the
# letters of the time made blanks), and every line that is no such object as the log wrote it (one
# that does not begin with its "{"), and every line of file $2 if given (those the collector could
# not take apart), as a line that the judge counts as torn.
judged_lines() {
    jq -R -r '(try (if startswith("{\"time\":") then fromjson else error("torn") end |
                    "\(.time | gsub("[^0-9:.-]"; " ")) | \(.msg | strings)")
               catch "torn") // "torn"' <"$1"
    [ -z "${2:-}" ] || [ ! -f "$2" ] || sed 's/^/torn: /' "$2"
}

# The number after the word $1 in the judge's counts $2.
count_of() {
    sed -n "s/.* $1 \([0-9]*\).*/\1/p" <<<"$2"
}

# One run: recipe $1, fault $2. Prints the counts; returns 0 unless the recipe is RELP and lost or
# tore messages, or, with JSON lines, kept a duplicate or lost a line when repeats were dropped.
ship() {
    local recipe=$1 fault=$2 suffix=log head="| "
    if [ "${recipe%-json}" != "$recipe" ]; then
        # The collector writes the objects to <program>.json, anything else to <program>.log.
        suffix=json
        head='"msg":"'
    fi
    run="$work/$recipe-$fault"
    mkdir -p "$run/appdata/tracelogs" "$run/shared" "$run/sender/spool/logwell-state" \
        "$run/collector/logs"
    chmod 0777 "$run/sender" "$run/sender/spool" "$run/sender/spool/logwell-state" \
        "$run/collector" "$run/collector/logs"
    write_settings "$run/appdata/tracelogs" "${SHIP_ROTATE_BY_RENAME:-True}"
    [ "$suffix" = log ] || echo "TraceLog_LineFormat=JSON" >>"$run/appdata/tracelogs/logwell.ini"
    configure "$recipe" "$run/appdata/tracelogs/$(basename "$program")_trace.log"
    start_on collector
    start_on sender

    local -a env=(nsenter --net="${enter[sender]}" -- setpriv --pdeathsig KILL -- env LC_ALL=C
        OXPUBAPPDATADIR="$run/appdata" OXKEMTMPSHAREDFILEDIR="$run/shared")
    # One message through the whole chain before the load, so that the follower is known to watch.
    # The collector writes it to the one file of the sending host and the program.
    "${env[@]}" "$program" mark "ship mark ready" || fail "the engine could not log"
    local -a files=()
    for _ in $(seq $((deadline * 10))); do
        mapfile -t files < <(compgen -G "$run/collector/logs/*/$(basename "$program").$suffix")
        [ "${#files[@]}" = 0 ] || break
        sleep 0.1
    done
    [ "${#files[@]}" = 1 ] || fail "the collector wrote ${#files[@]} files for the program"
    local collected=${files[0]}
    wait_for_line "$collected" "${head}ship mark ready" "$deadline" ||
        fail "the collector did not receive the first line"

    local started=$SECONDS
    start_load "${env[@]}" "$program"
    pause "$(awk -v s="$(load_seconds)" 'BEGIN { print s / 2 }')"
    local fault_at=$((SECONDS - started)) before
    before=$(lines_of "$collected")
    case $fault in
    collector-killed)
        stop_daemon "$run/collector/rsyslogd.pid" KILL
        pause "$outage"
        start_on collector
        ;;
    link-dropped)
        drop_link
        pause "$outage"
        restore_link
        ;;
    sender-restarted)
        stop_daemon "$run/sender/rsyslogd.pid"
        start_on sender
        ;;
    *) fail "no fault $fault" ;;
    esac
    local during=$(($(lines_of "$collected") - before))
    wait_load
    local logged=$((SECONDS - started))

    # Everything the sender's rsyslogd had before a mark has been delivered or lost once the mark
    # arrives: log one a second until one does.
    local n=0
    until grep -q -F "${head}ship mark end" "$collected"; do
        [ $((SECONDS - started)) -lt "$deadline" ] || fail "no end mark reached the collector"
        n=$((n + 1))
        "${env[@]}" "$program" mark "ship mark end $n" || fail "the engine could not log"
        sleep 1
    done
    # A moment more for lines a retransmission may still bring.
    sleep 1
    stop_run
    local sound=true
    if [ "$suffix" = log ]; then
        judge "$collected" "ship mark"
        echo "$recipe $fault: $counts (fault at ${fault_at}s, $during lines arrived during it;" \
            "logged in ${logged}s, collected in $((SECONDS - started))s)"
    else
        # The documentation's way to drop the repeats, and the repeats it drops.
        awk '!seen[$0]++' "$collected" >"$run/once.json"
        awk 'seen[$0]++' "$collected" >"$run/repeats.json"
        judged_lines "$run/once.json" "${collected%.json}.log" >"$run/judged-once.log"
        # What arrived, judged as the first copies in the order they came followed by the repeats:
        # the judge takes a message's order from its first copy and counts every later one as a
        # duplicate, so this gives the counts of the file as it came, and jq reads each line once.
        { cat "$run/judged-once.log"; judged_lines "$run/repeats.json"; } >"$run/judged.log"
        judge "$run/judged.log" "ship mark"
        local before_dedupe=$counts
        judge "$run/judged-once.log" "ship mark"
        echo "$recipe $fault: $before_dedupe; without exact repeats:" \
            "lost $(count_of lost "$counts") duplicated $(count_of duplicated "$counts") (fault at ${fault_at}s, $during lines" \
            "arrived during it; logged in ${logged}s, collected in $((SECONDS - started))s)"
        if [ "$(count_of duplicated "$counts")" != 0 ] ||
            [ "$(count_of lost "$counts")" != "$(count_of lost "$before_dedupe")" ]; then
            sound=false
        fi
        counts=$before_dedupe
    fi
    run=
    if [ "${recipe%-json}" = relp ]; then
        $sound && [ "$(count_of lost "$counts")" = 0 ] && [ "$(count_of torn "$counts")" = 0 ]
    fi
}

began=$SECONDS
echo "the link is dropped by: $drop"
failed=()
for recipe in $recipes; do
    for fault in $faults; do
        ship "$recipe" "$fault" || failed+=("$recipe $fault")
    done
done
echo "all runs in $((SECONDS - began))s"
[ "${#failed[@]}" = 0 ] ||
    fail "the RELP recipe lost or tore messages, or dropping repeats went wrong: ${failed[*]}"
