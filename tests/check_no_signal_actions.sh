#!/usr/bin/env bash
# The library changes no signal action of its host: it imports none of the functions that set one.
# Usage: check_no_signal_actions.sh LIBRARY
# Exits 77 (skipped) when the library has not been built (the release tree is built apart).
set -uo pipefail
lib=$1
if [ ! -f "$lib" ]; then
  echo "SKIPPED: no $lib (build the release tree with scripts/build-release)"
  exit 77
fi
setters='sigaction|signal|sigset|bsd_signal|sysv_signal|__sysv_signal|ssignal|sigvec'
imported=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ -z "$imported" ]; then
  echo "$lib imports nothing: not a dynamic library?"
  exit 1
fi
found=$(printf '%s\n' "$imported" | grep -xE "$setters")
if [ -n "$found" ]; then
  echo "$lib sets signal actions through:"
  echo "$found"
  exit 1
fi
echo "$lib imports no function that sets a signal action ($(printf '%s\n' "$imported" | grep -c .) imports)"
