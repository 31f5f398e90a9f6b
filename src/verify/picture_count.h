// How many pictures a player presents from an exported video file: the file is opened with libavformat
// and every packet decoded with libavcodec, as FFmpeg-based players do, so pictures that the container
// hides (an edit list that starts late, packets marked to be discarded) are not counted. `verify`
// compares the count with the manifest's frames.
//
// Threads: a free, reentrant function. No exception leaves it: a failure is false with a reason.
#pragma once

#include <string>

// Counts the pictures decoded from the file's first video stream into nPictures. False with a reason
// when the file cannot be opened, has no video stream or its decoder cannot be set up; a packet that
// does not decode ends the count there, with its reason.
bool CountPresentedPictures(const std::string& path, int& nPictures, std::string* pWhy);
