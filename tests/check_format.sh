#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what the repository's .clang-format makes of
# it, and names each such file. Usage: check_format.sh SOURCE_FOLDER
# Fix with: clang-format -i FILES (Debian's clang-format, installed by scripts/install-deps).
set -euo pipefail
cd "${1:?source folder}"
command -v clang-format >/dev/null || {
  echo "clang-format is not installed; run scripts/install-deps" >&2
  exit 1
}
folders=(src cryptoc include tests bench fuzz)
pattern='\.(c|cc|cpp|h|hpp)$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files and new ones not ignored (build folders are ignored), as they are on disk.
  mapfile -t listed < <(git ls-files --cached --others --exclude-standard -- "${folders[@]}" |
                          grep -E "$pattern" | sort -u)
else
  mapfile -t listed < <(find "${folders[@]}" -path '*/build*' -prune -o -type f -print |
                          grep -E "$pattern" | sort)
fi
files=()
for f in "${listed[@]}"; do [[ -f $f ]] && files+=("$f"); done
if ((${#files[@]} == 0)); then
  echo "no C or C++ files found below $(pwd)" >&2
  exit 1
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "These files do not follow .clang-format; run clang-format -i on them." >&2
  exit 1
fi
echo "${#files[@]} files follow .clang-format"
