#!/usr/bin/env bash
# The library's dynamic symbol table must hold exactly the functions its version script lists.
set -uo pipefail
lib=$1 map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | { grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' || true; } | tr -d ' ;' | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRVi]$/ {print $3}' | sed 's/@.*//' |
         { grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' || true; } | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $map:"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "exports match: $(printf '%s' "$expected" | grep -c . ) functions"
