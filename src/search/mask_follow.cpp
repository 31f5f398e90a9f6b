/*
 * Follows a rectangle over one channel's frames using only the changed-block lists stored with
 * them. For each frame, FollowMask asks Centroid for the mean centre of the changed blocks inside
 * Window's enlarged area and shifts the rectangle by how far that centroid moved since the last
 * one. The position is kept in doubles between frames and rounded only when a key is made.
 */
#include "search/mask_follow.h"

#include "platform/byte_order.h"
#include "search/motion_search.h"
#include "store/recorded_time.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Side of a block in pixels; a block number's low byte is its column and its high byte its row, so
// block 0x0203 starts at x 48, y 32.
constexpr int kBlock = 16;

// The centroid of the changed blocks of a list that meet the window: the mean of the centres of the
// blocks' parts in the picture. False when none does.
bool Centroid(const BYTE* pBlocks, int nBlocks, int nWidth, int nHeight, const PixelRect& window, double& cx, double& cy)
{
    std::set<unsigned> seen;
    double sx = 0, sy = 0;
    int n = 0;
    for (int i = 0; i < nBlocks; ++i) {
        // Each entry is two little-endian bytes; a block named twice is counted once, so repeats
        // cannot pull the centroid towards it.
        const unsigned block = platform::LoadLe16(pBlocks + 2 * i);
        if (!seen.insert(block).second)
            continue;
        const int64_t x0 = int64_t{kBlock} * (block & 0xFF), y0 = int64_t{kBlock} * (block >> 8);
        // Blocks on the right or bottom edge are cut to the picture, so the centre used is that of
        // the visible part: with a width of 200, the block at x 192 spans 192 to 200 and counts at
        // 196.
        const int64_t x1 = std::min<int64_t>(x0 + kBlock, nWidth), y1 = std::min<int64_t>(y0 + kBlock, nHeight);
        // Half-open overlap test: a block that only touches the window's edge does not count.
        if (x1 <= window.x || x0 >= int64_t{window.x} + window.w || y1 <= window.y || y0 >= int64_t{window.y} + window.h)
            continue;
        sx += static_cast<double>(x0 + x1) / 2;
        sy += static_cast<double>(y0 + y1) / 2;
        ++n;
    }
    if (n == 0)
        return false;
    cx = sx / n;
    cy = sy / n;
    return true;
}

// The rectangle grown by its size on every side, cut to the picture.
PixelRect Window(const PixelRect& r, int nWidth, int nHeight)
{
    // The window runs from one size before the rectangle to two sizes after its origin: x 100 with
    // w 20 gives 80 to 140 before cutting.
    const int64_t x0 = std::max<int64_t>(0, int64_t{r.x} - r.w), y0 = std::max<int64_t>(0, int64_t{r.y} - r.h);
    const int64_t x1 = std::min<int64_t>(nWidth, int64_t{r.x} + 2 * int64_t{r.w});
    const int64_t y1 = std::min<int64_t>(nHeight, int64_t{r.y} + 2 * int64_t{r.h});
    // A rectangle wholly outside the picture gives the default rectangle instead of a negative
    // size.
    if (x1 <= x0 || y1 <= y0)
        return PixelRect();
    return PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

}  // namespace

FollowResult FollowMask(const CRecordReader& rec, int nChannel, const PixelRect& start, int nFromIndex, int nToIndex,
                        const std::function<bool(int nIndex)>& fnGoOn)
{
    FollowResult result;
    if (nChannel < 0 || nChannel >= kRecordChannels) {
        result.why = "the channel must be 1 to 16";
        return result;
    }
    if (start.x < 0 || start.y < 0 || !start.IsSet()) {
        result.why = "the start rectangle needs x and y of at least 0 and a width and a height of at least 1 pixel";
        return result;
    }
    const int nEntries = static_cast<int>(rec.GetEntryCount());
    // Indexes are cut to the table; when from ends up past to, no frame is taken and why reports
    // an empty range.
    const int from = std::max(nFromIndex, 0), to = std::min(nToIndex, nEntries - 1);
    const IndexEntry* entries = rec.GetEntries();
    const int clock = ChannelClock(rec, nChannel);

    std::vector<BYTE> buffer(kFrameBufferSize);
    double x = start.x, y = start.y;  // the rectangle's position, to a fraction of a pixel
    PixelRect rect = start;
    bool bCentroid = false;           // a centroid was found since the start
    double lastX = 0, lastY = 0;      // the last one
    for (int i = from; i <= to; ++i) {
        if (entries[i].byChannel != nChannel)
            continue;
        if (fnGoOn && !fnGoOn(i)) {
            result.bStopped = true;
            break;
        }
        const int64_t tInstant = RecordedMicros(entries[i].tTime, entries[i].bySubSecond, clock);
        // The start rectangle becomes the first key at the channel's first frame in range, whether
        // or not that frame can be read.
        if (result.nFrames++ == 0)
            result.path.push_back(MaskKey{tInstant, rect});
        FrameInfo info;
        StoredFrame stored;
        const char* pszWhy = "";
        const BYTE* pPayload = rec.ReadStoredFrame(i, buffer.data(), info, stored, &pszWhy);
        // Key frames are not checked for a list; a non-key frame whose list CheckBlockList faults
        // counts as unreadable, and the rectangle holds.
        if (!pPayload || (!info.bKeyFrame &&
                          !CheckBlockList(pPayload, info.nBlocks, info.nLength, info.nWidth, info.nHeight).empty())) {
            result.nUnreadable += 1;
            result.nHeld += 1;
            continue;
        }
        double cx = 0, cy = 0;
        // The short-circuit keeps key frames out of Centroid, since they carry no list.
        if (info.bKeyFrame ||
            !Centroid(pPayload, info.nBlocks, info.nWidth, info.nHeight, Window(rect, info.nWidth, info.nHeight), cx, cy)) {
            result.nHeld += 1;
            continue;
        }
        // The first centroid only sets the reference, so the rectangle moves from the second on.
        // Keeping the upper bound at least 0 keeps clamp's bounds in order when the rectangle is
        // wider than the picture.
        if (bCentroid) {
            x = std::clamp(x + cx - lastX, 0.0, std::max(0.0, static_cast<double>(info.nWidth) - rect.w));
            y = std::clamp(y + cy - lastY, 0.0, std::max(0.0, static_cast<double>(info.nHeight) - rect.h));
        }
        bCentroid = true;
        lastX = cx;
        lastY = cy;
        const PixelRect moved{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), rect.w, rect.h};
        // Drift that rounds to the same place adds no key.
        if (moved == rect)
            continue;
        rect = moved;
        result.path.push_back(MaskKey{tInstant, rect});
    }
    // why is set only when no frame was taken; a stop after some frames leaves it empty, with
    // bStopped set.
    if (result.nFrames == 0 && result.bStopped)
        result.why = "stopped before the first frame";
    else if (result.nFrames == 0)
        result.why = "no frame of channel " + std::to_string(nChannel + 1) + " lies in the range";
    return result;
}
