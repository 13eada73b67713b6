#!/usr/bin/env bash
# Builds the Debian packages of this checkout (debian/, dpkg-buildpackage, without the tests) in a
# copy of the tree, so that nothing is written next to the checkout, and runs lintian on them.
#
#   scripts/build-debian-packages.sh OUT_DIR
#
# OUT_DIR receives the .deb files, the .changes and .buildinfo files, build.log and lintian.log.
# Exit status 1 when the build fails or lintian reports an error (warnings are shown, and fail
# nothing).
set -euo pipefail

out=${1:?usage: build-debian-packages.sh OUT_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
work=$(mktemp -d /tmp/logwell-debs-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/logwell-$version"
mkdir "$tree"
# In a git checkout the files git knows of and new ones it does not ignore, otherwise everything
# but the build directories.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' copy |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$source_dir" && tar --exclude=./build --exclude=./obj-\* -cf - .) | tar -xf - -C "$tree"
fi

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
echo "== dpkg-buildpackage ($version, $jobs jobs)"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log" >&2
    echo "FAILED: dpkg-buildpackage (whole log: $out/build.log)" >&2
    exit 1
fi
rm -f "$out"/*.deb
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
ls -l "$out"/*.deb

echo "== lintian"
status=0
lintian --info --display-info --pedantic "$out"/*.changes >"$out/lintian.log" 2>&1 || status=$?
cat "$out/lintian.log"
if grep -q '^E: ' "$out/lintian.log"; then
    echo "FAILED: lintian reports errors" >&2
    exit 1
fi
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    echo "FAILED: lintian could not check the packages (status $status)" >&2
    exit 1
fi
echo "lintian: no errors"
