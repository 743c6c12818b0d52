#!/bin/sh
# Runs a program that may start itself again ($^X, exec $0) so that it can
# never exhaust the machine:
#
#   unshare -m -p -f --kill-child --mount-proc sh limit-run.sh UID NPROC SECONDS PROGRAM ARGS...
#
# PROGRAM runs as user and group UID (a number; no account is needed), with
# at most NPROC processes of that user (the kernel does not apply that limit
# to root, hence the user) and is killed after SECONDS, with everything it
# started. Meant as the first process of a private pid namespace: when it
# ends, the kernel ends every process left in the namespace. PROGRAM without
# a slash is looked up in PATH, so that it sees argv[0] as given.
set -e
uid=$1
nproc=$2
seconds=$3
shift 3
exec prlimit --nproc="$nproc" timeout -s TERM -k 2 "$seconds" setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
