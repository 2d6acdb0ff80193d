#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need, and the npm packages
# of the stand-in's conformance test. Does nothing when they are all present already.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev libqt6opengl6-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  libssl-dev libicu-dev tzdata nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl-dev libxkbcommon-dev libxss-dev
  xvfb xauth x11-apps x11-utils imagemagick dbus
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-color-emoji
  gnome-keyring libsecret-1-0
  libqrencode-dev libzbar-dev xdotool tesseract-ocr desktop-file-utils
  # tests only: the end-to-end journeys read the running app as a screen reader does (AT-SPI)
  python3-pyatspi at-spi2-core
  qt6-image-formats-plugins
  qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  qt6-multimedia-dev gstreamer1.0-plugins-good gstreamer1.0-libav
  clang libclang-rt-14-dev
  lld
  # HEIC photos are decoded to JPEG at intake
  libheif-dev
  # videos are probed, given a poster frame and re-encoded for upload (H.264 through libx264, AAC)
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  # tests only: they write photo and video fixtures and read back what location stripping left
  libimage-exiftool-perl libheif-examples ffmpeg webp
  # end-to-end tests only: they put files on the X clipboard
  xclip
  # calls: WebRTC (libwebrtc snapshot) and our PulseAudio audio device module
  libtgowt-dev libpulse-dev
  # tests only: a per-test PulseAudio with a null sink and a sine source, and an independent WebRTC peer
  pulseaudio python3-aiortc
  # tests only: a window manager under Xvfb, so that shared windows carry their hints
  openbox
  # remote control of this computer on X11: input through XTEST, local input through XInput2, the
  # selections' owners through XFixes (and a journey's second monitor through RandR)
  libx11-dev libxtst-dev libxi-dev libxfixes-dev libxrandr-dev
  # tests only: a second input device under Xvfb
  xinput
  # tests only: the presenter's keymap options under Xvfb (setxkbmap, xkbcomp)
  x11-xkb-utils
  # tests only: a headless Wayland session (sway) whose screen-cast portal streams a test pattern
  # through PipeWire, for sharing the screen on a Wayland desktop
  sway xdg-desktop-portal pipewire pipewire-bin wireplumber python3-gi
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-pipewire
  # tests only: scripts/at-date.sh runs the tests with the clock moved to another day
  faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node and npm run the conformance test of the stand-in backend, bundle the page editor at
# build time (the build runs `npm ci` from vantery/features/pages/editor_page/package-lock.json
# into the build folder) and bring SQLite's amalgamation, which the app compiles in (from
# vantery/core/local_db/sqlite/package-lock.json). A machine that has them already (from
# another source) keeps its own; otherwise Debian's are installed.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The backend platform's official JavaScript client, for tests only: exactly the versions of
# the committed lockfile, into the project (nothing is fetched when the tests run).
conformance="$(dirname "$0")/../tests/conformance"
if ! cmp -s "$conformance/package-lock.json" "$conformance/node_modules/.installed-lock.json"; then
  echo "installing the conformance test's npm packages"
  (cd "$conformance" && npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
