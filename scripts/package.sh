#!/usr/bin/env bash
# Builds the Debian package of Quorvin: installs what is missing (scripts/install-deps.sh --package),
# makes a release build of the programs in build-package/ (no tests, no benchmarks) and has CPack make
# dist/quorvin_<version>_<arch>.deb of what `cmake --install` installs (packaging/CMakeLists.txt).
# Install it with: apt-get install ./dist/quorvin_<version>_<arch>.deb
#
# JOBS sets the number of parallel compile jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package

build="build-package"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TESTS=OFF -DQUORVIN_BENCH=OFF \
  -DQUORVIN_GUI=ON -DQUORVIN_FUZZ=OFF -DQUORVIN_SANITIZE=OFF
ninja -C "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/quorvin_*.deb
(cd "$build" && cpack -G DEB)

mkdir -p dist
deb=$(ls "$build"/quorvin_*.deb)
cp "$deb" dist/
echo
dpkg-deb --info "dist/$(basename "$deb")"
echo "The package: dist/$(basename "$deb")"
