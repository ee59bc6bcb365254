#!/bin/bash
# Every shell script of the tree passes shellcheck with the committed .shellcheckrc: the
# files named *.sh and those whose first line runs a shell (scripts/*, packaging/*.in, .ci/run).
#
#   check_shell.sh SOURCE_DIR [SHELLCHECK]
set -u
root=${1:?source directory}
shellcheck=${2:-shellcheck}
command -v "$shellcheck" >/dev/null || { echo "FAIL: $shellcheck is not installed"; exit 1; }
cd "$root" || exit 1
scripts=()
while IFS= read -r -d '' file; do
    case $file in
    *.sh) scripts+=("$file") ;;
    *) head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)' && scripts+=("$file") ;;
    esac
done < <(find . \( -path ./build -o -path ./.git -o -name node_modules \) -prune -o -type f \
    -print0 | sort -z)
[ ${#scripts[@]} -gt 0 ] || { echo "FAIL: no shell script found"; exit 1; }
"$shellcheck" -f gcc "${scripts[@]}" || exit 1
echo "${#scripts[@]} shell scripts pass shellcheck"
