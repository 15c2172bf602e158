#!/usr/bin/env bash
# Builds the program and opens its window on the demo alias "OrvaDat": a folder of generated
# tables, some healthy and some damaged, with an engine configuration that names it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVO_TESTS=OFF
cmake --build "$build"
demo="$PWD/build/demo"
"$build/bin/mkdemo" "$demo"
export NARV_CONFIG="$demo/narv.conf"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running under Xvfb on :99"
  Xvfb :99 -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null' EXIT
  sleep 1
  export DISPLAY=:99
fi
"$build/bin/Mervo"
