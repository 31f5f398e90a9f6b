// quorvin-cli check: reads and decodes every frame of a recording's channels and reports what is
// damaged, where the recording has gaps and where its times run backward. The work (CheckChannels) runs
// the channels in parallel in the core (playback/recording_check.h).
#pragma once

#include "playback/recording_check.h"

#include <cstdio>

// Exit status of check when any frame is damaged.
constexpr int kExitDamagedFound = 10;

// argv[1] is "check": quorvin-cli check FILE.vok [--channel N] [--day YYYY-MM-DD]. Prints per channel its
// frames, damaged frames (index, time, reason), frames kept after damage, frames without a key frame
// before them, gaps and backward times on out, and a summary line; on a terminal a progress bar on err.
// Exit codes: 0 no frame is damaged (frames after damage or without a key frame, gaps and backward times
// are reported but are no damage), 10 a frame is damaged, 2 bad arguments, 3 the recording cannot be
// opened, 6 the channel (or any channel) recorded nothing in the range.
int RunCheck(int argc, char** argv, FILE* out, FILE* err);
