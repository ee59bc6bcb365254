#!/bin/bash
# The noknok-board package of the release build: made with cpack from its own configuration
# (build/release/CPackBoardConfig.cmake), checked by lintian, its control data read, unpacked
# into a scratch root and its server run from there. The release tree is built under the same
# lock as the game's package test.
#
#   board_package_test.sh SOURCE_DIR VERSION [CPACK] [CMAKE]
set -euo pipefail

source_dir=${1:?source directory}
version=${2:?project version}
cpack=${3:-cpack}
cmake=${4:-cmake}
build=$source_dir/build/release

scratch=$(mktemp -d "${TMPDIR:-/tmp}/noknok-board-package.XXXXXX")
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

for tool in "$cpack" "$cmake" dpkg-deb lintian flock; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: no $tool" >&2; exit 1; }
done

build_release_tree "$source_dir" "$cmake" "$scratch/build.log"

"$cpack" --config "$build/CPackBoardConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
deb=$scratch/package/noknok-board_${version}_${arch}.deb
[ -f "$deb" ] || { ls -R "$scratch/package" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }

lintian_status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$scratch/lintian.log" 2>&1 ||
    lintian_status=$?
lintian_report=$(sed '/^running with root privileges is not recommended!$/d' "$scratch/lintian.log")
if [ "$lintian_status" != 0 ] || grep -Eq '^[EW]: ' <<<"$lintian_report"; then
    fail "lintian (exit status $lintian_status): $lintian_report"
fi
note "lintian: ${lintian_report:-no tags}"

info=$(dpkg-deb -I "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for p in libsoci-core4.0 libsoci-sqlite3-4.0 libsoci-postgresql4.0 libssl3; do
    grep -q "\b$p\b" <<<"$depends" || fail "Depends lacks $p: $depends"
done
# the board needs no window, no sound and no fonts
for p in libsdl2 libfreetype libpng; do
    grep -q "$p" <<<"$depends" && fail "Depends names $p: $depends"
done
[ "$(sed -n 's/^ Package: //p' <<<"$info")" = noknok-board ] || fail "the package is not noknok-board"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/sbin/noknok-board usr/share/man/man8/noknok-board.8.gz \
    lib/systemd/system/noknok-board.service usr/share/doc/noknok-board/copyright \
    usr/share/doc/noknok-board/changelog.gz \
    usr/share/doc/noknok-board/examples/nginx-noknok-board.conf; do
    [ -f "$root/$f" ] || fail "the package has no $f"
done
unit=$root/lib/systemd/system/noknok-board.service
for setting in DynamicUser=yes StateDirectory=noknok-board LimitNOFILE=65536 \
    "ExecStart=/usr/sbin/noknok-board serve"; do
    grep -q "^$setting" "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze >/dev/null 2>&1; then
    # the unit's ExecStart names the installed path; verify it against the unpacked copy
    sed "s|/usr/sbin/noknok-board|$root/usr/sbin/noknok-board|" "$unit" >"$scratch/noknok-board.service"
    # its manual is in the unpacked tree, not where man looks
    systemd-analyze verify --man=no "$scratch/noknok-board.service" >"$scratch/verify.log" 2>&1 ||
        fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
fi
man -l "$root/usr/share/man/man8/noknok-board.8.gz" >/dev/null 2>"$scratch/man.log" ||
    fail "the manual does not format: $(cat "$scratch/man.log")"

# the unpacked server answers
board=$root/usr/sbin/noknok-board
"$board" --version | grep -q "^noknok-board $version" || fail "--version"
mkdir -p "$scratch/state"
"$board" serve --listen 127.0.0.1:0 --database "sqlite:$scratch/state/board.db" \
    >"$scratch/serve.out" 2>"$scratch/serve.err" &
server=$!
for _ in $(seq 1 600); do
    grep -q '^listening on ' "$scratch/serve.out" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$scratch/serve.out")
if [ -z "$port" ]; then
    fail "the server did not start: $(cat "$scratch/serve.err")"
else
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    answer=$(cat <&3)
    exec 3<&-
    grep -q '{"database":"ok"}' <<<"$answer" || fail "the health: $answer"
    [ "$(stat -c %a "$scratch/state/board.secret")" = 600 ] || fail "the secret file is not 0600"
    kill -TERM "$server"
    wait "$server" || fail "the server did not exit 0 on SIGTERM"
    server=
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
note "noknok-board package: all checks passed"
