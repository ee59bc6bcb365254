#!/bin/bash
# The Debian package of the release build. The `release` preset's tree (build/release, the one
# that scripts/play builds too) is configured and built, whichever build tree runs this test, so
# that the package never holds a debug or sanitizer binary; once it is up to date that costs a
# few seconds. The package is made with cpack and checked by lintian, its control data read
# with dpkg-deb -I, and it is unpacked with dpkg-deb -x into a scratch root: its files are
# checked (the desktop entry by desktop-file-validate, the AppStream metadata by appstreamcli,
# the copyright and changelog against LICENSE and each other) and its program and desktop
# launcher run from there. A plain `cmake --install` to a prefix with a blank in it is checked
# the same way. Needs no display and no network; works as root.
#
#   package_test.sh SOURCE_DIR VERSION [CPACK] [CMAKE]
set -euo pipefail

source_dir=${1:?source directory}
version=${2:?project version}
cpack=${3:-cpack}
cmake=${4:-cmake}

icon_sizes="48 96 128 256"
runtime_depends="libsdl2-2.0-0 libfreetype6 libpng16-16"
runtime_recommends="xfonts-base"
# an X font package is recommended, never depended on (Debian's policy); a sanitizer's runtime
# would mean that a sanitizer build was packaged; the board's libraries are its own package's
never_depends="xfont[a-z0-9.+-]* libasan[0-9]* libubsan[0-9]* libsoci-[a-z0-9.+-]* libssl[0-9.]*"
build=$source_dir/build/release

scratch=$(mktemp -d "${TMPDIR:-/tmp}/noknok-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
have() { command -v "$1" >/dev/null 2>&1; }

for tool in "$cpack" "$cmake" dpkg-deb dpkg-parsechangelog lintian appstreamcli \
    desktop-file-validate gzip file flock; do
    have "$tool" || { echo "FAIL: no $tool (scripts/packages.txt lists what the tests need)" >&2; exit 1; }
done

# The game must need no display and no sound device to run headless.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_AUDIODRIVER

# --- the release build -----------------------------------------------------------------------
build_release_tree "$source_dir" "$cmake" "$scratch/build.log"
cache=$(<"$build/CMakeCache.txt")
for setting in CMAKE_BUILD_TYPE:STRING=Release NOKNOK_SANITIZE:BOOL=OFF NOKNOK_FUZZ:BOOL=OFF; do
    grep -qxF "$setting" <<<"$cache" || fail "$build is not configured with $setting"
done

# --- the package -----------------------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
deb=$scratch/package/noknok_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$scratch/package" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
relation_names() {  # RELATIONS: the package names of a Depends-like field, one a line
    sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/[,|]/\n/g' <<<"$1" | sed -E 's/^ +//; s/ +$//; /^$/d'
}
names_one_of() {  # RELATIONS PATTERN: some package of RELATIONS is named by the regex PATTERN
    grep -Eqx -- "$2" <<<"$(relation_names "$1")"
}
[ "$(field Package)" = noknok ] || fail "Package is '$(field Package)'"
# a native package: the version has no Debian revision
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
recommends=$(field Recommends)
for p in $runtime_depends; do
    names_one_of "$depends" "$p" || fail "Depends lacks $p: $depends"
done
for p in $runtime_recommends; do
    names_one_of "$recommends" "$p" || fail "Recommends lacks $p: $recommends"
done
for p in $never_depends; do
    if names_one_of "$depends" "$p"; then fail "Depends names $p: $depends"; fi
done

# The project's home is set once; the maintainer's address and the AppStream id follow it.
homepage=$(field Homepage)
host=
if [[ $homepage =~ ^https://([a-z0-9.-]+)(/|$) ]]; then host=${BASH_REMATCH[1]}; else
    fail "Homepage is '$homepage', no https:// address"
fi
maintainer=$(field Maintainer)
[ "$maintainer" = "noknok developers <noknok@$host>" ] || fail "Maintainer is '$maintainer'"
app_id=noknok
IFS=. read -ra labels <<<"$host"
for label in "${labels[@]}"; do app_id=$label.$app_id; done

# every file belongs to root, whoever built the package
if dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }'; then :; else
    fail "files not owned by root/root in the package"
fi
note "package $(basename "$deb"): Depends: $depends; Recommends: $recommends"

# lintian: no error and no warning; what it only notes is shown
lintian_status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$scratch/lintian.log" 2>&1 ||
    lintian_status=$?
lintian_report=$(sed '/^running with root privileges is not recommended!$/d' "$scratch/lintian.log")
if [ "$lintian_status" != 0 ] || grep -Eq '^[EW]: ' <<<"$lintian_report"; then
    fail "lintian (exit status $lintian_status): $lintian_report"
fi
note "lintian: ${lintian_report:-no tags}"

root=$scratch/root
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"

# --- the files -------------------------------------------------------------------------------
bin=$root/usr/games/noknok
launcher=$root/usr/libexec/noknok/noknok-desktop
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
manual=$root/usr/share/man/man6/noknok.6.gz
doc=$root/usr/share/doc/noknok

for f in "$bin" "$launcher"; do
    [ -x "$f" ] || fail "$f is missing or not executable"
done
for f in "$desktop" "$metainfo" "$manual" "$doc/copyright" "$doc/changelog.gz"; do
    [ -f "$f" ] || fail "$f is missing"
done
[ ! -e "$root/usr/bin" ] || fail "the package has a /usr/bin: $(ls "$root/usr/bin")"

manual_source() { case $1 in *.gz) gzip -dc "$1" ;; *) cat "$1" ;; esac; }

