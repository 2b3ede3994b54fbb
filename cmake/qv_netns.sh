#!/bin/sh
# Runs a program in a network namespace of its own where only loopback is up (no packet can leave it,
# and no name server can be reached): qv_netns.sh PROGRAM [ARGUMENT...]. Exits 77 (a skip for CTest)
# where unshare --net is not permitted.
PATH=$PATH:/usr/sbin:/sbin
unshare --net true 2>/dev/null || { echo "unshare --net is not permitted here" >&2; exit 77; }
exec unshare --net sh -c 'ip link set lo up || exit 1; exec "$@"' sh "$@"
