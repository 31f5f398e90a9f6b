#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo recording (once) and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ ! -f demo/demo.vok ]; then
  ./build/tools/make-recording/make-recording demo/demo.vok --demo
fi
./build/src/cli/quorvin-cli info demo/demo.vok
