#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, configures and builds into ${ORVEX_BUILD_DIR:-build}:
# the targets named as arguments, or without any, everything (the tests and
# benchmarks too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${ORVEX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DORVEX_SANITIZE="${ORVEX_SANITIZE:-OFF}" -DORVEX_WERROR="${ORVEX_WERROR:-OFF}" \
  -DORVEX_BUILD_BENCH="${ORVEX_BUILD_BENCH:-ON}" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build_dir" "${targets[@]}" -- -j"$(nproc)"
