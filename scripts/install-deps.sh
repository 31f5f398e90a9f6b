#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging Quorvin need, when any is missing.
# Runs apt-get update at most once. Needs root (or sudo) only when something is missing.
#
#   install-deps.sh            everything: build, tests, benchmarks, fuzzing, the browser test, package
#                              and its check on a fresh Debian 12
#   install-deps.sh --package  only what building the programs and their Debian package needs
#                              (scripts/package.sh)
set -euo pipefail

# Building the programs.
build=(
  build-essential g++ pkg-config cmake ninja-build
  qt6-base-dev libavformat-dev libavcodec-dev libavutil-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libssl-dev nlohmann-json3-dev libxxhash-dev libcli11-dev
  libsqlite3-dev libpq-dev
)
# Making the Debian package: dpkg-shlibdeps (dpkg-dev) finds the libraries the programs need, and
# CPack asks `file` which installed files are programs.
package=(dpkg-dev file)
# The tests, benchmarks, sanitizer and fuzz builds, the browser test; desktop-file-utils and
# shared-mime-info check the installed desktop entry and MIME type (tests/packaging); debootstrap
# makes the fresh Debian 12 that the package is installed on (scripts/check-package.sh); postgresql is
# the server the case tests start in a temporary folder of their own (tests/support/pg_server.h).
test=(
  clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
  ffmpeg tzdata fonts-dejavu-core chromium poppler-utils
  desktop-file-utils shared-mime-info debootstrap postgresql
)

case "${1:-}" in
  "") packages=("${build[@]}" "${package[@]}" "${test[@]}") ;;
  --package) packages=("${build[@]}" "${package[@]}") ;;
  *) echo "usage: $0 [--package]" >&2; exit 2 ;;
esac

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
