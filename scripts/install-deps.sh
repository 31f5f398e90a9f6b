#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorvin needs, when any is missing.
# Runs apt-get update at most once. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ pkg-config cmake ninja-build clang libclang-rt-14-dev
  qt6-base-dev libavformat-dev libavcodec-dev libavutil-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libgtest-dev libbenchmark-dev
  ffmpeg tzdata fonts-dejavu-core
  libssl-dev chromium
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

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
