# shellcheck shell=bash
# Shared by scripts/play and scripts/test: installs what is missing from
# scripts/packages.txt (the one list of packages), then configures and builds.
# Sourced, not run; expects $1 to name the package groups ("build" or "build test").

noknok_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

noknok_packages() {
  local group
  for group in "$@"; do
    sed -n "s/^$group: *//p" "$noknok_root/scripts/packages.txt"
  done | tr ' ' '\n' | sed '/^$/d' | sort -u
}

noknok_install() {
  local missing=() pkg
  for pkg in $(noknok_packages "$@"); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "noknok: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
      { echo "noknok: apt-get could not install ${missing[*]}" >&2; exit 1; }
  else
    echo "noknok: some packages are missing; install them first with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

noknok_build() {
  local preset=$1
  cmake --preset "$preset" -S "$noknok_root" >/dev/null &&
    cmake --build --preset "$preset" -j "$(nproc)" ||
    { echo "noknok: the $preset build failed" >&2; exit 1; }
}
