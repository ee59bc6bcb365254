# shellcheck shell=bash
# Shared by the package tests.
# fail counts a failure and goes on; note prints a line of the test's log.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
note() { echo "-- $*"; }

# build_release_tree SOURCE_DIR CMAKE LOG: configures and builds the `release` preset's tree
# (SOURCE_DIR/build/release), its output in LOG. The lock on build/release.lock is held until
# the test exits: two runs (from two build trees) neither build the shared tree at once nor
# package or install it while the other rebuilds it.
build_release_tree() {
    local source_dir=$1 cmake=$2 log=$3 jobs
    local build=$source_dir/build/release
    mkdir -p "$source_dir/build"
    exec 9>"$source_dir/build/release.lock"
    flock 9
    jobs=$(nproc 2>/dev/null || echo 2)
    [ "$jobs" -le 8 ] || jobs=8
    if ! { "$cmake" -S "$source_dir" --preset release && "$cmake" --build "$build" -j "$jobs"; } \
        >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "FAIL: the release build in $build" >&2
        exit 1
    fi
}
