#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program and the demo disc, nothing of the tests, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh orvex-cd-mixer orvex_demo_disc
build_dir=${ORVEX_BUILD_DIR:-build}
# The machine's CD drive when it has one, else the demo disc the build wrote.
# An ORVEX_CDAUDIO of the caller's own (a device node, a .cue image, sim:...) wins.
if [ -z "${ORVEX_CDAUDIO:-}" ]; then
  has_drive=no
  for dev in /dev/cdrom /dev/sr[0-9]*; do
    [ -b "$dev" ] && has_drive=yes && break
  done
  if [ "$has_drive" = no ]; then
    case "$build_dir" in
      /*) export ORVEX_CDAUDIO="$build_dir/demo-disc/orvex-demo.cue" ;;
      *) export ORVEX_CDAUDIO="$PWD/$build_dir/demo-disc/orvex-demo.cue" ;;
    esac
  fi
fi
exec "$build_dir/orvex-cd-mixer" "$@"
