#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages the build, the tests and the program need,
# and those named as arguments (what one step alone needs, such as clang for
# the fuzz targets). Only what is missing is installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcdio-dev libcdio-paranoia-dev libasound2-dev
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  fonts-dejavu-core qt6-qpa-plugins
  xvfb xdotool x11-utils time
  openbox wmctrl dbus dbus-x11 libglib2.0-bin
  at-spi2-core python3-pyatspi playerctl
  libpulse-dev pipewire pipewire-pulse wireplumber
  libsndfile1-dev flac libwavpack-dev wavpack
  appstream desktop-file-utils librsvg2-bin groff-base
  libglib2.0-bin xdg-utils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
