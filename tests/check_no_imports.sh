#!/usr/bin/env bash
# Fails when a library imports one of the functions named: what it must never do to its host is
# read from what it links to. Usage: check_no_imports.sh WHAT NAMES LIBRARY...
#   WHAT   what the functions do, for the message ("sets a signal action")
#   NAMES  an extended regular expression of the function names ("sigaction|signal")
# Exits 77 (skipped) when a library has not been built (the release tree is built apart).
set -uo pipefail
what=$1 names=$2
shift 2
status=0
for lib in "$@"; do
  if [ ! -f "$lib" ]; then
    echo "SKIPPED: no $lib (build the release tree with scripts/build-release)"
    exit 77
  fi
  imported=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
  if [ -z "$imported" ]; then
    echo "$lib imports nothing: not a dynamic library?"
    exit 1
  fi
  found=$(printf '%s\n' "$imported" | grep -xE "$names")
  if [ -n "$found" ]; then
    echo "$lib $what through:"
    echo "$found"
    status=1
  else
    echo "$lib imports no function that $what ($(printf '%s\n' "$imported" | grep -c .) imports)"
  fi
done
exit $status
