/*
 * Draws synthetic camera pictures and turns them into JPEG payloads. RenderScene starts each frame
 * from a per-channel background, which is costly to draw and so kept in a thread-local cache. It
 * then adds a bouncing square, a seven-segment HH:MM:SS clock and a "CHnn" caption. KeyPayload
 * encodes a whole picture. ChangedPayload compares two pictures in 16 x 16 blocks and emits the
 * changed block numbers followed by one JPEG of those blocks stacked into a 16-pixel-wide strip.
 * All TurboJPEG work goes through a thread-local compressor, so the code needs no shared state
 * between threads.
 */
#include "picture.h"

#include "platform/localtime.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace mkrec {

namespace {

// One compressor per thread, made on first use.
class Compressor {
public:
    ~Compressor()
    {
        if (m_handle)
            tjDestroy(m_handle);
    }
    // The handle is created on first use. If tjInitCompress fails, null is returned, creation is
    // tried again on the next call, and EncodeJpeg returns an empty result.
    tjhandle get()
    {
        if (!m_handle)
            m_handle = tjInitCompress();
        return m_handle;
    }

private:
    tjhandle m_handle = nullptr;
};

uint8_t Clamp(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The rectangle is clipped to the picture, so parts outside it, or a zero or negative size, draw
// nothing. rgb must hold width * height * 3 bytes.
void FillRect(std::vector<uint8_t>& rgb, int width, int height, int x, int y, int w, int h,
              const uint8_t colour[3])
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int yy = y0; yy < y1; ++yy) {
        uint8_t* p = &rgb[(static_cast<size_t>(yy) * width + x0) * 3];
        for (int xx = x0; xx < x1; ++xx, p += 3) {
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
    }
}

// Triangle wave: 0 .. range and back, period 2 * range.
int Bounce(int64_t v, int range)
{
    // This covers a square as large as the picture, where there is no room to move. Example:
    // Bounce(13, 10) gives 13 % 20 = 13, and 20 - 13 = 7.
    if (range <= 0)
        return 0;
    v %= 2 * static_cast<int64_t>(range);
    return static_cast<int>(v < range ? v : 2 * range - v);
}

// Indexed by channel & 15, so channel 16 looks like channel 0 again; the square colours below
// repeat every 8 channels.
const uint8_t kTint[16][3] = {
    {70, 110, 150}, {140, 120, 80},  {90, 140, 90},  {150, 90, 110}, {100, 100, 150}, {150, 140, 70},
    {80, 130, 140}, {130, 90, 150},  {120, 120, 120}, {160, 110, 70}, {70, 150, 120},  {110, 80, 70},
    {140, 150, 160}, {90, 70, 120}, {150, 120, 130}, {100, 130, 60},
};

const uint8_t kSquare[8][3] = {
    {230, 40, 40}, {40, 200, 60}, {250, 210, 30}, {40, 90, 240},
    {240, 120, 20}, {200, 40, 200}, {30, 210, 210}, {250, 250, 250},
};

void DrawBackground(int channel, int width, int height, std::vector<uint8_t>& rgb)
{
    // Zero-filling sizes the buffer; every pixel is then overwritten.
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const uint8_t* tint = kTint[channel & 15];
    const int pattern = channel & 3;
    // The guard keeps the blue ramp from dividing by zero.
    const int sum = std::max(width + height, 1);
    // Pictures narrower than 704 pixels use 1; a 704-wide picture uses 2, doubling tiles, stripes
    // and windows.
    const int s = std::max(1, width / 352);  // patterns grow with the picture
    uint8_t* p = rgb.data();
    for (int y = 0; y < height; ++y) {
        const bool ground = y > (height * 2) / 3;
        for (int x = 0; x < width; ++x, p += 3) {
            // Each channel is three quarters of the tint plus a ramp of at most 64 (48 for blue);
            // Clamp keeps the sum with the pattern offset in 0..255.
            int r = tint[0] * 3 / 4 + x * 64 / width;
            int g = tint[1] * 3 / 4 + y * 64 / height;
            int b = tint[2] * 3 / 4 + (x + y) * 48 / sum;
            int d = 0;
            switch (pattern) {
            case 0:  // checkerboard of 32-pixel tiles
                d = (((x / (32 * s)) ^ (y / (32 * s))) & 1) ? 14 : -14;
                break;
            case 1:  // diagonal stripes
                d = (((x + y) / (24 * s)) & 1) ? 12 : -12;
                break;
            case 2: {  // brick wall
                const int offset = ((y / (24 * s)) & 1) * 24 * s;
                d = ((y % (24 * s)) < 3 * s || ((x + offset) % (48 * s)) < 3 * s) ? -30 : 8;
                break;
            }
            default:  // grid of thin lines
                d = (x % (40 * s) < 2 * s || y % (40 * s) < 2 * s) ? 30 : 0;
                break;
            }
            if (ground) {
                r -= 15;
                g += 15;
            }
            p[0] = Clamp(r + d);
            p[1] = Clamp(g + d);
            p[2] = Clamp(b + d);
        }
    }
    // A few fixed "buildings" with rows of windows, placed per channel.
    for (int i = 0; i < 3; ++i) {
        // The multiply wraps in unsigned arithmetic, and the shift folds high bits down. The
        // result depends only on channel and i, so the buildings stay identical across frames and
        // runs. Widths fall in width/8..2*(width/8), and each building stands on the ground line
        // at two thirds of the height.
        unsigned hash = (static_cast<unsigned>(channel) * 4u + static_cast<unsigned>(i) + 1u) * 2654435761u;
        hash ^= hash >> 13;
        const int bw = width / 8 + static_cast<int>(hash % static_cast<unsigned>(width / 8 + 1));
        const int bh = height / 5 + static_cast<int>((hash >> 8) % static_cast<unsigned>(height / 4 + 1));
        const int bx = static_cast<int>((hash >> 16) % static_cast<unsigned>(std::max(width - bw, 1)));
        const int by = (height * 2) / 3 - bh;
        const uint8_t wall[3] = {Clamp(tint[2] + 40 - 30 * i), Clamp(tint[0] - 20 + 25 * i), Clamp(tint[1] + 10)};
        const uint8_t window[3] = {235, 225, 150};
        FillRect(rgb, width, height, bx, by, bw, bh, wall);
        // Windows are 6s by 8s on a 12s by 14s pitch, and are drawn only where a whole window fits
        // inside its building.
        for (int wy = by + 6 * s; wy + 8 * s < by + bh; wy += 14 * s)
            for (int wx = bx + 5 * s; wx + 6 * s < bx + bw; wx += 12 * s)
                FillRect(rgb, width, height, wx, wy, 6 * s, 8 * s, window);
    }
}

// Seven-segment shapes: bit 0 = a (top), b, c, d (bottom), e, f, bit 6 = g (middle).
const uint8_t kSegmentsOfDigit[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
// Per the bit order above, these light a, d, e, f for "C" and b, c, e, f, g for "H".
constexpr uint8_t kSegmentsC = 0x39;
constexpr uint8_t kSegmentsH = 0x76;

// At scale 1, a digit is 10 x 18 pixels with 2-pixel strokes, advancing 14 pixels per digit and 6
// pixels per colon.
struct Digits {
    int scale;
    int w() const { return 10 * scale; }
    int h() const { return 18 * scale; }
    int t() const { return 2 * scale; }
    int advance() const { return w() + 4 * scale; }
    int colonAdvance() const { return t() + 4 * scale; }
};

void DrawSegments(std::vector<uint8_t>& rgb, int width, int height, const Digits& d, int x, int y,
                  uint8_t segments, const uint8_t colour[3])
{
    // The verticals b and c split at half the height, and g is centred on that line.
    const int w = d.w(), h = d.h(), t = d.t(), half = h / 2;
    struct Part {
        int x, y, w, h;
    };
    const Part parts[7] = {
        {x, y, w, t},                       // a
        {x + w - t, y, t, half},            // b
        {x + w - t, y + half, t, h - half}, // c
        {x, y + h - t, w, t},               // d
        {x, y + half, t, h - half},         // e
        {x, y, t, half},                    // f
        {x, y + half - t / 2, w, t},        // g
    };
    for (int i = 0; i < 7; ++i)
        if (segments & (1 << i))
            FillRect(rgb, width, height, parts[i].x, parts[i].y, parts[i].w, parts[i].h, colour);
}

void DrawColon(std::vector<uint8_t>& rgb, int width, int height, const Digits& d, int x, int y,
               const uint8_t colour[3])
{
    // Two t x t dots are placed at a quarter and three quarters of the digit height.
    FillRect(rgb, width, height, x, y + d.h() / 4, d.t(), d.t(), colour);
    FillRect(rgb, width, height, x, y + (d.h() * 3) / 4 - d.t(), d.t(), d.t(), colour);
}

struct CachedBackground {
    int channel = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The returned reference lives in the cache and may be invalidated by the next call on the same
// thread, which can erase or reallocate entries. Callers copy it at once, as RenderScene does.
const std::vector<uint8_t>& Background(int channel, int width, int height)
{
    // Drawing the background costs more than everything else in a frame; keep the last few.
    thread_local std::vector<CachedBackground> cache;
    for (const CachedBackground& c : cache)
        if (c.channel == channel && c.width == width && c.height == height)
            return c.rgb;
    // Up to 16 entries are kept. The oldest entry is dropped first, and a hit does not move an
    // entry.
    if (cache.size() >= 16)
        cache.erase(cache.begin());
    cache.push_back({channel, width, height, {}});
    DrawBackground(channel, width, height, cache.back().rgb);
    return cache.back().rgb;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality)
{
    thread_local Compressor compressor;
    tjhandle handle = compressor.get();
    if (!handle || !rgb || width <= 0 || height <= 0)
        return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // An out-of-range quality is clamped, not rejected.
    const int q = std::clamp(quality, 1, 100);
    // A pitch of 0 means width * 3 bytes. TurboJPEG allocates the output because jpeg starts null,
    // and the buffer is freed on failure too. The sampling is always 4:2:0.
    if (tjCompress2(handle, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, q, 0) != 0) {
        tjFree(jpeg);
        return {};
    }
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

void RenderScene(int channel, int width, int height, int64_t time, int frameNumber, std::vector<uint8_t>& rgb)
{
    // This copies the cached background, so drawing never touches the cache.
    rgb = Background(channel, width, height);
    const int scale = std::max(1, width / 352);

    // The bouncing square, with a dark rim.
    const int size = 28 * scale;
    // The x and y positions advance at different rates (7 and 5 per frame, times scale), and the
    // channel offsets keep channels apart. At scale 1 and width 352, frame 50 on channel 0 gives
    // Bounce(350, 324) = 648 - 350 = 298.
    const int sx = Bounce(static_cast<int64_t>(frameNumber) * 7 * scale + channel * 23, width - size);
    const int sy = Bounce(static_cast<int64_t>(frameNumber) * 5 * scale + channel * 41, height - size);
    const uint8_t rim[3] = {20, 20, 20};
    FillRect(rgb, width, height, sx, sy, size, size, rim);
    FillRect(rgb, width, height, sx + 3 * scale, sy + 3 * scale, size - 6 * scale, size - 6 * scale,
             kSquare[channel & 7]);

    const Digits d{scale};
    const int pad = 4 * scale;
    const uint8_t box[3] = {16, 16, 16};
    const uint8_t lit[3] = {255, 235, 90};

    // Clock HH:MM:SS, top left, below the band where a player stamps its channel caption (rows 3..16),
    // so that the two do not sit on each other; pictures too small for that keep it at the top.
    platform::LocalTm lt;
    // When the time cannot be broken down, a value-initialised LocalTm is drawn.
    if (!platform::BreakLocal(time, lt))
        lt = platform::LocalTm{};
    // Six digits and two colons: 6 * 14 + 2 * 6 = 96 pixels at scale 1.
    const int clockWidth = 6 * d.advance() + 2 * d.colonAdvance();
    // The height test uses unscaled pixels; the offset itself scales.
    int x = 8 * scale, y = (height >= 96 ? 24 : 8) * scale;
    FillRect(rgb, width, height, x - pad, y - pad, clockWidth + pad, d.h() + 2 * pad, box);
    const int fields[3] = {lt.hour, lt.minute, lt.second};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            DrawColon(rgb, width, height, d, x, y, lit);
            x += d.colonAdvance();
        }
        // % 10 keeps the table index in range even for a field of 100 or more.
        DrawSegments(rgb, width, height, d, x, y, kSegmentsOfDigit[(fields[i] / 10) % 10], lit);
        x += d.advance();
        DrawSegments(rgb, width, height, d, x, y, kSegmentsOfDigit[fields[i] % 10], lit);
        x += d.advance();
    }

    // Channel caption "CHnn" (1-based), top right.
    const int captionWidth = 4 * d.advance();
    // The caption is right-aligned with an 8 * scale margin: at width 352, x = 352 - 8 - 56 = 288.
    x = width - 8 * scale - captionWidth;
    FillRect(rgb, width, height, x - pad, y - pad, captionWidth + pad, d.h() + 2 * pad, box);
    // Only two digits are drawn, so channel number 100 would show as "CH00".
    const int number = channel + 1;
    const uint8_t caption[4] = {kSegmentsC, kSegmentsH, kSegmentsOfDigit[(number / 10) % 10],
                                kSegmentsOfDigit[number % 10]};
    for (uint8_t segments : caption) {
        DrawSegments(rgb, width, height, d, x, y, segments, lit);
        x += d.advance();
    }
}

// Returns the numbers of the 16 x 16 blocks that differ, in row-major order. If either picture is
// not exactly width * height * 3 bytes, for example an empty previous picture, every block counts
// as changed.
std::vector<uint16_t> ChangedBlocks(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                                    int width, int height)
{
    std::vector<uint16_t> blocks;
    if (width <= 0 || height <= 0)
        return blocks;
    // Counts are rounded up, so edge blocks may be partial: 352 x 296 gives 22 x 19 blocks, the
    // last row only 8 pixels tall. Edge blocks compare only their in-picture pixels.
    const int nx = (width + 15) / 16, ny = (height + 15) / 16;
    const size_t size = static_cast<size_t>(width) * height * 3;
    const bool all = prev.size() != size || cur.size() != size;
    for (int by = 0; by < ny; ++by) {
        const int rows = std::min(16, height - 16 * by);
        for (int bx = 0; bx < nx; ++bx) {
            bool differs = all;
            const size_t bytes = static_cast<size_t>(std::min(16, width - 16 * bx)) * 3;
            // The comparison stops at the first differing row.
            for (int r = 0; r < rows && !differs; ++r) {
                const size_t at = (static_cast<size_t>(16 * by + r) * width + 16 * bx) * 3;
                differs = std::memcmp(&prev[at], &cur[at], bytes) != 0;
            }
            if (differs)
                blocks.push_back(BlockNumber(bx, by));
        }
    }
    return blocks;
}

std::vector<uint8_t> StripPicture(const std::vector<uint8_t>& rgb, int width, int height,
                                  const std::vector<uint16_t>& blocks)
{
    // The strip is 16 pixels wide with 16 rows per block, in the order of blocks. When the picture
    // is too small, it is returned all zero.
    std::vector<uint8_t> strip(static_cast<size_t>(16) * 16 * blocks.size() * 3, 0);
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3)
        return strip;
    uint8_t* out = strip.data();
    for (uint16_t block : blocks) {
        // The low byte is read as the block column and the high byte as the row.
        const int bx = block & 0xFF, by = block >> 8;
        // Rows past the bottom repeat the last real row, and columns past the right edge repeat
        // the last column: with height 296 and by 18, rows is 8, so r = 8..15 copy row 295. The
        // max(1) and the clamps keep reads inside the picture even for a block beyond it.
        const int rows = std::max(1, std::min(16, height - 16 * by));
        for (int r = 0; r < 16; ++r) {
            const int y = std::min(16 * by + std::min(r, rows - 1), height - 1);
            for (int c = 0; c < 16; ++c, out += 3) {
                const int x = std::min(16 * bx + c, width - 1);
                std::memcpy(out, &rgb[(static_cast<size_t>(y) * width + x) * 3], 3);
            }
        }
    }
    return strip;
}

std::vector<uint8_t> KeyPayload(const std::vector<uint8_t>& rgb, int width, int height, int quality)
{
    // A buffer too small for the stated size yields an empty payload rather than an encoding.
    if (rgb.size() < static_cast<size_t>(width) * height * 3)
        return {};
    return EncodeJpeg(rgb.data(), width, height, quality);
}

std::vector<uint8_t> BlocksPayload(const std::vector<uint8_t>& rgb, int width, int height,
                                   const std::vector<uint16_t>& blocks, int quality)
{
    // When nothing changed, there is no JPEG and the payload is empty.
    if (blocks.empty())
        return {};
    const std::vector<uint8_t> strip = StripPicture(rgb, width, height, blocks);
    // With 4:2:0 and a 16-pixel width, each block fills exactly one 16 x 16 MCU of the strip.
    const std::vector<uint8_t> jpeg = EncodeJpeg(strip.data(), 16, 16 * static_cast<int>(blocks.size()), quality);
    std::vector<uint8_t> payload;
    // Layout: two bytes per block number, low byte first, then the JPEG; three blocks give 6 bytes
    // before the JPEG. If encoding fails, only the block numbers remain.
    payload.reserve(2 * blocks.size() + jpeg.size());
    for (uint16_t block : blocks) {
        payload.push_back(static_cast<uint8_t>(block));
        payload.push_back(static_cast<uint8_t>(block >> 8));
    }
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    return payload;
}

std::vector<uint8_t> ChangedPayload(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                                    int width, int height, int quality, std::vector<uint16_t>* blocks)
{
    std::vector<uint16_t> changed = ChangedBlocks(prev, cur, width, height);
    std::vector<uint8_t> payload = BlocksPayload(cur, width, height, changed, quality);
    // The block list is handed out only after BlocksPayload has used it, and only when the caller
    // asked for it.
    if (blocks)
        *blocks = std::move(changed);
    return payload;
}

}  // namespace mkrec
