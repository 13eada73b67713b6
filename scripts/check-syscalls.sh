#!/usr/bin/env bash
# Fails when a system call is made above kem/osdep/, the one layer that talks to the system, unless
# scripts/syscalls-allowed.txt names the file and the call with a reason. Also fails on an entry of
# that list that no longer matches anything, so that the list never outlives its reasons.
#
# Checked: the library (kem/ outside kem/osdep/, logwell/, logwell/config/), its public headers
# (include/) and the tools (tools/). Not checked: kem/osdep/ itself, and the programs that are
# clients of the library or harnesses around it (tests/, bench/, examples/, fuzz/), which may call
# the system as any program does.
#
# A system call here is a function that goes to the kernel (files, descriptors, processes, users,
# signals, clocks and sleeps), a thread or scheduler call (pthread_*, sched_*) or dynamic loading
# (dl*); stdio, the environment, locale and text conversion are the C library's own. Comments and
# string literals are not looked at; a member call (x.read(), p->close()) and a qualified name
# other than the global one (std::rename) are not system calls.
#
#   scripts/check-syscalls.sh          check the tree
#   scripts/check-syscalls.sh --list   also print every call found, allowed or not
set -euo pipefail
cd "$(dirname "$0")/.."

allow_file=scripts/syscalls-allowed.txt
list=false
[ "${1:-}" = "--list" ] && list=true

mapfile -t sources < <(find kem logwell include tools -path kem/osdep -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort)

# Every call found, as "file<TAB>line<TAB>name".
found=$(perl -e '
    my @names = qw(
        open openat creat close read write pread pwrite readv writev preadv pwritev lseek
        fsync fdatasync sync ftruncate truncate fallocate posix_fallocate
        stat fstat lstat fstatat statx access faccessat euidaccess
        unlink unlinkat rename renameat renameat2 mkdir mkdirat rmdir mkfifo mknod
        chmod fchmod fchmodat chown fchown lchown fchownat umask
        link linkat symlink symlinkat readlink readlinkat realpath getcwd chdir fchdir
        opendir fdopendir readdir closedir scandir nftw flock fcntl ioctl
        dup dup2 dup3 pipe pipe2 copy_file_range sendfile splice
        mmap munmap mprotect msync madvise mlock munlock memfd_create
        fork vfork execv execve execvp execvpe execl execlp execle fexecve posix_spawn
        posix_spawnp wait waitpid waitid _exit kill killpg prctl
        getpid getppid gettid getuid geteuid getgid getegid getgroups setuid seteuid setgid
        setegid setreuid setresuid setgroups getpwuid getpwuid_r getpwnam getgrgid
        sigaction sigprocmask sigfillset sigemptyset sigaddset sigdelset sigwait alarm
        clock_gettime clock_settime clock_getres clock_nanosleep nanosleep usleep sleep
        gettimeofday timer_create timerfd_create sysconf uname getrlimit setrlimit
        poll select epoll_create epoll_create1 epoll_ctl epoll_wait eventfd inotify_init
        socket socketpair connect bind listen accept accept4 send recv sendmsg recvmsg
        syscall
        dlopen dlsym dlvsym dlclose dlerror dladdr dlinfo
    );
    my $names = join("|", @names);
    my $call = qr/(?:^|[^\w.>:])(?:::)?((?:$names|pthread_\w+|sched_\w+))\s*\(/;
    for my $file (@ARGV) {
        open(my $in, "<", $file) or die "$file: $!";
        local $/;
        my $text = <$in>;
        close($in);
        # Blank out comments, string and character literals, keeping every line break.
        $text =~ s{
            (/\*.*?\*/) | (//[^\n]*) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27)
        }{ my $m = $&; $m =~ s/[^\n]//g; $m }gsex;
        my @lines = split(/\n/, $text, -1);
        for my $i (0 .. $#lines) {
            while ($lines[$i] =~ /$call/g) {
                print "$file\t", $i + 1, "\t$1\n";
            }
        }
    }
' "${sources[@]}")

# The allow-list: "file-pattern call reason...", one entry a line; # starts a comment. A pattern is
# a shell glob over the path from the repository root.
patterns=()
calls=()
used=()
while IFS= read -r entry || [ -n "$entry" ]; do
    entry=${entry%%#*}
    read -r pattern name reason <<<"$entry" || true
    [ -z "${pattern:-}" ] && continue
    if [ -z "${name:-}" ] || [ -z "${reason:-}" ]; then
        echo "check-syscalls: $allow_file: an entry needs a file, a call and a reason: $entry" >&2
        exit 2
    fi
    patterns+=("$pattern")
    calls+=("$name")
    used+=(0)
done <"$allow_file"

status=0
while IFS=$'\t' read -r file line name; do
    [ -z "${file:-}" ] && continue
    allowed=false
    for i in "${!patterns[@]}"; do
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        if [[ $file == ${patterns[$i]} ]] && [ "$name" = "${calls[$i]}" ]; then
            allowed=true
            used[i]=1
        fi
    done
    if $allowed; then
        $list && echo "allowed: $file:$line: $name"
    else
        echo "check-syscalls: $file:$line: $name is a system call above kem/osdep/: move it into" \
            "kem/osdep/ as a named operation, or name it in $allow_file with the reason" >&2
        status=1
    fi
done <<<"$found"

for i in "${!patterns[@]}"; do
    if [ "${used[$i]}" = 0 ]; then
        echo "check-syscalls: $allow_file: '${patterns[$i]} ${calls[$i]}' matches no call any" \
            "more: remove the entry" >&2
        status=1
    fi
done

[ "$status" = 0 ] && echo "check-syscalls: no system call above kem/osdep/ outside $allow_file"
exit "$status"
