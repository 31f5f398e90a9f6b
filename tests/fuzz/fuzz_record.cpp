// Opens a recording made from fuzzed bytes and reads every frame forward and backward.
// Input: byte 0 chooses the shape (bit 0: version 256/512, bit 1: raw headers from the input instead of
// valid ones, bit 2: a side file), bytes 1..4 the split between index and data bytes; the rest is the
// index records followed by the data file's frame records.
#include "fuzz_files.h"
#include "store/record_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t shape = data[0];
    uint32_t split;
    std::memcpy(&split, data + 1, 4);
    data += 5;
    size -= 5;
    split = size ? split % (size + 1) : 0;

    const bool v256 = shape & 1;
    const bool rawHeaders = shape & 2;
    const size_t first = v256 ? 1080 : 1116;
    std::vector<uint8_t> index;
    std::vector<uint8_t> dataFile;
    if (rawHeaders) {
        index.assign(data, data + split);
        dataFile.assign(data + split, data + size);
    } else {
        const size_t recordSize = v256 ? 40 : 60;
        index.assign(first, 0);
        index.insert(index.end(), data, data + split);
        dataFile.assign(32, 0);
        dataFile.insert(dataFile.end(), data + split, data + size);
        Put32(dataFile, 0, 0x4B444244);
        Put32(dataFile, 4, v256 ? 256 : 512);
        Put32(dataFile, 24, 7);
        Put32(index, 0, 0x4B444249);
        Put32(index, 24, 7);
        // The record count is mostly right, sometimes off, to reach both builders' edges.
        uint32_t count = static_cast<uint32_t>(split / recordSize);
        count = (shape & 8) ? count + 1 : (shape & 16) && count > 1 ? count - 1 : count;
        Put32(index, 28, count ? count : 1);
    }

    const std::string& folder = FuzzFolder();
    WriteAll(folder + "/f.vok", dataFile.data(), dataFile.size());
    WriteAll(folder + "/f.vkx", index.data(), index.size());
    const std::string kif = folder + "/ksinfo.kif";
    if (shape & 4) {
        std::vector<uint8_t> side(68, 0);
        Put32(side, 52, static_cast<uint32_t>(static_cast<int8_t>(shape)) * 30);
        WriteAll(kif, side.data(), side.size());
    } else {
        unlink(kif.c_str());
    }

    CRecordFile rec;
    if (!rec.Open((folder + "/f.vok").c_str()))
        return 0;

    FrameInfo info;
    const uint32_t all = 0xFFFFFFFFu;
    for (int c = 0; c < kRecordChannels; ++c)
        for (const DayRecord* d = rec.GetDays(c); d; d = d->pNext)
            for (const PeriodSpan* s = d->pSpans; s; s = s->pNext)
                (void)s->nSeconds;

    // Forward through everything; unreadable frames are passed one by one.
    for (unsigned guard = 0; guard <= rec.m_nEntries + 1; ++guard) {
        rec.m_nStatus = 0;
        const BYTE* p = rec.ReadNextFrame(all, info);
        if (p) {
            volatile BYTE sink = 0;
            for (int i = 0; i < info.nLength; ++i)
                sink = sink ^ p[i];
        } else if (rec.m_nStatus == RECORD_END_OF_RANGE) {
            break;
        }
    }
    // Backward from the end, the way the player steps back: find, then re-read from the key frame.
    rec.SeekToEnd();
    for (unsigned guard = 0; guard <= rec.m_nEntries + 1 && rec.FindPrevFrame(all, info); ++guard) {
        const int target = info.nIndex;
        FrameInfo key;
        if (rec.GetFrameInfo(target - info.nKeyDistance, key))
            (void)key.bKeyFrame;
        rec.SetCursorBefore(0, target);
        rec.ReadNextFrame(all, info);
        rec.SetCursorBefore(0, target + 1);
    }
    // A day as the player selects it, then a seek.
    const int64_t t = rec.GetFirstTime();
    if (rec.SelectRange(t, t + 86400)) {
        rec.SeekToTime(t + 60);
        rec.PeekNextFrame(all, info);
        rec.SaveRange();
        rec.SelectRange(t + 10, t + 20);
        rec.RestoreRange();
    }
    return 0;
}
