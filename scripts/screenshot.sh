#!/usr/bin/env bash
# Takes a screenshot of the real window with the sample tables open and
# writes it to docs/screenshot.png.
#
#   scripts/screenshot.sh [BUILD_DIR]     (default: build)
#
# The program runs on a virtual X display (Xvfb). PDXBROWSER_OPEN_FOLDER
# makes it answer its first folder browser with the sample folder and open
# it at start; everything else runs as usual. ImageMagick's `import` takes
# the picture; the script installs Xvfb and ImageMagick when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
out=docs/screenshot.png

source scripts/deps.sh
PDX_PACKAGES+=(xvfb imagemagick x11-utils)
pdx_install_deps
pdx_configure_and_build "$build_dir"   # does nothing when up to date

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=$display
for _ in $(seq 50); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done

PDXBROWSER_OPEN_FOLDER="$(cd "$build_dir/app/examples" && pwd)" \
QT_QPA_PLATFORM=xcb "$build_dir/app/pdxbrowser" &
app_pid=$!

# Wait until the window is mapped, then give it a moment to paint.
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q 'pdxbrowser' && break
  sleep 0.1
done
sleep 2

mkdir -p docs
# The root window is black around the centred program window: trim it off.
import -window root -trim +repage "$out"
echo "wrote $out"
