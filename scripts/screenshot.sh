#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes a screenshot of the real window with the sample tables open and
# writes it to docs/screenshot.png.
#
#   scripts/screenshot.sh [--tools | --japanese] [BUILD_DIR]   (default: build)
#
# With --tools the picture shows the reading tools at work (the find bar and
# the cell viewer on a memo, see app/screenshot_main.cpp) and goes to
# docs/screenshot-viewer.png. With --japanese it shows the sample orders
# table in the display format "日本式" and goes to docs/screenshot-japanese.png.
#
# The window runs on a virtual X display (Xvfb) as `pdxbrowser_screenshot`,
# the program's window that answers its first folder browser with the sample
# folder and so opens it at start; everything else runs as usual. The script
# checks that the desktop shows the window's caption unchanged, then
# ImageMagick's `import` takes the picture. Xvfb, ImageMagick and the X
# utilities are installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=()
out=docs/screenshot.png
if [ "${1:-}" = --tools ]; then
  mode=(--tools)
  out=docs/screenshot-viewer.png
  shift
elif [ "${1:-}" = --japanese ]; then
  mode=(--japanese)
  out=docs/screenshot-japanese.png
  shift
fi
build_dir=${1:-build}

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

examples=$(cd "$build_dir/app/examples" && pwd)
QT_QPA_PLATFORM=xcb "$build_dir/app/pdxbrowser_screenshot" "${mode[@]}" "$examples" &
app_pid=$!

# Wait until the main window is mapped (the one whose title is the caption;
# with --tools the viewer is another window of the program), then give it a
# moment to paint.
# The desktop shows the caption as the window holds it, nothing appended.
expected="Paradoxデータベース　$examples"
window=
for _ in $(seq 100); do
  for w in $(xwininfo -root -tree 2>/dev/null | awk '/"pdxbrowser"\)/ && / [0-9]+x[0-9]+\+/ { print $1 }'); do
    title=$(xprop -id "$w" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
    if [ "$title" = "$expected" ]; then
      window=$w
      break
    fi
  done
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window with the title \"$expected\" appeared" >&2
  exit 1
fi
sleep 2

mkdir -p docs
# The root window is black around the centred program window: trim it off.
import -window root -trim +repage "$out"
echo "wrote $out"
