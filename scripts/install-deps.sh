#!/usr/bin/env bash
# Installs the Debian packages Quorvin needs to build, run and test, when
# any of them is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libmotif-dev libxt-dev libx11-dev libxext-dev
  googletest libgtest-dev libbenchmark-dev
  proj-bin libproj-dev
  # contacts: PNG pictures, GeoJSON export; KML read back by the tests
  libpng-dev nlohmann-json3-dev libxml2-dev
  xvfb xserver-xephyr x11-utils x11-apps xdotool twm
  xfonts-base xfonts-75dpi xfonts-100dpi
  # the Debian package (scripts/package.sh) and the README pictures
  dpkg-dev file lintian librsvg2-bin netpbm
  # clang with the sanitizer and libFuzzer runtimes, llvm-symbolizer for reports
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
