#!/bin/sh
# Makes the installed helper programs set-user-id root for the server's group, as the
# server's own hint tells an administrator: chown root.<group> <path>; chmod 4750 <path>.
# Usage: install-setuid.sh GROUP [DIRECTORY]   (DIRECTORY defaults to /usr/libexec/Pyxserver)
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 GROUP [DIRECTORY]" >&2
    exit 2
fi
group=$1
dir=${2:-/usr/libexec/Pyxserver}

if ! getent group "$group" >/dev/null; then
    echo "$0: unknown group: $group" >&2
    exit 1
fi

for program in PyxrootGate Pyxverify setScheduler; do
    path=$dir/$program
    if [ ! -f "$path" ] || [ -L "$path" ]; then
        echo "$0: not a regular file: $path" >&2
        exit 1
    fi
    # Owner and group first: chown clears the set-user-id bit.
    chown "root:$group" "$path"
    chmod 4750 "$path"
done
