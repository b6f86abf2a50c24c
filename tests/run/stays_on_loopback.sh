#!/usr/bin/env bash
# Usage: stays_on_loopback.sh GUARD_LIBRARY COMMAND [ARGUMENTS...]
# Runs the command with the loopback guard preloaded into it and every program it starts, and
# fails when any of them resolved a name or connected to an address outside this machine (the
# guard refuses those and writes them down). First shows that the guard does record.
set -uo pipefail
guard=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/kessvo-net-guard.XXXXXX")
trap 'rm -f "$log"' EXIT

LD_PRELOAD=$guard KV_NET_GUARD_LOG=$log getent ahosts guard-probe.invalid >/dev/null 2>&1
if ! grep -q 'resolve guard-probe.invalid' "$log"; then
    echo "stays_on_loopback: the guard $guard records nothing" >&2
    exit 1
fi
: >"$log"

status=0
# A sanitizer runtime accepts a library preloaded before it.
LD_PRELOAD=$guard KV_NET_GUARD_LOG=$log \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@" || status=$?
if [ -s "$log" ]; then
    echo "stays_on_loopback: reached for addresses outside this machine:" >&2
    cat "$log" >&2
    exit 1
fi
exit "$status"
