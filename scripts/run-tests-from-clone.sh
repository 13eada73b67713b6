#!/usr/bin/env bash
# Runs the whole plain suite through the README's command (scripts/run-tests.sh) from a fresh clone
# of this repository's HEAD (committed work only), in one of the places where a user's checkout is
# often found:
#
#   scripts/run-tests-from-clone.sh private   as this user, below a directory only its owner can
#                                             enter and whose path holds "logwell"
#                                             (/tmp/logwell-private-XXXXXX/logwell)
#   scripts/run-tests-from-clone.sh user      as an ordinary user made for the run, in that user's
#                                             home (needs root); the user is removed afterwards
#
# LOGWELL_JOBS and LOGWELL_EXCLUDE_LABEL are passed on to scripts/run-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
jobs=${LOGWELL_JOBS:-$(nproc)}
exclude=${LOGWELL_EXCLUDE_LABEL:-}

# Copies, never hard links, so that changing the owner of the clone leaves this checkout alone. A
# tree that is no git checkout is copied as it stands, without its build trees.
clone_to() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git clone -q --no-hardlinks "$root" "$1"
    else
        mkdir -p "$1"
        tar -C "$root" --exclude=./build -cf - . | tar -C "$1" -xf -
    fi
}

case "$mode" in
private)
    parent=$(mktemp -d /tmp/logwell-private-XXXXXX)
    trap 'rm -rf "$parent"' EXIT
    chmod 0700 "$parent"
    clone_to "$parent/logwell"
    echo "running the suite in $parent/logwell as $(id -un)"
    LOGWELL_JOBS=$jobs LOGWELL_EXCLUDE_LABEL=$exclude "$parent/logwell/scripts/run-tests.sh"
    ;;
user)
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: making a user for the run needs root"
        exit 0
    fi
    user=logwell-ci
    # A user left by an interrupted run goes first, so that every run starts from a new home.
    if id -u "$user" >/dev/null 2>&1; then
        userdel -r -f "$user" >/dev/null 2>&1 || true
    fi
    useradd -m -s /bin/bash "$user"
    trap 'userdel -r -f "$user" >/dev/null 2>&1 || true' EXIT
    home=$(getent passwd "$user" | cut -d: -f6)
    clone_to "$home/logwell"
    chown -R "$user:" "$home/logwell"
    echo "running the suite in $home/logwell as $user"
    runuser -l "$user" -c "cd ~/logwell && LOGWELL_JOBS=$jobs LOGWELL_EXCLUDE_LABEL='$exclude' scripts/run-tests.sh"
    ;;
*)
    echo "usage: $0 private|user" >&2
    exit 2
    ;;
esac
