#!/usr/bin/env bash
# Installs every package the build, the tests and the headless demo need.
# Does nothing when all of them are already present.
set -euo pipefail

# Build and tests; headless screenshots (xvfb ... xdotool, fonts for CJK and
# emoji marks); SVG icon plugin; format and lint checks; clang and libFuzzer
# for the fuzz targets; the .deb and its checks.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqcustomplot-dev qtkeychain-qt6-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgl1-mesa-dev
  xvfb xauth imagemagick fonts-noto-cjk fonts-noto-color-emoji ccache xdotool
  libqt6svg6 clang-format clang-tidy
  clang libclang-rt-14-dev lld
  dpkg-dev desktop-file-utils appstream lintian
  libboost-dev libsqlite3-dev zlib1g-dev sqlite3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
