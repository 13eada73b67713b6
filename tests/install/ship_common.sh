# shellcheck shell=bash
# Shared by the shipping tests (rsyslog_test.sh, collector_test.sh), which source it: finding
# rsyslogd, running rsyslogd processes of the test's own, and logging and judging the numbered load.
#
# The load comes from the environment: SHIP_PROCESSES processes of SHIP_THREADS threads each log
# SHIP_COUNT numbered messages, SHIP_RATE lines a second from all of them together (0 for as fast
# as they can), at the size limit SHIP_LIMIT with SHIP_BACKUPS backups. The caller sets `program`
# (logwell_ship_messages) and `run` (the directory of the current run, or empty) and lists in
# `daemons` the names of the run's daemon directories, whose output a failure shows.

processes=${SHIP_PROCESSES:-4}
threads=${SHIP_THREADS:-4}
count=${SHIP_COUNT:-20000}
rate=${SHIP_RATE:-10000}
limit=${SHIP_LIMIT:-65536}
backups=${SHIP_BACKUPS:-4}

fail() {
    echo "FAILED: $*" >&2
    for daemon in "${daemons[@]}"; do
        if [ -n "$run" ] && [ -s "$run/$daemon.out" ]; then
            echo "the $daemon said:" >&2
            tail -n 20 "$run/$daemon.out" >&2
        fi
    done
    exit 1
}

# Sets `rsyslogd` to the program named by RSYSLOGD (default: the one on the path or
# /usr/sbin/rsyslogd). Where it is missing the test is skipped (exit 77), unless
# LOGWELL_REQUIRE_RSYSLOG=1 (set in CI) makes that a failure.
find_rsyslogd() {
    rsyslogd=${RSYSLOGD:-$(command -v rsyslogd || echo /usr/sbin/rsyslogd)}
    if [ ! -x "$rsyslogd" ]; then
        if [ "${LOGWELL_REQUIRE_RSYSLOG:-0}" = 1 ]; then
            echo "FAILED: rsyslogd is not installed (install Debian's rsyslog package)" >&2
            exit 1
        fi
        echo "skipped: rsyslogd is not installed (the rsyslog package runs this test)"
        exit 77
    fi
}

# Sets `as_daemon` to the command prefix that runs a daemon: unprivileged (as nobody) when the test
# runs as root, and killed when the test's shell goes away, however it ends.
daemon_prefix() {
    as_daemon=()
    if command -v setpriv >/dev/null 2>&1; then
        as_daemon=(setpriv --pdeathsig KILL)
    fi
    if [ "$(id -u)" = 0 ]; then
        if [ "${#as_daemon[@]}" = 0 ]; then
            echo "skipped: running as root without setpriv to start rsyslogd unprivileged"
            exit 77
        fi
        as_daemon+=(--reuid=65534 --regid=65534 --clear-groups)
    fi
    [ "${#as_daemon[@]}" = 0 ] || as_daemon+=(--)
}

# Stops a daemon by its pid file with SIGNAL (default TERM) and waits until it has gone.
stop_daemon() {
    local pidfile=$1 signal=${2:-TERM} pid
    [ -s "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    kill -"$signal" "$pid" 2>/dev/null || return 0
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Stops the current run's daemons, in the order `daemons` names them: each by the pid files in its
# directory (rsyslogd.pid, or another follower's).
stop_run() {
    if [ -n "$run" ]; then
        for daemon in "${daemons[@]}"; do
            for pidfile in "$run/$daemon"/*.pid; do
                stop_daemon "$pidfile"
            done
        done
    fi
}

# Runs the daemon command that follows in the background, its output appended to the file $2, and
# waits until it has written its pid file $1.
run_daemon() {
    local pidfile=$1 out=$2
    shift 2
    # exec: the daemon is the shell's own child, which its parent-death signal watches.
    (exec "$@" >>"$out" 2>&1) &
    disown $!
    for _ in $(seq 300); do
        [ -s "$pidfile" ] && return 0
        sleep 0.1
    done
    fail "no pid file $pidfile from: $*"
}

# Starts rsyslogd in the foreground with the configuration in directory $1, through the command
# prefix that follows (for example one that enters a network namespace), and waits until its pid
# file is there. Its output goes to $1.out.
start_daemon() {
    local dir=$1
    shift
    "$@" "${as_daemon[@]}" "$rsyslogd" -N1 -f "$dir/rsyslog.conf" >>"$dir.out" 2>&1 ||
        fail "rsyslogd refuses the configuration in $dir"
    run_daemon "$dir/rsyslogd.pid" "$dir.out" \
        "$@" "${as_daemon[@]}" "$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid"
}

lines_of() {
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# Writes the run's logwell.ini into directory $1: the size limit, the backups and rotation by
# rename when $2 is "True", copy-and-truncate when "False".
write_settings() {
    printf '[Logwell]\nTraceLog_MaxFileSizeBytes=%s\nTraceLog_RotateByRename=%s\nTraceLog_BackupCount=%s\n' \
        "$limit" "$2" "$backups" >"$1/logwell.ini"
}

# Waits up to $3 seconds until file $1 holds a line with the text $2.
wait_for_line() {
    local file=$1 text=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        grep -q -F -e "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Starts the clients of the load through the command prefix given (which ends with the program),
# in the background; `clients` lists their pids. wait_load waits until all have logged.
start_load() {
    local share
    share=$(awk -v r="$rate" -v n=$((processes * threads)) 'BEGIN { print r / n }')
    clients=()
    for p in $(seq 0 $((processes - 1))); do
        "$@" log "$p" "$threads" "$count" "$share" &
        clients+=($!)
    done
}

wait_load() {
    for pid in "${clients[@]}"; do
        wait "$pid" || fail "a client could not log all its messages"
    done
    clients=()
}

# The seconds the load takes at its rate.
load_seconds() {
    awk -v c="$count" -v r="$rate" -v n=$((processes * threads)) 'BEGIN { print (r > 0 ? c * n / r : 0) }'
}

# Judges the collected file $1, passing over the messages that begin with $2: sets `counts` to the
# judge's counts and `verdict` to its status, 0 when every message arrived exactly once, whole and
# in order, 1 when not; fails when the file could not be judged.
judge() {
    verdict=0
    counts=$("$program" check "$1" $((processes * threads)) "$count" "$2") || verdict=$?
    [ "$verdict" -le 1 ] || fail "the collected file could not be judged"
}
