// Writing a lossless clip: the frames of one channel over a time range, copied byte for byte from a
// recording into a new recording of the same format (data file, index file and, when the source had a
// valid one, the side file with its bias), which the player and quorvin-cli open like any other. The
// clip starts at the channel's key frame at or before the range's start, so it decodes from its first
// frame. The source is only read.
//
// What the clip holds: a data file whose header carries the source's version, recording identifier and
// pairing number, followed by the frame records of the copied frames, each exactly as in the source from
// its frame header to the record's end (a version-512 leading block is left out); an index file of the
// source's version with one record per copied frame (sequence numbers from 1, the new data offsets and
// lengths, and the source record's time fields, channel, sub-second number and key flag; the reader
// works the key distances out again for the clip); and "ksinfo.kif" with the recording identifier as key
// and the source's bias when the source's bias came from its side file. Without that side file the
// source's version-512 times were read with the PC's standard bias, and so are the clip's.
//
// Threads: WriteClip reads the source through ReadStoredFrame, so it moves neither the source's cursor
// nor its range and leaves its frame buffer alone; it may run while another thread reads the source.
// No exception leaves this interface: failures are return values with a reason.
#pragma once

#include "store/record_file.h"

#include <cstdint>
#include <string>
#include <vector>

// Why a frame of the range's span whose time lies outside the range is left out.
constexpr char kOutsideRangeReason[] = "its time lies outside the range";

// A frame of the range that the clip leaves out.
struct ClipLeftOut {
    enum class Why { Unreadable, NoKeyFrame, OutsideRange };
    int nIndex = -1;              // the source's index number
    int32_t tTime = 0;
    const char* pszWhy = "";      // a static phrase: why its record cannot be read, that no key frame comes
                                  // before it, or that its time lies outside the range
    Why why = Why::Unreadable;    // which of the three it is
};

struct ClipResult {
    std::string dataPath;   // the clip's .vok
    std::string indexPath;  // its .vkx
    std::string sidePath;   // its ksinfo.kif, or "" when none was written
    int nFrames = 0;
    int nFirstIndex = -1;   // the source index numbers of the first and last frame copied
    int nLastIndex = -1;
    int32_t tFirst = 0;
    int32_t tLast = 0;
    // Frames left out, in source order: frames that cannot be read (damaged), changed-block frames with
    // no key frame read before them, and frames of the range's span whose times lie outside the range
    // (an index whose times run out of order). The frames after a damaged one are kept, as the player
    // shows them (store/frame_damage.h).
    std::vector<ClipLeftOut> leftOut;
    // The frames kept after a damaged frame, before the next key frame (pszWhy ""). In source order.
    std::vector<ClipLeftOut> afterDamage;
    // Set, also when WriteClip fails, when it failed because the range holds no frame of the channel
    // that can be copied (none, none readable, no key frame to start from): no picture, not an output
    // problem.
    bool bNoPicture = false;
};

// Copies channel nChannel's (0..15) frames of [tStart, tEnd] into folder/<name>.vok and .vkx (and
// folder/ksinfo.kif): the channel's frames from its first frame in the range, or from the channel's key
// frame before that one when the first is not a key frame (from its first key frame in the range when it
// has none before), to its last frame in the range; of the frames after its first frame in the range only
// those whose times lie in the range. The key frames are those of the index. folder must
// exist and hold no file of either name; for a version-512 source it must not hold a ksinfo.kif either
// (the clip would take its bias). FALSE with a reason (pWhy) when the range holds no frame of the
// channel, the channel has no key frame to start from, no frame can be read, or a file cannot be
// created or written; the files written so far are removed then. pResult and pWhy may be null.
BOOL WriteClip(const CRecordReader& source, int nChannel, int64_t tStart, int64_t tEnd, const std::string& folder,
               const std::string& name, ClipResult* pResult, std::string* pWhy);
