// Small recordings for tests: frames with short byte payloads that the reader hands back
// unchanged (the reader never looks inside a payload).
#pragma once

#include "support/tempdir.h"
#include "recording_writer.h"
#include "store/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> TestPayload(int seed, size_t bytes = 48)
{
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return p;
}

struct TestRecording {
    mkrec::Recording rec;
    TempDir dir;

    explicit TestRecording(int version = 512) { rec.version = version; }

    // Adds a frame of channel ch at time t; frame type 1 when key. The payload is TestPayload(seed).
    mkrec::Frame& Add(int ch, int64_t t, bool key = false, int sub = 0, int seed = -1)
    {
        mkrec::Frame f;
        f.channel = ch;
        f.time = t;
        f.key = key;
        f.subSecond = sub;
        mkrec::FrameHeader h;
        h.frameType = key ? 1 : 2;
        h.blocks = 3;
        f.record = mkrec::BuildFrameRecord(h, TestPayload(seed < 0 ? static_cast<int>(rec.frames.size()) : seed));
        rec.frames.push_back(f);
        return rec.frames.back();
    }

    std::string Path() const { return dir.file("rec.vok"); }

    void Write()
    {
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(rec, Path(), &err)) << err;
    }

    BOOL Open(CRecordFile& f)
    {
        Write();
        return f.Open(Path().c_str());
    }
};

// Table indexes of channel c's frames whose times lie in [from, to), in table order.
inline std::vector<int> EntriesOf(const CRecordFile& r, int c, int64_t from = INT64_MIN, int64_t to = INT64_MAX)
{
    std::vector<int> v;
    for (unsigned i = 0; i < r.GetEntryCount(); ++i) {
        const IndexEntry& e = r.GetEntries()[i];
        if (e.byChannel == c && e.tTime >= from && e.tTime < to)
            v.push_back(static_cast<int>(i));
    }
    return v;
}

// The times of those frames.
inline std::vector<int32_t> TimesOf(const CRecordFile& r, int c, int64_t from = INT64_MIN, int64_t to = INT64_MAX)
{
    std::vector<int32_t> v;
    for (int i : EntriesOf(r, c, from, to))
        v.push_back(r.GetEntries()[i].tTime);
    return v;
}

// The chain of spans as a vector, for comparisons.
inline std::vector<int> Chain(const PeriodSpan* s)
{
    std::vector<int> v;
    for (; s; s = s->pNext)
        v.push_back(s->nSeconds);
    return v;
}
