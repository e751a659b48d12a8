#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it: unpacked into
# a temporary root, the client and the server must start from there.
# Usage: scripts/package.sh [--lint]   (--lint also runs lintian)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quorvane quorvane-server
rm -rf build/package && mkdir -p build/package
(cd build/package && cpack --config ../default/CPackConfig.cmake -G DEB >/dev/null)
deb="$(ls build/package/quorvane_*.deb)"
echo "package: $deb"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
# Both answer with no display server at all.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quorvane" --version
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quorvane" --help | grep -q "Usage: quorvane"
"$root/usr/bin/quorvane-server" --help >/dev/null
test -f "$root/usr/share/quorvane/locales.json"
desktop-file-validate "$root/usr/share/applications/quorvane.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quorvane.quorvane.metainfo.xml" >/dev/null
echo "unpacked package: client and server start"

if [ "${1:-}" = "--lint" ]; then lintian --tag-display-limit 0 "$deb"; fi
