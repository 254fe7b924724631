#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a copy of the working tree (the clone is
# left as it is), checks it with lintian (any error or warning fails),
# installs it with dpkg, starts the installed program headless on the demo
# disc, and removes it again. Everything it makes is in one temporary folder,
# removed at the end; ORVEX_PACKAGE_KEEP=1 keeps it (its path is printed).
set -euo pipefail
cd "$(dirname "$0")/.."

# The packaging tools are needed for this step only.
bash scripts/install-deps.sh debhelper lintian dpkg-dev
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

package=orvex-cd-mixer
# A copy the user installed stays theirs: this test would replace and remove it.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed"; then
  echo "package-test: $package is installed on this machine; remove it first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/orvex-package-XXXXXX)
installed=no
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  [ "$installed" = yes ] && "${sudo_cmd[@]}" dpkg -r "$package" >/dev/null
  if [ "${ORVEX_PACKAGE_KEEP:-}" = 1 ]; then echo "package-test: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "package-test: $*" >&2
  exit 1
}
step() { echo "== $* ($(date +%T))"; }
# Running, not ended: an ended child stays a zombie until it is waited for.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

step "Copying the working tree"
# Tracked and new files as they are now, without build folders or anything ignored.
mkdir "$work/source"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$work/source"

step "Building the package"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
started=$SECONDS
(cd "$work/source" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" | cut -c 1-300 >&2; fail "dpkg-buildpackage failed (log above)"; }
echo "built in $((SECONDS - started)) s"
deb="$work/${package}_${version}_${arch}.deb"
changes="$work/${package}_${version}_${arch}.changes"
[ -f "$deb" ] || fail "no $(basename "$deb")"
[ -f "$work/${package}-dbgsym_${version}_${arch}.deb" ] || fail "no debug symbols package"

step "Checking with lintian"
# The .changes covers the package, its debug symbols and the build record.
lintian --fail-on error,warning "$changes" || fail "lintian reports errors or warnings (above)"

step "Checking the contents"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/$package \
  /usr/share/applications/$package.desktop \
  /usr/share/metainfo/io.github.orvex.cd_mixer.metainfo.xml \
  /usr/share/man/man1/$package.1.gz \
  /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128}/apps/$package.png \
  /usr/share/icons/hicolor/scalable/apps/$package.svg \
  /usr/share/doc/$package/copyright; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done

step "Checking the device libraries"
# Opened when a device first needs them, so not linked (dh_shlibdeps cannot
# see them): the package depends on them by name.
dpkg-deb -x "$deb" "$work/unpacked"
needed=$(readelf -d "$work/unpacked/usr/bin/$package" | grep -F '(NEEDED)') || fail "no NEEDED entries read"
if grep -E '\[lib(pulse|asound|cdio|cdio_cdda|cdio_paranoia|sndfile|wavpack)\.so' <<<"$needed"; then
  fail "the program links a device library (above)"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for p in libasound2 libcdio-cdda2 libcdio-paranoia2 libcdio19 libpulse0 libsndfile1 libwavpack1; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done

step "Installing"
"${sudo_cmd[@]}" dpkg -i "$deb" >/dev/null
installed=yes

mkdir -m 0700 "$work/runtime" "$work/home"
# The installed program with its own runtime folder (the one-copy lock), no
# session bus and no display: nothing of the user's desktop is reached.
isolated=(env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen)

step "Asking the installed program its version"
said=$(timeout 10 "${isolated[@]}" "/usr/bin/$package" --version) || fail "--version failed"
[ "$said" = "$package ${version%-*}" ] || fail "--version said '$said', not '$package ${version%-*}'"

step "Starting the installed program on the demo disc"
cue="$work/source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/demo-disc/orvex-demo.cue"
[ -f "$cue" ] || fail "the package build wrote no demo disc at $cue"
trace="$work/trace"
log="$work/program.log"
"${isolated[@]}" ORVEX_CDAUDIO="$cue" ORVEX_MIXER=sim ORVEX_TRACE="$trace" ORVEX_FIRST_PAINT=1 \
  "/usr/bin/$package" >"$log" 2>&1 &
program_pid=$!
# Up when its window has painted and the panel has read the disc's four tracks.
shown=no
for _ in $(seq 1 200); do
  alive "$program_pid" || break
  if grep -q "^orvex: first paint " "$log" &&
    grep -qP '^mci\tstatus cd number of tracks wait\t0\t4$' "$trace" 2>/dev/null; then
    shown=yes
    break
  fi
  sleep 0.1
done
if [ "$shown" != yes ]; then
  cat "$log" >&2
  fail "the installed program did not show the demo disc within 20 s"
fi
kill -TERM "$program_pid"
for _ in $(seq 1 50); do
  alive "$program_pid" || break
  sleep 0.1
done
alive "$program_pid" && fail "the program did not end within 5 s of SIGTERM"
wait "$program_pid" 2>/dev/null || true
program_pid=

step "Removing"
"${sudo_cmd[@]}" dpkg -r "$package" >/dev/null
installed=no
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed" && fail "$package is still installed"
while read -r f; do
  [ -n "$f" ] && [ ! -d "$f" ] && [ -e "$f" ] && fail "$f is left after dpkg -r"
done <"$work/contents"
step "The package builds, passes lintian, installs, runs and goes"
