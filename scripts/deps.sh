#!/usr/bin/env bash
# Installs the Debian 12 packages the shell and its tests need. Idempotent.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  libbrotli-dev libudev-dev libidn2-dev libarchive-dev
  ca-certificates openssl fonts-inter woff2
)
TEST_PKGS=(
  cups cups-client cups-bsd minisign socat udev
  xvfb xauth xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils
  imagemagick clang libclang-rt-14-dev nodejs chromium python3
)
want=("${PKGS[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${TEST_PKGS[@]}"); fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Debian's nodejs comes without npm (other node builds bundle it); the page tests need it.
if [[ "${1:-}" == "--test" ]] && ! command -v npm >/dev/null; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
