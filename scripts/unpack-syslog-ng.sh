#!/usr/bin/env bash
# Unpacks Debian's syslog-ng-core package into DIR without installing it, so that syslog-ng can be
# run beside rsyslog, whose package conflicts with it: the libraries it needs from other packages
# are installed with apt-get, the package itself is only downloaded and unpacked. The program is
# then DIR/usr/sbin/syslog-ng; the shipping test runs it with the libraries and modules beside it
# when SYSLOG_NG names it. Needs root for apt-get.
#
#   scripts/unpack-syslog-ng.sh DIR
set -euo pipefail

dir=${1:?usage: scripts/unpack-syslog-ng.sh DIR}
if [ -x "$dir/usr/sbin/syslog-ng" ]; then
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# What syslog-ng-core depends on, less the init scripts' packages.
libraries=(libcap2 libglib2.0-0 libivykis0 libjson-c5 libnet1 libpcre3 libssl3 libsystemd0 libwrap0)
# A machine whose package lists are old or missing reads them first.
apt-get install -y --no-install-recommends "${libraries[@]}" >/dev/null 2>&1 || {
    apt-get update >/dev/null
    apt-get install -y --no-install-recommends "${libraries[@]}" >/dev/null
}
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
chmod 0755 "$download"
(cd "$download" && apt-get download syslog-ng-core >/dev/null 2>&1)
mkdir -p "$dir"
dpkg-deb -x "$download"/syslog-ng-core_*.deb "$dir"
LD_LIBRARY_PATH="$dir/usr/lib/syslog-ng" "$dir/usr/sbin/syslog-ng" --version >/dev/null
echo "syslog-ng unpacked: $dir/usr/sbin/syslog-ng"
