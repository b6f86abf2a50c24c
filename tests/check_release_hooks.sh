#!/usr/bin/env bash
# The release deliverables carry no test hook: no symbol of their static or dynamic symbol table
# names one. Test hooks are compiled only where KV_TEST_HOOKS is defined, which the release
# configuration never does.
# Usage: check_release_hooks.sh RELEASE_BUILD_DIR
# Exits 77 (skipped) when the release tree has not been built.
set -uo pipefail
release=$1
# What only test builds may carry: the window drivers and scripted answers, the list of shown
# boxes and choosers, the *ForTesting set-up functions and the fault points of the C interface.
hooks='rtTest|ForTesting|takeMsgBoxAnswer|takeChooserAnswer|takePrintFile|recordShown|ShownRecord|ShownRequester|faultPoint|armFault|disarmFault|InjectedFault'

files=()
[ -f "$release/bin/kessvo_client" ] && files+=("$release/bin/kessvo_client")
for lib in "$release"/lib/*.so; do
  [ -f "$lib" ] && files+=("$lib")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "SKIPPED: no release deliverables in $release (build them with scripts/build-release)"
  exit 77
fi

status=0
for file in "${files[@]}"; do
  found=$({ nm -C "$file" 2>/dev/null; nm -C -D "$file" 2>/dev/null; } | awk '{ $1 = ""; print }' |
          grep -E "$hooks" | sort -u)
  if [ -n "$found" ]; then
    echo "$file carries test hooks:"
    echo "$found"
    status=1
  else
    echo "$file: no test hook among $({ nm "$file" 2>/dev/null; nm -D "$file" 2>/dev/null; } | wc -l) symbols"
  fi
done
exit $status
