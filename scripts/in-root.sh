#!/usr/bin/env bash
# in-root.sh ROOT PROGRAM [ARGS...]: runs PROGRAM as root inside the Debian
# root directory ROOT (such as one that scripts/releases.sh keeps under
# build/releases/), with a clean environment. ROOT gets a /proc of its own, the
# machine's /dev and /sys, and an empty /tmp, all in a private mount namespace
# and a private pid namespace: when PROGRAM ends, however it ends, every mount
# and every process it left goes with it, and nothing is mounted outside.
#   scripts/in-root.sh build/releases/trixie/root bash
set -euo pipefail

if [ "${1:-}" = --in-namespace ]; then
    shift
    root=$1
    shift
    # The root becomes a mount point of its own, so that programs inside
    # can make further private mount namespaces (unshare -m changes the
    # propagation of "/", which must be a mount).
    mount --bind "$root" "$root"
    mount -t proc zandrel-proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 zandrel-tmp "$root/tmp"
    # This shell stays the namespace's first process, so that it reaps the
    # processes orphaned inside (as init would) while PROGRAM runs; PROGRAM
    # keeps the standard input.
    exec 3<&0
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root "$@" <&3 3<&- &
    wait $!
    exit $?
fi

if [ $# -lt 2 ]; then
    echo "usage: $0 ROOT PROGRAM [ARGS...]" >&2
    exit 2
fi
root=$(cd "$1" && pwd)
shift
for d in proc dev sys tmp usr/bin; do
    if [ ! -d "$root/$d" ]; then
        echo "in-root: $root is not a Debian root (no /$d)" >&2
        exit 2
    fi
done
# --kill-child: the namespace's first process dies with unshare, and the
# kernel then ends every other process in the pid namespace.
exec unshare -m -p -f --propagation private --kill-child "$0" --in-namespace "$root" "$@"
