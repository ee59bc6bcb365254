#!/bin/bash
# The Debian package of a build tree: made with cpack, its control data read with
# dpkg-deb -I, unpacked with dpkg-deb -x into a scratch root, its files checked and its
# program and desktop launcher run from there. A plain `cmake --install` to a prefix with a
# blank in it is checked the same way. Needs no display; works as root.
#
#   package_test.sh BUILD_DIR VERSION [CPACK] [CMAKE]
set -euo pipefail

build=${1:?build directory}
version=${2:?project version}
cpack=${3:-cpack}
cmake=${4:-cmake}

icon_sizes="48 96 128 256"
runtime_depends="libsdl2-2.0-0 libsdl2-image-2.0-0 libfreetype6 xfonts-base"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/noknok-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
note() { echo "-- $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# The game must need no display and no sound device to run headless.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_AUDIODRIVER

# --- the package -----------------------------------------------------------------------------
root=$scratch/root
mkdir -p "$root"
if have "$cpack" && have dpkg-deb; then
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
    arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
    deb=$scratch/package/noknok_${version}_${arch}.deb
    [ -f "$deb" ] || { ls "$scratch/package" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }

    info=$(dpkg-deb -I "$deb")
    field() { printf '%s\n' "$info" | sed -n "s/^ $1: //p"; }
    [ "$(field Package)" = noknok ] || fail "Package is '$(field Package)'"
    [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
    [ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
    case $(field Maintainer) in *"<"*"@"*">") ;; *) fail "Maintainer is '$(field Maintainer)'" ;; esac
    depends=$(field Depends)
    for p in $runtime_depends; do
        # a whole package name in the list, with or without a version
        printf '%s\n' "$depends" | tr ',' '\n' | grep -Eq "^ *$p( |\(|$)" ||
            fail "Depends lacks $p: $depends"
    done
    # every file belongs to root, whoever built the package
    if dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }'; then :; else
        fail "files not owned by root/root in the package"
    fi
    dpkg-deb -x "$deb" "$root"
    note "package $(basename "$deb"): Depends: $depends"
else
    note "no cpack or dpkg-deb: checking a DESTDIR install instead of a package"
    DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
fi

# --- the files -------------------------------------------------------------------------------
bin=$root/usr/bin/noknok
launcher=$root/usr/libexec/noknok/noknok-desktop
desktop=$root/usr/share/applications/noknok.desktop
manual=$root/usr/share/man/man6/noknok.6.gz
[ -f "$manual" ] || manual=$root/usr/share/man/man6/noknok.6

for f in "$bin" "$launcher"; do
    [ -x "$f" ] || fail "$f is missing or not executable"
done
for f in "$desktop" "$manual"; do
    [ -f "$f" ] || fail "$f is missing"
done

manual_source() { case $1 in *.gz) gzip -dc "$1" ;; *) cat "$1" ;; esac; }

