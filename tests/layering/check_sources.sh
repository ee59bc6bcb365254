#!/bin/bash
# The machine and the game's folders include no window, font, character-set, POSIX, signal,
# thread or browser header and read no clock: the system services and the hosts do that.
#
#   check_sources.sh SOURCE_DIR
set -u
src=${1:?source directory}/src
folders="machine pictures game records app launcher"
headers='SDL|ft2build|freetype|iconv\.h|png\.h|fcntl\.h|unistd\.h|csignal|signal\.h|thread|emscripten|sys/[a-z_]+\.h|dlfcn\.h|pthread\.h|ctime|time\.h'
clocks='steady_clock|system_clock|high_resolution_clock|clock_gettime|gettimeofday|localtime|std::time\(|sleep_(for|until)'
status=0
for folder in $folders; do
    [ -d "$src/$folder" ] || { echo "FAIL: no folder src/$folder"; status=1; continue; }
    found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($headers)" "$src/$folder")
    if [ -n "$found" ]; then
        echo "FAIL: a platform header in src/$folder:"
        echo "$found"
        status=1
    fi
    found=$(grep -rnE "$clocks" "$src/$folder")
    if [ -n "$found" ]; then
        echo "FAIL: a clock read or a sleep in src/$folder:"
        echo "$found"
        status=1
    fi
done
# ... and know nothing of the board, which stands on them
for folder in $folders; do
    found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"board/" "$src/$folder")
    if [ -n "$found" ]; then
        echo "FAIL: src/$folder includes the board:"
        echo "$found"
        status=1
    fi
done
# The board's replay plays a run on a clock of its own: it reads no clock, sleeps on nothing
# and looks at no signal, so that a replay gives the same games wherever and whenever it runs.
shopt -s nullglob
replay=("$src"/board/replay*.h "$src"/board/replay*.cpp "$src"/board/memory_store*.h
        "$src"/board/memory_store*.cpp)
shopt -u nullglob
if [ ${#replay[@]} -gt 0 ]; then
    found=$(grep -nE "$clocks|csignal|signal\.h|signals\.h|signalReceived" "${replay[@]}")
    if [ -n "$found" ]; then
        echo "FAIL: a clock, a sleep or a signal in the board's replay:"
        echo "$found"
        status=1
    fi
fi
[ $status -eq 0 ] && echo "the machine, the game and the launcher include no platform header and read no clock"
exit $status
