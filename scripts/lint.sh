#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The house rules a machine can check: every C++ file as clang-format writes
# it, and clang-tidy's checks (.clang-tidy) clean on the program's and the
# platform's sources. Reads the compile commands of a configured build folder.
#   ORVEX_BUILD_DIR (build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ORVEX_BUILD_DIR:-build}

bash scripts/install-deps.sh clang-format clang-tidy

failed=0
echo "clang-format:"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "  files differ from clang-format's layout (run clang-format -i on them)"
  failed=1
fi

echo "clang-tidy:"
[ -f "$build_dir/compile_commands.json" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Generated sources (moc) are built first so their includes resolve.
cmake --build "$build_dir" --target orvex_program_autogen orvex_platform_autogen >/dev/null
if ! git ls-files -z 'src/*.cpp' | xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet >"$log" 2>/dev/null ||
  grep -qE '(warning|error):' "$log"; then
  grep -E '(warning|error):' "$log" | sort -u
  failed=1
fi
[ $failed -eq 0 ] && echo "lint: clean"
exit $failed
