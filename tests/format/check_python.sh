#!/bin/bash
# Every Python file of the tree is as black lays it out and passes flake8, with the committed
# pyproject.toml and .flake8: the files named *.py and those whose first line runs Python
# (scripts/compare-dumps). tests/web and src/hosts/web are the page's, checked with its tests.
#
#   check_python.sh SOURCE_DIR [BLACK] [FLAKE8]
set -u
root=${1:?source directory}
black=${2:-black}
flake8=${3:-flake8}
for tool in "$black" "$flake8"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
cd "$root" || exit 1
files=()
while IFS= read -r -d '' file; do
    case $file in
    *.py) files+=("$file") ;;
    *) head -n 1 "$file" | grep -qE '^#!.*python' && files+=("$file") ;;
    esac
done < <(find . \( -path ./build -o -path ./.git -o -name node_modules -o -path ./tests/web \
    -o -path ./src/hosts/web \) -prune -o -type f -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no Python file found"; exit 1; }
status=0
if ! "$black" --quiet --check "${files[@]}"; then
    echo "FAIL: not as black lays them out (black ${files[*]})"
    "$black" --check "${files[@]}" 2>&1 | grep '^would reformat'
    status=1
fi
"$flake8" "${files[@]}" || status=1
[ $status -eq 0 ] && echo "${#files[@]} Python files formatted and clean"
exit $status
