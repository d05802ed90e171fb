#!/usr/bin/env bash
# Builds the Debian package quorvin_VERSION_amd64.deb in the top folder:
# the viewer and quorvin-mkfile built with Debian's hardening flags in a
# build folder of their own (build-deb/), packed by CPack's DEB generator
# with the dependencies dpkg-shlibdeps finds, then checked by lintian.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

out="$top/build-deb"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$top" -B "$out" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVIN_APPDEFAULTS_INSTALL_DIR=/etc/X11/app-defaults \
  -DQUORVIN_DEBIAN_PACKAGE=ON -DBUILD_TESTING=OFF -DQUORVIN_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$out" -j"$(nproc)"
rm -f "$out"/quorvin_*.deb
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(cd "$out" && ls quorvin_*_amd64.deb)
mv "$out/$deb" "$top/$deb"
echo "Built $deb"
# Errors fail the build; warnings are shown.
lintian --fail-on error "$top/$deb"
