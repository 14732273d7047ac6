#!/bin/sh
# Compiles the example capture's images into examples/capture/images: example-app and the
# library it calls, libexample.so, for AArch64 with their debug information. The images are
# committed; after changing a source, run this and then scripts/write-example-capture.sh, which
# places the example's samples in the functions of the images it finds there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
images="$here/../capture/images"
mkdir -p "$images"
flags="--target=aarch64-linux-gnu -O1 -g -ffreestanding -nostdlib -fuse-ld=lld -Wl,--build-id"
# The sources named by their place in the checkout, not by a path of the machine that built them.
cd "$here"
flags="$flags -fdebug-prefix-map=$here=examples/sources"
clang $flags -fPIC -shared -Wl,-soname,libexample.so -o "$images/libexample.so" libexample.c
clang $flags -o "$images/example-app" example-app.c -L"$images" -lexample
echo "examples/capture/images written"
