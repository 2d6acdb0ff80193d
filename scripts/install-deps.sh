#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Does nothing when they are all present already.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev libqt6opengl6-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  libsqlite3-dev libssl-dev libicu-dev tzdata nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl-dev libxkbcommon-dev libxss-dev
  xvfb xauth x11-apps imagemagick fonts-dejavu-core fonts-noto-color-emoji dbus
  gnome-keyring libsecret-1-0
  libqrencode-dev libzbar-dev xdotool tesseract-ocr desktop-file-utils
  qt6-image-formats-plugins
  qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  clang libclang-rt-14-dev
  lld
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
