#include "playback/thumbnail.h"

#include "codec/color.h"
#include "store/recorded_time.h"
#include "store/record_file.h"

#include <algorithm>

namespace {

// The entries of the range as a reader's forward reads pass through them.
template <typename Fn>
void ForEachInRange(const CRecordReader& rec, Fn fn)
{
    const IndexEntry* entries = rec.GetEntries();
    if (!entries || rec.GetEntryCount() == 0)
        return;
    for (int i = std::max(rec.GetRangeFirst(), 0), end = rec.GetForwardEnd(); i < end; ++i)
        fn(i, entries[i]);
}

bool IsKey(const IndexEntry& e)
{
    return (e.bySubSecond & 0x80) != 0;
}

}  // namespace

int NearestKeyFramePlain(const CRecordReader& rec, int nChannel, int64_t t)
{
    const int clock = ChannelClock(rec, nChannel);
    int best = -1;
    int64_t bestDistance = 0;
    ForEachInRange(rec, [&](int i, const IndexEntry& e) {
        if (e.byChannel != nChannel || !IsKey(e))
            return;
        const int64_t at = RecordedMicros(e.tTime, e.bySubSecond & 0x7F, clock);
        const int64_t distance = at > t ? at - t : t - at;
        // The earlier of two as near: by instant, then by table order.
        if (best < 0 || distance < bestDistance ||
            (distance == bestDistance && at < RecordedMicros(rec.GetEntries()[best].tTime,
                                                             rec.GetEntries()[best].bySubSecond & 0x7F, clock))) {
            best = i;
            bestDistance = distance;
        }
    });
    return best;
}

void CThumbnails::SetRecording(const CRecordReader* pRecord)
{
    BuildColorTables();  // the colour conversion's tables (built once in the process)
    m_pRecord = pRecord && pRecord->m_bOpen ? pRecord : nullptr;
    m_keys.assign(kRecordChannels, {});
    m_bMade.assign(kRecordChannels, false);
}

const std::vector<CThumbnails::Key>& CThumbnails::KeysOf(int nChannel)
{
    std::vector<Key>& keys = m_keys[static_cast<size_t>(nChannel)];
    if (!m_bMade[static_cast<size_t>(nChannel)]) {
        m_bMade[static_cast<size_t>(nChannel)] = true;
        const int clock = ChannelClock(*m_pRecord, nChannel);
        ForEachInRange(*m_pRecord, [&](int i, const IndexEntry& e) {
            if (e.byChannel == nChannel && IsKey(e))
                keys.push_back({RecordedMicros(e.tTime, e.bySubSecond & 0x7F, clock), i});
        });
        // By instant; frames of one instant (times that run backward) in table order.
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
    }
    return keys;
}

int CThumbnails::NearestKeyFrame(int nChannel, int64_t t)
{
    if (!m_pRecord || nChannel < 0 || nChannel >= kRecordChannels)
        return -1;
    const std::vector<Key>& keys = KeysOf(nChannel);
    if (keys.empty())
        return -1;
    // The first at or after t, and the one before it: the nearer wins, the earlier when as near (the
    // first of the instant before, in table order, as the plain walk keeps it).
    const auto after = std::lower_bound(keys.begin(), keys.end(), t, [](const Key& k, int64_t v) { return k.t < v; });
    if (after == keys.begin())
        return after->nIndex;
    auto before = after - 1;
    if (after != keys.end() && after->t - t < t - before->t)
        return after->nIndex;
    // The first key frame of the instant before.
    while (before != keys.begin() && (before - 1)->t == before->t)
        --before;
    return before->nIndex;
}

bool CThumbnails::Make(int nChannel, int64_t t, Thumbnail& out, std::string* pWhy)
{
    const auto fail = [&](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return false;
    };
    const int nIndex = NearestKeyFrame(nChannel, t);
    if (nIndex < 0)
        return fail("channel " + std::to_string(nChannel + 1) + " has no key frame in the range");
    m_buffer.resize(kFrameBufferSize);
    FrameInfo info;
    StoredFrame stored;
    const char* why = "";
    const BYTE* payload = m_pRecord->ReadStoredFrame(nIndex, m_buffer.data(), info, stored, &why);
    if (!payload)
        return fail(DescribeFrame(nIndex, m_pRecord->GetEntries()[nIndex].tTime, std::string("cannot read: ") + why));
    m_jpeg.BeginImage();
    const BYTE* planes = m_jpeg.DecodeImageReduced(payload, info.nLength, nullptr);
    if (!planes) {
        const std::string reason = std::string("cannot decode: JPEG: ") + m_jpeg.GetLastError();
        m_jpeg.EndImage();
        return fail(DescribeFrame(nIndex, info.tTime, reason));
    }
    // The samples of the image's own rows and columns (the reduced planes carry a padding row of
    // samples when the height is not a multiple of 16).
    out.nWidth = m_jpeg.m_nWidth / 8;
    out.nHeight = (m_jpeg.m_nHeight + 7) / 8;
    out.bgr.resize(static_cast<size_t>(out.nWidth) * out.nHeight * 3);
    const int rows = 2 * ((m_jpeg.m_nHeight + 15) / 16);
    std::vector<BYTE> whole(static_cast<size_t>(out.nWidth) * rows * 3);
    ConvertYuvToRgb24(m_jpeg.GetPlane(0), m_jpeg.GetPlane(1), m_jpeg.GetPlane(2), whole.data(), out.nWidth, rows);
    std::copy_n(whole.begin(), out.bgr.size(), out.bgr.begin());
    m_jpeg.EndImage();
    out.nIndex = nIndex;
    out.tTime = info.tTime;
    out.nSubSecond = info.nSubSecond;
    return true;
}
