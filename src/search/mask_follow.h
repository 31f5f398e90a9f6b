// Following a moving object with a redaction mask, from the recording's own block lists: no picture is
// decoded. Every changed-block frame lists the 16 x 16 blocks that changed since the channel's previous
// frame; an object that moves changes the blocks it leaves and the blocks it enters, so the centre of the
// changed blocks around it moves with it.
//
// The rule, frame by frame of the channel from nFromIndex to nToIndex (table indexes, both included):
//  - the window is the rectangle grown by its own width and height on every side (three times its size)
//    and cut to the picture; a changed block counts when its part in the picture meets the window, once
//    however often the list names it;
//  - the centroid is the mean of the centres of those blocks' parts in the picture;
//  - the rectangle moves by how far the centroid moved since the last frame that had one, keeping its
//    size, and is then moved back inside the picture where it would leave it (positions are kept to a
//    fraction of a pixel and rounded for the keys);
//  - it holds still on a frame with no changed block in the window, on a key frame (whole picture, no
//    list), and on a frame that cannot be read or whose list is damaged (CheckBlockList).
// Measuring each move against the last centroid rather than the last frame makes a frame skipped (a key
// frame) cost nothing: the next centroid's move spans both frames, and errors do not add up over a path.
// Blocks place motion to 16 pixels, so the rectangle follows to within about a block (on the test
// recordings' square moving 7 pixels a frame: at most 20 pixels off, 6 on average, over 40 frames with
// two bounces): start it a block larger than the object on every side.
//
// The path has a key at the first frame of the range (the start rectangle) and at each later frame where
// the rounded rectangle moved; between keys it holds (output/redaction.h), which is exactly what the
// rectangle did. Instants are RecordedMicros with the channel's clock in rec's range (ChannelClock), as
// the conversion job reads a mask's path.
//
// Threads: reads the recording only (the index table and frame records through ReadStoredFrame, never
// the reader's cursor or range), so it may run beside the reader's own thread. No exception leaves it.
#pragma once

#include "output/redaction.h"
#include "platform/pixel_rect.h"
#include "store/record_reader.h"

#include <functional>
#include <string>
#include <vector>

struct FollowResult {
    std::vector<MaskKey> path;  // empty when nothing could be followed (why says so)
    int nFrames = 0;            // frames of the channel in the range
    int nHeld = 0;              // of which the rectangle held for want of motion information there
    int nUnreadable = 0;        // of which could not be read or had a damaged block list
    std::string why;            // "" unless path is empty: "no frame of channel 3 lies in the range", ...
    bool bStopped = false;      // fnGoOn said to stop: the path is what was followed up to there
};

// Follows the object inside start (picture pixels, at the frame nFromIndex) over channel nChannel's frames
// (zero-based) from table index nFromIndex to nToIndex. fnGoOn, when given, is asked before each frame of
// the channel with its table index (on the calling thread; it may report progress) and stops the follow
// when it returns false.
FollowResult FollowMask(const CRecordReader& rec, int nChannel, const PixelRect& start, int nFromIndex, int nToIndex,
                        const std::function<bool(int nIndex)>& fnGoOn = {});
