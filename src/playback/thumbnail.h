// Thumbnails: a small picture of a channel at a time, for hovering over the time bar. It is the
// channel's key frame nearest to the time (before or after it; the earlier one when both are as near),
// decoded at an eighth of its size in each direction (CJpegDecoder::DecodeImageReduced: a sample per
// block from its DC coefficient, no transform), about fifteen times cheaper than decoding the frame.
//
// CThumbnails keeps, per channel, the key frames of the reader's range ordered by recorded instant,
// made at the first thumbnail of that channel (one pass over the range's index table), so that later
// thumbnails find their key frame by a binary search. NearestKeyFramePlain is its plain twin: a walk
// over the whole range.
//
// Threads: a CThumbnails is used by one thread at a time (a worker of the GUI); it reads frames with
// CRecordReader::ReadStoredFrame into a buffer of its own, which may run beside the reader's own
// thread, so the reader must not be given another range or recording meanwhile.
#pragma once

#include "codec/jpeg_decoder.h"
#include "store/record_reader.h"

#include <cstdint>
#include <string>
#include <vector>

struct Thumbnail {
    std::vector<BYTE> bgr;  // BGR, top row first, nWidth x nHeight x 3 bytes
    int nWidth = 0;         // an eighth of the frame's size, rounded up
    int nHeight = 0;
    int nIndex = -1;        // the key frame's table index
    int32_t tTime = 0;      // its time and sub-second number
    int nSubSecond = 0;
};

// The table index of channel nChannel's key frame (by the index's key flag) nearest to recorded instant
// t (microseconds, as RecordedMicros counts with the channel's clock in the range) among the reader's
// range, the earlier one when two are as near; -1 when the channel has none there.
int NearestKeyFramePlain(const CRecordReader& rec, int nChannel, int64_t t);

class CThumbnails {
public:
    // Thumbnails of rec's range from now on (null: none); forgets the key frames found so far.
    void SetRecording(const CRecordReader* pRecord);
    // NearestKeyFramePlain's answer, by binary search.
    int NearestKeyFrame(int nChannel, int64_t t);
    // The thumbnail of channel nChannel at instant t. False with why ("channel 3 has no key frame in the
    // range", "frame 1234 (...): cannot read: ...", "... cannot decode: JPEG: ...").
    bool Make(int nChannel, int64_t t, Thumbnail& out, std::string* pWhy = nullptr);

private:
    struct Key {
        int64_t t;
        int nIndex;
    };
    const std::vector<Key>& KeysOf(int nChannel);

    const CRecordReader* m_pRecord = nullptr;
    std::vector<std::vector<Key>> m_keys;  // per channel, made on first use
    std::vector<bool> m_bMade;
    std::vector<BYTE> m_buffer;            // the frame record read
    CJpegDecoder m_jpeg;
};
