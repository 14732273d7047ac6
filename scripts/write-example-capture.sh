#!/bin/sh
# Writes examples/capture again from the example writer (trelvis-capturetool write-example) after
# a change to it or to the committed images: builds the tool, writes the capture into a fresh
# folder from the images in examples/capture/images (not a fresh compile: examples/sources/build.sh
# compiles them) and copies its files over the committed ones (README.txt stays). The capturetool
# test compares the two byte for byte.
#   scripts/write-example-capture.sh [BUILD_DIR]   (default build/release, configured if missing)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
if [ ! -f "$build/build.ninja" ]; then
    (cd "$root" && cmake --preset release -B "$build")
fi
cmake --build "$build" --target trelvis-capturetool
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/bin/trelvis-capturetool" write-example "$root/examples/capture/images" "$scratch/capture"
cp -R "$scratch"/capture/. "$root/examples/capture/"
echo "examples/capture written by $build/bin/trelvis-capturetool"
