#!/bin/sh
# Writes examples/capture again from the example writer (trelvis-capturetool write-example) after
# a change to it: builds the tool, writes the capture into a fresh folder and copies its files
# over the committed ones (README.txt stays). The capturetool test compares the two byte for byte.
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
"$build/bin/trelvis-capturetool" write-example "$scratch/capture"
for file in "$scratch"/capture/*; do
    cp "$file" "$root/examples/capture/"
done
echo "examples/capture written by $build/bin/trelvis-capturetool"
