// Redaction masks: parts of the recorded pictures hidden in exports and snapshots (a face, a number
// plate, a window that is not the inquiry's). A mask is a rectangle in recorded-picture pixels (before
// any line doubling) on one channel or every channel of the export, over a time range or the whole
// export; it hides the rectangle or everything but the rectangle (outside), filled black or pixelated.
//
// A mask may follow a moving object: its path is a list of keyed rectangles at frame instants (made by
// FollowMask, search/mask_follow.h, or by hand), and at any instant the rectangle is the one of the last
// key at or before it. The rectangle HOLDS between keys: it does not move in steps between two keys. Before
// the first key the first key's rectangle holds, so that a mask never lapses for want of a key; the time
// range alone says when a mask applies. With a path, the mask's own rect is the one it started from and
// is not applied.
//
// Applying: ApplyMasks (planar 4:2:0, the conversion job's pictures) and ApplyMasksBgr (24-bit BGR, the
// snapshots' pictures) change the picture in place, before it is cropped, line-doubled and captioned, so
// the captions stay on top. Every rectangle first goes outward to even pixels and is cut to the picture
// (AppliedMaskRect): a chroma sample of 4:2:0 covers 2 x 2 pixels, so with even edges no chroma sample is
// shared between a hidden pixel and a shown one, and no colour of the source reaches a hidden pixel. An
// outside mask's rectangle (what stays visible) goes inward instead, which again widens what is hidden.
//
// Fills: black is luma 16 with chroma 128 in 4:2:0 and 0, 0, 0 in BGR. The decoded pictures are BT.601
// with luma in 16..235: the player turns luma 16 into RGB 0 and the MP4 writer marks its stream as that
// range, so 16 is what every player shows as black (0 lies below the range, and an encoder rings around
// such a step). Pixelate replaces each block of N x N pixels by the mean of its hidden pixels, plane by
// plane (chroma blocks of (N + 1) / 2 samples, N / 2 for the even N of most uses); blocks are counted
// from the applied rectangle's top left corner, from the picture's for an outside mask, and cut to the
// hidden part.
//
// Plain values and free, reentrant functions; a picture is changed by one thread at a time. No exception
// leaves them: CheckMask says what is wrong with a mask in words for the user.
#pragma once

#include "platform/pixel_rect.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class MaskFill { Black, Pixelate };

// "black", "pixelate": as the command line takes them and the manifest writes them.
const char* MaskFillName(MaskFill fill);

// Luma and chroma of black in the decoded 4:2:0 pictures (see above).
constexpr BYTE kMaskBlackLuma = 16;
constexpr BYTE kMaskBlackChroma = 128;

// The smallest and largest pixelate block.
constexpr int kMaskMinBlock = 2;
constexpr int kMaskMaxBlock = 64;

// One key of a mask's path: the rectangle from this recorded instant on (microseconds since the epoch,
// RecordedMicros of store/recorded_time.h: the frame's second plus its sub-second number over the
// channel's clock in the range read).
struct MaskKey {
    int64_t tInstant = 0;
    PixelRect rect;
    bool operator==(const MaskKey&) const = default;
};

struct RedactionMask {
    PixelRect rect;           // recorded-picture pixels; x, y at least 0, width and height at least 1
    int nChannel = -1;        // zero-based; -1: every channel of the export
    bool bTimed = false;      // applies only to frames whose recorded second lies in [tFrom, tTo]
    int64_t tFrom = 0;        // recorded seconds, both ends included
    int64_t tTo = 0;
    bool bOutside = false;    // hides everything but the rectangle
    MaskFill fill = MaskFill::Black;
    int nBlock = 16;          // pixelate: the block's side in pixels, kMaskMinBlock..kMaskMaxBlock
    std::vector<MaskKey> path;  // ascending instants; empty: rect everywhere
    bool operator==(const RedactionMask&) const = default;
};

// What is wrong with a mask, "" when nothing is: "the rectangle needs a width and a height of at least 1
// pixel", "the pixelate block must be 2 to 64 pixels", "the time range ends before it begins", "the path's
// keys are not in time order", ...
std::string CheckMask(const RedactionMask& mask);

// Whether the mask concerns channel nChannel (zero-based).
bool MaskOnChannel(const RedactionMask& mask, int nChannel);

// The rectangle the mask gives at a recorded instant (the path's, as described above); unset when the
// instant lies outside its time range.
PixelRect MaskRectAt(const RedactionMask& mask, int64_t tInstant);

// The rectangle as applied to an nWidth x nHeight picture: edges on even pixels, outward for a covering
// mask and inward for an outside one, then cut to the picture. Unset when nothing of it remains: a
// covering mask then hides nothing, an outside mask the whole picture.
PixelRect AppliedMaskRect(const PixelRect& rect, bool bOutside, int nWidth, int nHeight);

// Applies masks to a planar 4:2:0 picture of nWidth x nHeight: luma rows of nWidth bytes, the two chroma
// planes (nWidth / 2) x (nHeight / 2), as the frame decoder writes them. masks: those of the picture's
// channel (MaskOnChannel), applied in their order; tInstant the frame's recorded instant. pApplied, when
// given, is resized to masks.size() and says for each mask whether it hid any pixel of this picture.
void ApplyMasks(BYTE* pY, BYTE* pU, BYTE* pV, int nWidth, int nHeight, const std::vector<RedactionMask>& masks,
                int64_t tInstant, std::vector<bool>* pApplied = nullptr);

// The same for a 24-bit BGR picture, top row first, nStride bytes a row.
void ApplyMasksBgr(BYTE* pPicture, size_t nStride, int nWidth, int nHeight, const std::vector<RedactionMask>& masks,
                   int64_t tInstant, std::vector<bool>* pApplied = nullptr);
