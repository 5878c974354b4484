#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test ltservice.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n
  libsqlite3-dev zlib1g-dev libsodium-dev
  libpq-dev postgresql
  libsndfile1-dev portaudio19-dev
  qt6-charts-dev libqt6opengl6-dev libqrencode-dev sqlite3
  libgtest-dev
  clang-14 libclang-rt-14-dev
  espeak-ng sox faketime iproute2 util-linux sqlite3
  fonts-wqy-microhei xvfb xauth
  poppler-utils
  help2man desktop-file-utils
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
