#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# A few real-component tests are timing-bound and can miss on a loaded
# two-core machine; a test that fails three times running is a failure.
ctest --test-dir "${ORVEX_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --repeat until-pass:3 "$@"
