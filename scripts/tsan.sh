#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tests under ThreadSanitizer, built with ORVEX_SANITIZE=thread into
# ${ORVEX_BUILD_DIR:-build-tsan}. Not part of CI: it takes several times as
# long. Arguments go to ctest, for example -R 'CdNative|PulseOutput'.
# The verdict is the sanitizer's reports, each listed at the end: the run
# fails when there is one. The libraries' own are suppressed in
# scripts/tsan.supp. Tests that time the sound may fail at the sanitizer's
# pace; those failures are listed, not the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
export ORVEX_BUILD_DIR=${ORVEX_BUILD_DIR:-build-tsan}
ORVEX_SANITIZE=thread bash scripts/build.sh
reports=$(mktemp -d /tmp/orvex-tsan-XXXXXX)
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp log_path=$reports/report ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$ORVEX_BUILD_DIR" -j"$(nproc)" "$@" || echo "tsan.sh: some tests failed (see above); the verdict is the reports"
if compgen -G "$reports/report*" >/dev/null; then
  echo "tsan.sh: ThreadSanitizer reports (in $reports):"
  grep -h '^SUMMARY' "$reports"/report* | sort | uniq -c | sort -rn
  exit 1
fi
rmdir "$reports"
echo "tsan.sh: no ThreadSanitizer report"
