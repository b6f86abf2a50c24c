#!/usr/bin/env bash
# The windows module must share the program's state, not carry a copy of it: every data object
# the program and the module both use is defined once, in the program, and exported to the
# module. A module that defines its own copy (an `inline` variable in a client header is enough)
# reads and writes a second, empty record while the program keeps the real one.
# Usage: check_windows_module_symbols.sh PROGRAM MODULE
set -uo pipefail
program=$1 module=$2
for f in "$program" "$module"; do
  [ -f "$f" ] || { echo "missing: $f"; exit 1; }
done
fail=0
# Data objects: B/b (zero-filled), D/d (initialised), u (unique global), V (weak object).
objects() { nm "$@" | awk 'NF == 3 && $2 ~ /^[BbDdVu]$/ {print $3}' | sort -u; }
# The C++ run-time's own objects (guards, typeinfo, vtables of the standard library) may be
# carried by both; everything of our own namespace may not.
ours() { grep -E '^_Z(GV)?N2kv|^_Z(GV)?N2rt|^_Z(GV)?L?[0-9]' | grep -vE '^_ZT[ISV]' || true; }
shared=$(comm -12 <(objects -D --defined-only "$module" | ours) \
                  <(objects --defined-only "$program" | ours) |
        # Constants (kName) may be carried by both: a copy of what never changes is harmless.
        c++filt | grep -vE '(^|::)k[A-Z][A-Za-z0-9]*(\[|$)' || true)
if [ -n "$shared" ]; then
  echo "data objects the module defines although the program has them (the module holds a copy):"
  echo "$shared" | sed 's/^/  /'
  fail=1
fi
# What the module takes from the program must be in the program's dynamic symbol table; a
# symbol the program keeps local leaves the module unloadable or bound to nothing.
exported=$(nm -D --defined-only "$program" | awk '{print $3}' | sort -u)
missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//' | ours | sort -u) \
                   <(echo "$exported"))
if [ -n "$missing" ]; then
  echo "symbols of our own the module needs but the program does not export:"
  echo "$missing" | c++filt | sed 's/^/  /'
  fail=1
fi
[ $fail -eq 0 ] && echo "the module shares the program's objects: $(nm -D --undefined-only "$module" | awk '{print $2}' | ours | wc -l) symbols taken from the program, no copy"
exit $fail
