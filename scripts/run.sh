#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo recording (once) and starts the player on it.
# Without a display (a server, CI) it prints what the recording holds, saves a picture of the player
# window showing the demo into demo/player.png, and says how to start the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ ! -f demo/demo.vok ]; then
  ./build/tools/make-recording/make-recording demo/demo.vok --demo
fi
./build/src/cli/quorvin-cli info demo/demo.vok

# The demo opens at channel 1 on its first day, half a minute into the recording.
player=(./build/src/player/quorvin demo/demo.vok --channel 1 --at "2024-05-14 09:00:30")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "Starting the player: pick a day in the calendar, a channel, then press play (or Space)."
  exec "${player[@]}"
fi
QT_QPA_PLATFORM=offscreen "${player[@]}" --screenshot demo/player.png 2>/dev/null
echo
echo "No display here: the player window as it would open is in demo/player.png."
echo "On a desktop, start it with:"
echo "  ${player[*]:0:2} --channel 1 --at \"2024-05-14 09:00:30\""
echo "or open any recording with: ./build/src/player/quorvin [FILE.vok]"
