#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when every
# package is already present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  llvm-19-dev
  libprotobuf-dev protobuf-compiler
  libboost-filesystem-dev libboost-nowide-dev libboost-regex-dev
  libboost-iostreams-dev libboost-system-dev libboost-dev
  libtinyxml2-dev libzip-dev libxxhash-dev zlib1g-dev libzstd-dev
  libgtest-dev libgmock-dev
  libxml2-utils
  # A runtime that writes real jitdump files for the jitdump parser's tests.
  nodejs
  # Writes the archives of the image-processing test captures.
  zip
  # Records the program that the backtrace report is checked against; without the right to
  # record, that test says so and is skipped.
  linux-perf
  # The test images of image analysis: compilers and linker for every target, and the LLVM tools
  # whose output the tests compare with.
  clang lld llvm-19
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
