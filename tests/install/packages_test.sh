#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-debian-packages.sh made: unpacks them into a
# scratch root (dpkg -x, so no maintainer script runs), checks that every file lands where the
# package lists it and what the library, its links, the control data and the documentation of each
# package hold, builds the consumer project against the unpacked tree (find_package and
# pkg-config) and runs it. Then it runs liblogwell1's maintainer scripts against a second scratch
# tree through DPKG_ROOT and checks the directories they make and remove.
#
#   packages_test.sh DEB_DIR CONSUMER_DIR
set -euo pipefail
# (Pipes end in grep >/dev/null rather than grep -q, which would stop its writer with SIGPIPE.)

deb_dir=$(cd "${1:?usage: packages_test.sh DEB_DIR CONSUMER_DIR}" && pwd)
consumer_dir=$(cd "${2:?usage: packages_test.sh DEB_DIR CONSUMER_DIR}" && pwd)

work=$(mktemp -d /tmp/logwell-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/consumer_run.sh"

root="$work/root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="usr/lib/$multiarch"

deb_of() {
    local found
    found=$(find "$deb_dir" -maxdepth 1 -name "$1_*.deb" | head -n 1)
    [ -n "$found" ] || fail "no package $1 in $deb_dir"
    echo "$found"
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

lib_deb=$(deb_of liblogwell1)
version=$(field liblogwell1 Version)

echo "== unpacking into $root"
for package in liblogwell1 liblogwell-dev logwell-tools; do
    deb=$(deb_of "$package")
    dpkg -x "$deb" "$root"
    # Every entry the package lists is there, as the kind of entry it lists.
    while read -r kind path; do
        path=${path#./}
        [ -n "$path" ] || continue
        case "$kind" in
            d*) [ -d "$root/$path" ] || fail "$package: directory /$path is missing" ;;
            l*) [ -L "$root/$path" ] || fail "$package: link /$path is missing" ;;
            *) [ -f "$root/$path" ] && [ ! -L "$root/$path" ] || fail "$package: /$path is missing" ;;
        esac
    done < <(dpkg-deb -c "$deb" | awk '{ print substr($1, 1, 1), $6 }')
    [ "$(field "$package" Version)" = "$version" ] || fail "$package has another version"
    doc="$root/usr/share/doc/$package"
    grep -q '^Copyright: 2026 The Logwell Authors$' "$doc/copyright" ||
        fail "$package: no copyright file naming the Logwell Authors"
    grep -q 'Permission is hereby granted, free of charge' "$doc/copyright" ||
        fail "$package: the copyright file lacks the license"
    zcat "$doc/changelog.gz" | grep "^logwell ($version)" >/dev/null || fail "$package: no changelog"
    echo "$package $version: $(dpkg-deb -c "$deb" | wc -l) entries in place"
done

echo "== liblogwell1"
library="$root/$libdir/liblogwell.so.$version"
[ -f "$library" ] || fail "the library is not in the multiarch directory /$libdir"
[ "$(readlink "$root/$libdir/liblogwell.so.1")" = "liblogwell.so.$version" ] ||
    fail "the SONAME link liblogwell.so.1 is missing"
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = liblogwell.so.1 ] || fail "SONAME is '$soname'"
if readelf -S "$library" | grep '\.debug_info' >/dev/null; then
    fail "the library is not stripped"