check_manual() {  # FILE
    local source
    source=$(manual_source "$1")
    if have groff; then
        local warnings
        warnings=$(printf '%s\n' "$source" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $1"
        [ -z "$warnings" ] || fail "groff warns about $1: $warnings"
    fi
    if have man; then
        local shown
        shown=$(MANWIDTH=80 man -l "$1" 2>/dev/null) || fail "man -l $1 failed"
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
            printf '%s\n' "$shown" | grep -q "^$section" || fail "the manual has no $section section"
        done
    fi
    if ! have groff && ! have man; then note "no groff or man: the manual is not formatted"; fi
    # every option that --help names is explained in the manual
    local option
    for option in $("$bin" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
        printf '%s\n' "$source" | grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" ||
            fail "the manual does not explain $option"
    done
    case $source in *@*@*) fail "the manual has an unfilled @...@ placeholder" ;; esac
    printf '%s\n' "$source" | grep -q 'tapo\.dat' || fail "the manual does not name tapo.dat"
}

check_desktop() {  # FILE INSTALL_ROOT: the entry's Exec must name a launcher under INSTALL_ROOT
    if have desktop-file-validate; then
        desktop-file-validate "$1" || fail "desktop-file-validate rejects $1"
    fi
    [ "$(head -n 1 "$1")" = "[Desktop Entry]" ] || fail "$1 does not start with [Desktop Entry]"
    local key
    for key in "Type=Application" "Categories=Game;ArcadeGame;" "Icon=noknok" "Terminal=false"; do
        grep -qxF "$key" "$1" || fail "$1 lacks $key"
    done
    local exec
    exec=$(sed -n 's/^Exec=//p' "$1")
    case $exec in \"*\") exec=${exec#\"} exec=${exec%\"} ;; *" "*) fail "unquoted blank in Exec=$exec" ;; esac
    [ -x "$2$exec" ] || fail "Exec=$exec of $1 is no program under $2"
}

check_icons() {  # ICON_ROOT (the share/icons/hicolor folder)
    local size png
    for size in $icon_sizes; do
        png=$1/${size}x${size}/apps/noknok.png
        [ -f "$png" ] || { fail "no icon $png"; continue; }
        if have file; then
            file -b "$png" | grep -q "^PNG image data, $size x $size," ||
                fail "$png is not a $size x $size PNG: $(file -b "$png")"
        else
            # the signature, then the width and height of the IHDR chunk
            [ "$(od -An -tx1 -N24 "$png" | tr -d ' \n')" = \
                "89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size")" ] ||
                fail "$png is not a $size x $size PNG"
        fi
    done
}

check_manual "$manual"
check_desktop "$desktop" "$root"
check_icons "$root/usr/share/icons/hicolor"
grep -qx 'exec "/usr/bin/noknok" "$@"' <(sed -n 's/.*&& exec /exec /p' "$launcher") ||
    fail "the launcher does not start /usr/bin/noknok: $(grep exec "$launcher")"

# --- the program, from the package -----------------------------------------------------------
run_dir=$scratch/run
mkdir -p "$run_dir"
[ "$(cd "$run_dir" && "$bin" --version)" = "noknok $version" ] ||
    fail "--version says '$(cd "$run_dir" && "$bin" --version)', not 'noknok $version'"
if (cd "$run_dir" && "$bin" --headless --keys '' >"$scratch/run.log" 2>&1); then :; else
    fail "noknok --headless --keys '' exited $?: $(cat "$scratch/run.log")"
fi

# --- the desktop launcher --------------------------------------------------------------------
# The packaged launcher starts /usr/bin/noknok; here it starts the unpacked one instead.
local_launcher=$scratch/noknok-desktop
sed "s|\"/usr/bin/noknok\"|\"$bin\"|" "$launcher" >"$local_launcher"
chmod +x "$local_launcher"

check_launcher() {  # LAUNCHER HOME XDG_DATA_HOME (- for unset) EXPECTED_DATA_DIR
    local launcher=$1 home=$2 xdg=$3 expected=$4 status=0
    rm -rf "$expected"
    if [ "$xdg" = - ]; then
        (cd / && env -u XDG_DATA_HOME HOME="$home" "$launcher" --headless --keys 'x1x' \
            --dump dump) >"$scratch/launch.log" 2>&1 || status=$?
    else
        (cd / && HOME="$home" XDG_DATA_HOME="$xdg" "$launcher" --headless --keys 'x1x' \
            --dump dump) >"$scratch/launch.log" 2>&1 || status=$?
    fi
    [ "$status" = 0 ] || fail "launcher (XDG_DATA_HOME=$xdg) exited $status: $(cat "$scratch/launch.log")"
    [ -d "$expected" ] || { fail "launcher (XDG_DATA_HOME=$xdg) made no $expected"; return; }
    # the game ran there: its dump and the player file that the player list opened
    [ -f "$expected/dump/state.json" ] || fail "no dump in $expected"
    [ -f "$expected/tapo.dat" ] || fail "no tapo.dat in $expected"
}

home=$scratch/home
mkdir -p "$home"
check_launcher "$local_launcher" "$home" "$scratch/xdg" "$scratch/xdg/noknok"
check_launcher "$local_launcher" "$home" - "$home/.local/share/noknok"
check_launcher "$local_launcher" "$home" "" "$home/.local/share/noknok"
check_launcher "$local_launcher" "$home" "relative/data" "$home/.local/share/noknok"
# its arguments and the game's exit status pass through
status=0
HOME=$home XDG_DATA_HOME=$scratch/xdg "$local_launcher" --no-such-option >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "launcher with a bad option exited $status, not 2"

# --- cmake --install into a prefix with a blank ----------------------------------------------
prefix="$scratch/my prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/noknok" ] || fail "cmake --install put no binary in $prefix/bin"
check_desktop "$prefix/share/applications/noknok.desktop" ""
check_icons "$prefix/share/icons/hicolor"
installed_manual=$prefix/share/man/man6/noknok.6.gz
[ -f "$installed_manual" ] || installed_manual=$prefix/share/man/man6/noknok.6
manual_source "$installed_manual" | grep -qF "$prefix/libexec/noknok/noknok-desktop" ||
    fail "the installed manual does not name the launcher under $prefix"
check_launcher "$prefix/libexec/noknok/noknok-desktop" "$home" "$scratch/xdg2" "$scratch/xdg2/noknok"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