check_manual() {  # FILE BINARY LAUNCHER COPYRIGHT: the last three as installed
    local source
    source=$(manual_source "$1")
    if have groff; then
        local warnings
        warnings=$(groff -man -Tutf8 -ww -z 2>&1 <<<"$source") || fail "groff failed on $1"
        [ -z "$warnings" ] || fail "groff warns about $1: $warnings"
    fi
    if have man; then
        local shown section
        shown=$(MANWIDTH=80 man -l "$1" 2>/dev/null) || fail "man -l $1 failed"
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" COPYRIGHT; do
            grep -q "^$section" <<<"$shown" || fail "the manual has no $section section"
        done
    fi
    if ! have groff && ! have man; then note "no groff or man: the manual is not formatted"; fi
    # every option that --help names is explained in the manual
    local option
    for option in $("$bin" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" <<<"$source" || fail "the manual does not explain $option"
    done
    case $source in *@*@*) fail "the manual has an unfilled @...@ placeholder" ;; esac
    grep -q 'tapo\.dat' <<<"$source" || fail "the manual does not name tapo.dat"
    grep -q 'MIT licence' <<<"$source" || fail "the manual does not name the licence"
    local path
    for path in "$2" "$3" "$4"; do
        grep -qF -- "$path" <<<"$source" || fail "the manual $1 does not name $path"
    done
}

check_desktop() {  # FILE EXEC: the entry runs the launcher EXEC (as installed)
    local report
    report=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $1: $report"
    if grep -Eq '(error|warning): ' <<<"$report"; then fail "desktop-file-validate: $report"; fi
    [ "$(head -n 1 "$1")" = "[Desktop Entry]" ] || fail "$1 does not start with [Desktop Entry]"
    local key
    for key in "Type=Application" "Categories=Game;ArcadeGame;" "Icon=noknok" "Terminal=false"; do
        grep -qxF "$key" "$1" || fail "$1 lacks $key"
    done
    local exec
    exec=$(sed -n 's/^Exec=//p' "$1")
    case $exec in \"*\") exec=${exec#\"} exec=${exec%\"} ;; *" "*) fail "unquoted blank in Exec=$exec" ;; esac
    [ "$exec" = "$2" ] || fail "Exec=$exec of $1, not $2"
}

check_launcher_exec() {  # LAUNCHER BINARY: the launcher ends by starting BINARY (as installed)
    local line
    line=$(sed -n 's/.*&& exec /exec /p' "$1")
    [ "$line" = "exec \"$2\" \"\$@\"" ] || fail "the launcher $1 does not start $2: $line"
}

metainfo_value() {  # FILE ELEMENT: the text of the first ELEMENT (the file's own layout)
    sed -n "s|.*<$2\( [^>]*\)\{0,1\}>\([^<]*\)</$2>.*|\2|p;T;q" "$1"
}