fi
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | tr '\n' ' ')
[ "$exported" = "GetInterface " ] || fail "the library exports: $exported"
depends=$(field liblogwell1 Depends)
[[ "$depends" =~ libc6\ \(\>=\ [0-9] ]] || fail "no versioned dependency on libc6: $depends"
[[ "$depends" =~ libstdc\+\+6\ \(\>=\ [0-9] ]] || fail "no versioned dependency on libstdc++6"
dpkg-deb -e "$lib_deb" "$work/control"
grep -q "^liblogwell 1 liblogwell1 (>= $version)" "$work/control/shlibs" || fail "no shlibs file"
grep -q '^ GetInterface@Base' "$work/control/symbols" || fail "no symbols file"
grep -q '^activate-noawait ldconfig$' "$work/control/triggers" || fail "no ldconfig trigger"
# The detached debug information is the library's, found by its build ID.
build_id=$(readelf -n "$library" | awk '/Build ID:/ { print $3 }')
dbgsym=$(deb_of liblogwell1-dbgsym)
dpkg-deb -c "$dbgsym" | grep "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug$" >/dev/null ||
    fail "liblogwell1-dbgsym does not hold the debug information of build ID $build_id"
echo "depends: $depends; debug information in $(basename "$dbgsym")"

echo "== liblogwell-dev and logwell-tools"
[ "$(field liblogwell-dev Depends)" = "liblogwell1 (= $version)" ] ||
    fail "liblogwell-dev depends on: $(field liblogwell-dev Depends)"
[ "$(readlink "$root/$libdir/liblogwell.so")" = liblogwell.so.1 ] || fail "no liblogwell.so link"
for file in include/logwell/logwell.h include/logwell/Client.h "lib/$multiarch/pkgconfig/logwell.pc" \
    "lib/$multiarch/cmake/logwell/logwellConfig.cmake" "lib/$multiarch/cmake/logwell/logwellTargets.cmake"; do
    [ -f "$root/usr/$file" ] || fail "liblogwell-dev: /usr/$file is missing"
done
# The user documentation and the example, in the development package's documentation directory.
for doc in using.md configuration.md log-files.md examples/logwell_example.cpp; do
    compgen -G "$root/usr/share/doc/liblogwell-dev/$doc*" >/dev/null ||
        fail "liblogwell-dev: /usr/share/doc/liblogwell-dev/$doc is missing"
done
"$root/usr/bin/logwell-config" --help >/dev/null || fail "logwell-config does not run"
"$root/usr/bin/logwell-config" --version | grep "^logwell-config $version" >/dev/null ||
    fail "logwell-config --version does not say $version"
for file in lnav/logwell.json rsyslog-logwell.conf rsyslog-logwell-json.conf syslog-ng-logwell.conf; do
    [ -f "$root/usr/share/doc/logwell-tools/examples/$file" ] || fail "logwell-tools: no example $file"
done
page="$root/usr/share/man/man1/logwell-config.1.gz"
[ -f "$page" ] || fail "no manual page for logwell-config"
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man -l "$page" 2>&1 | grep -E 'logwell-config +- show what' >/dev/null ||
        fail "the manual page does not render"
fi

echo "== the consumer against the unpacked packages"
export LD_LIBRARY_PATH="$root/$libdir"
cmake -S "$consumer_dir" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
    >"$work/configure.log" 2>&1 || fail "configuring the consumer: $(cat "$work/configure.log")"
grep -q "$root/$libdir/liblogwell.so" "$work/cmake-build/build.ninja" ||
    fail "the consumer was not linked against the unpacked library"
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 ||
    fail "building the consumer: $(cat "$work/build.log")"
ldd "$work/cmake-build/logwell_consumer" | grep "=> $root/$libdir/liblogwell.so.1 " >/dev/null ||
    fail "the consumer does not load the unpacked library: $(ldd "$work/cmake-build/logwell_consumer")"
run_and_find "$work/cmake-build/logwell_consumer" "hello from the package"
if command -v pkg-config >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
    read -r -a cflags <<<"$(pkg-config --cflags logwell)"
    read -r -a libs <<<"$(pkg-config --libs logwell)"
    mkdir -p "$work/pc-build"
    g++ -std=c++17 "${cflags[@]}" "$consumer_dir/consumer.cpp" -o "$work/pc-build/logwell_consumer_pc" \
        "${libs[@]}" || fail "building the consumer with the flags of pkg-config"
    run_and_find "$work/pc-build/logwell_consumer_pc" "hello from pkg-config"
else
    echo "skipped the pkg-config build: no pkg-config"
fi
unset LD_LIBRARY_PATH

echo "== maintainer scripts"
# A tree with /var/local and /var/tmp as Debian has them, the scripts run against it as dpkg runs
# them with DPKG_ROOT.
scripts_root="$work/scripts-root"
fresh_tree() {
    chmod -R u+w "$scripts_root" 2>/dev/null || true
    rm -rf "$scripts_root"
    mkdir -p "$scripts_root/var/local" "$scripts_root/var/tmp"
    chmod 2775 "$scripts_root/var/local"
    chmod 1777 "$scripts_root/var/tmp"
}
maintainer_script() { DPKG_ROOT="$scripts_root" sh "$work/control/$1" "$2"; }
mode_of() { stat -c %a "$scripts_root$1"; }
shared_dirs=(/var/local/oxlabs /var/local/oxlabs/tracelogs /var/tmp/oxlabs /var/tmp/oxlabs/shared
    /var/tmp/oxlabs/shared/mutex)

fresh_tree
maintainer_script postinst configure
for dir in "${shared_dirs[@]}"; do
    [ -d "$scripts_root$dir" ] && [ "$(mode_of "$dir")" = 1777 ] ||
        fail "postinst: $dir is not a directory of mode 1777"
done
echo "postinst made ${shared_dirs[*]} with mode 1777"

if [ "$(id -u)" = 0 ]; then
    # Directories of root's made 0777 earlier get the sticky bit; a second run changes nothing.
    chmod 0777 "$scripts_root/var/tmp/oxlabs/shared" "$scripts_root/var/local/oxlabs/tracelogs"
    chmod 0755 "$scripts_root/var/local/oxlabs"
    maintainer_script postinst configure 2>"$work/postinst.err"
    [ "$(mode_of /var/tmp/oxlabs/shared)" = 1777 ] && [ "$(mode_of /var/local/oxlabs/tracelogs)" = 1777 ] ||
        fail "postinst did not add the sticky bit to directories of mode 0777"
    [ "$(mode_of /var/local/oxlabs)" = 755 ] || fail "postinst changed a directory of mode 0755"
    [ ! -s "$work/postinst.err" ] || fail "postinst warned: $(cat "$work/postinst.err")"
    echo "postinst added the sticky bit to 0777 directories and left a 0755 one"
else
    echo "skipped the existing-directory cases of postinst: they need root-owned directories"
fi

# A symbolic link planted in place of a directory is neither followed nor replaced.
fresh_tree
mkdir -m 0700 "$work/elsewhere"
ln -s "$work/elsewhere" "$scripts_root/var/tmp/oxlabs"
maintainer_script postinst configure 2>"$work/postinst.err"
[ -L "$scripts_root/var/tmp/oxlabs" ] || fail "postinst replaced a planted link"
[ -z "$(ls -A "$work/elsewhere")" ] && [ "$(stat -c %a "$work/elsewhere")" = 700 ] ||
    fail "postinst followed a planted link"
grep -q 'symbolic link' "$work/postinst.err" || fail "postinst did not report the planted link"
[ "$(mode_of /var/local/oxlabs/tracelogs)" = 1777 ] || fail "postinst skipped the other chain"
echo "postinst left a planted link alone"

# Purge removes the directories only when empty: a log keeps its own and those above it.
fresh_tree
maintainer_script postinst configure
maintainer_script postrm remove
[ -d "$scripts_root/var/tmp/oxlabs/shared/mutex" ] || fail "postrm remove took the directories"
touch "$scripts_root/var/local/oxlabs/tracelogs/monitor_trace.log"
maintainer_script postrm purge
[ -f "$scripts_root/var/local/oxlabs/tracelogs/monitor_trace.log" ] || fail "purge removed a log"
[ ! -e "$scripts_root/var/tmp/oxlabs" ] || fail "purge left the empty /var/tmp/oxlabs"
rm "$scripts_root/var/local/oxlabs/tracelogs/monitor_trace.log"
maintainer_script postrm purge
[ ! -e "$scripts_root/var/local/oxlabs" ] || fail "purge left the empty /var/local/oxlabs"
[ -d "$scripts_root/var/local" ] && [ -d "$scripts_root/var/tmp" ] || fail "purge went too far"
echo "purge removed the directories once they were empty, and kept those holding a log"

echo "packages_test: all checks passed"
