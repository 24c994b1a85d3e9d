#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: only what is missing is installed, so repeated runs are quick.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libzstd-dev zlib1g-dev libcurl4-openssl-dev
  libmicrohttpd-dev libmosquitto-dev libdrm-dev libgpiod-dev
  libgraphicsmagick++1-dev libfontconfig-dev fonts-dejavu-core
  libfreetype-dev fonts-roboto xfonts-base
  clang libclang-rt-14-dev
  curl gdb tshark mosquitto openssl ffmpeg iproute2 python3 wrk
  chromium python3-websocket
  libkissfft-dev
  libx11-dev xvfb x11-apps
  libsdl2-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libtag1-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections || true
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