check_metainfo() {  # FILE
    local report
    report=$(appstreamcli validate --no-net "$1" 2>&1) || fail "appstreamcli rejects $1: $report"
    if grep -Eq '^ *[EW]: ' <<<"$report"; then fail "appstreamcli: $report"; fi
    [ "$(metainfo_value "$1" id)" = "$app_id" ] || fail "$1: the id is not $app_id"
    [ "$(metainfo_value "$1" launchable)" = "$app_id.desktop" ] ||
        fail "$1 does not launch $app_id.desktop"
    [ "$(metainfo_value "$1" url)" = "$homepage" ] || fail "$1: the home page is not $homepage"
    grep -q '<content_rating type="oars-1\.1">' "$1" || fail "$1 has no OARS content rating"
    # the screenshot: one of the program's own, at the same path under the project's home
    local url shot
    url=$(metainfo_value "$1" image)
    shot=${url#https://"$host"/}
    if [ "$shot" = "$url" ] || [ ! -f "$source_dir/$shot" ]; then
        fail "$1: the screenshot $url is no file of $source_dir under https://$host/"
    else
        local size
        size=$(sed -n 's/.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\1 x \2/p' "$1")
        [[ $(file -b "$source_dir/$shot") == "PNG image data, $size,"* ]] ||
            fail "$1 gives the screenshot's size as $size: $(file -b "$source_dir/$shot")"
    fi
    local release
    release=$(sed -n 's/.*<release version="\([^"]*\)" date="\([^"]*\)".*/\1 \2/p;T;q' "$1")
    [ "$release" = "$version $changelog_date" ] ||
        fail "$1: the latest release is '$release', the changelog's is $version of $changelog_date"
}

check_icons() {  # ICON_ROOT (the share/icons/hicolor folder)
    local size png
    for size in $icon_sizes; do
        png=$1/${size}x${size}/apps/noknok.png
        [ -f "$png" ] || { fail "no icon $png"; continue; }
        [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] ||
            fail "$png is not a $size x $size PNG: $(file -b "$png")"
    done
}

# the changelog: a native package's, of this version, by the maintainer
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest version is not $version"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = "$maintainer" ] ||
    fail "the changelog's latest entry is not by $maintainer"
changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$scratch/changelog" -S Date)" +%F)

# the copyright, in Debian's machine-readable format, carries LICENSE
copyright=$doc/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$copyright is not in the machine-readable format"
notice=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
for line in "Upstream-Name: noknok" "Upstream-Contact: $maintainer" "Source: $homepage" \
    "Files: *" "Copyright: $notice" "License: Expat"; do
    grep -qxF -- "$line" "$copyright" || fail "$copyright lacks '$line'"
done
licence=$(sed -n '/^License: Expat$/,/^[^ ]/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//')
[ "$licence" = "$(sed '1,/^Copyright /d' "$source_dir/LICENSE" | sed '/./,$!d')" ] ||
    fail "the licence in $copyright is not that of LICENSE"

check_manual "$manual" /usr/games/noknok /usr/libexec/noknok/noknok-desktop /usr/share/doc/noknok/copyright
check_desktop "$desktop" /usr/libexec/noknok/noknok-desktop
check_metainfo "$metainfo"
tree_report=$(appstreamcli validate-tree --no-net "$root" 2>&1) ||
    fail "appstreamcli rejects the installed tree: $tree_report"
if grep -Eq '^ *[EW]: ' <<<"$tree_report"; then fail "appstreamcli validate-tree: $tree_report"; fi
check_icons "$root/usr/share/icons/hicolor"
check_launcher_exec "$launcher" /usr/games/noknok

# --- the program, from the package -----------------------------------------------------------
run_dir=$scratch/run
mkdir -p "$run_dir"
[ "$(cd "$run_dir" && "$bin" --version)" = "noknok $version" ] ||
    fail "--version says '$(cd "$run_dir" && "$bin" --version)', not 'noknok $version'"
if (cd "$run_dir" && "$bin" --headless --keys '' >"$scratch/run.log" 2>&1); then :; else
    fail "noknok --headless --keys '' exited $?: $(cat "$scratch/run.log")"
fi

# --- the desktop launcher --------------------------------------------------------------------
# The packaged launcher starts /usr/games/noknok; here it starts the unpacked one instead.
local_launcher=$scratch/noknok-desktop
sed "s|\"/usr/games/noknok\"|\"$bin\"|" "$launcher" >"$local_launcher"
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

# --- cmake --install into a prefix with a blank: the program stays in bin/ -------------------
prefix="$scratch/my prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/noknok" ] || fail "cmake --install put no program in $prefix/bin"
[ ! -e "$prefix/games" ] || fail "cmake --install made $prefix/games"
check_desktop "$prefix/share/applications/$app_id.desktop" "$prefix/libexec/noknok/noknok-desktop"
check_metainfo "$prefix/share/metainfo/$app_id.metainfo.xml"
check_icons "$prefix/share/icons/hicolor"
installed_manual=$prefix/share/man/man6/noknok.6.gz
[ -f "$installed_manual" ] || installed_manual=$prefix/share/man/man6/noknok.6
check_manual "$installed_manual" "$prefix/bin/noknok" "$prefix/libexec/noknok/noknok-desktop" \
    "$prefix/share/doc/noknok/copyright"
[ -f "$prefix/share/doc/noknok/copyright" ] || fail "cmake --install put no copyright in $prefix"
check_launcher_exec "$prefix/libexec/noknok/noknok-desktop" "$prefix/bin/noknok"
check_launcher "$prefix/libexec/noknok/noknok-desktop" "$home" "$scratch/xdg2" "$scratch/xdg2/noknok"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
