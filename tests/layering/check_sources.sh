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
[ $status -eq 0 ] && echo "the machine, the game and the launcher include no platform header and read no clock"
exit $status
