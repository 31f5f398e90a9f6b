/*
 * Tests the baseline JPEG decoder through BeginImage, DecodeImage, GetPlane and EndImage: where
 * the returned planes lie, reuse of one decoder across images with different tables, byte-level
 * variants that must decode to identical planes, and malformed inputs that must fail with a given
 * GetLastError text. Helpers walk an encoded image's marker segments so edits can be placed at
 * fixed offsets from a segment's marker. A last group builds a tiny image by hand to check where
 * coefficient runs must stop.
 */
#include "codec/jpeg_decoder.h"

#include "picture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes MakeJpeg(int w, int h, int quality = 75, int channel = 1)
{
    std::vector<uint8_t> rgb;
    mkrec::RenderScene(channel, w, h, 1715680800, 3, rgb);
    return mkrec::EncodeJpeg(rgb.data(), w, h, quality);
}

// The segments of a JPEG up to and including the scan header: marker code, offset of the marker.
struct Segment {
    int code;
    size_t at;
    size_t length;  // with the two length bytes, without the marker
};

std::vector<Segment> Segments(const Bytes& j)
{
    std::vector<Segment> out;
    // Walking starts after the two start-of-image bytes and stops at a byte that is not 0xFF or
    // when fewer than four bytes remain for a marker and its length.
    size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const int code = j[p + 1];
        // The big-endian length counts its own two bytes, so the next marker lies 2 + len bytes
        // on.
        const size_t len = (j[p + 2] << 8) | j[p + 3];
        out.push_back({code, p, len});
        // Entropy data follows the scan header without a length, so the walk ends here.
        if (code == 0xDA)
            break;
        p += 2 + len;
    }
    return out;
}

// Returns the nth matching segment counting from zero; the post-decrement counts down once per
// match.
const Segment& Find(const std::vector<Segment>& segs, int code, int nth = 0)
{
    for (const Segment& s : segs)
        if (s.code == code && nth-- == 0)
            return s;
    // A missing segment yields a static sentinel with code -1 and offset 0, so callers go on while
    // the test is marked failed.
    static Segment none{-1, 0, 0};
    ADD_FAILURE() << "no segment " << std::hex << code;
    return none;
}

struct Decoded {
    bool ok = false;
    int size = 0;
    int width = 0, height = 0;
    Bytes y, c1, c2;
};

// Planes are copied before EndImage releases them; luma spans the padded height, each chroma plane
// a quarter of that.
Decoded Decode(CJpegDecoder& d, const Bytes& j)
{
    Decoded r;
    d.BeginImage();
    BYTE* out = d.DecodeImage(j.data(), static_cast<int>(j.size()), &r.size);
    if (out) {
        r.ok = true;
        r.width = d.m_nWidth;
        r.height = d.m_nHeight;
        const size_t luma = static_cast<size_t>(d.m_nWidth) * d.GetPaddedHeight();
        r.y.assign(d.GetPlane(0), d.GetPlane(0) + luma);
        r.c1.assign(d.GetPlane(1), d.GetPlane(1) + luma / 4);
        r.c2.assign(d.GetPlane(2), d.GetPlane(2) + luma / 4);
        EXPECT_EQ(d.GetPlane(0), out);
    }
    d.EndImage();
    return r;
}

TEST(Jpeg, OutputLayout)
{
    CJpegDecoder d;
    // Plane offsets use the height rounded up to 16 while size counts only the image rows: for 160
    // x 120 luma spans 160 x 128 = 20480 bytes and each chroma plane 5120, so the second starts at
    // 25600, yet size is 160 x 120 x 1.5 = 28800.
    const struct {
        int w, h;
        int size;
        size_t c1, c2;  // plane offsets
    } cases[] = {{16, 48, 1152, 768, 960}, {160, 120, 28800, 20480, 25600}, {352, 288, 152064, 101376, 126720}};
    for (const auto& c : cases) {
        const Bytes j = MakeJpeg(c.w, c.h);
        d.BeginImage();
        int size = 0;
        BYTE* out = d.DecodeImage(j.data(), static_cast<int>(j.size()), &size);
        ASSERT_NE(out, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(d.m_nWidth, c.w);
        EXPECT_EQ(d.m_nHeight, c.h);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(d.GetPlane(1) - out, static_cast<ptrdiff_t>(c.c1));
        EXPECT_EQ(d.GetPlane(2) - out, static_cast<ptrdiff_t>(c.c2));
        d.EndImage();
        // After EndImage the planes are given up and GetPlane(0) is null.
        EXPECT_EQ(d.GetPlane(0), nullptr);
    }
}

TEST(Jpeg, TablesChangingBetweenImagesAreHonoured)
{
    // The decoder keeps derived Huffman look-ups while a table's content repeats; images with other
    // tables must still decode exactly as a fresh decoder decodes them.
    const Bytes a = MakeJpeg(64, 32, 30, 1);
    const Bytes b = MakeJpeg(64, 32, 97, 2);
    CJpegDecoder fresh1, fresh2, shared;
    const Decoded ra = Decode(fresh1, a);
    const Decoded rb = Decode(fresh2, b);
    ASSERT_TRUE(ra.ok && rb.ok);
    // One decoder takes a, b, a in turn; each result must equal the fresh decoder's planes for
    // that image.
    for (int i = 0; i < 3; ++i) {
        const Decoded x = Decode(shared, i % 2 ? b : a);
        const Decoded& want = i % 2 ? rb : ra;
        EXPECT_EQ(x.y, want.y);
        EXPECT_EQ(x.c1, want.c1);
        EXPECT_EQ(x.c2, want.c2);
    }
}

TEST(Jpeg, EquivalentEncodingsDecodeAlike)
{
    const Bytes base = MakeJpeg(48, 32);
    CJpegDecoder d;
    const Decoded want = Decode(d, base);
    ASSERT_TRUE(want.ok);
    const std::vector<Segment> segs = Segments(base);

    std::vector<std::pair<std::string, Bytes>> variants;
    {
        // A comment and an APP segment before the tables and between the frame header and the scan.
        Bytes j = base;
        // The COM length 7 covers two length bytes and five text bytes; the APP payload holds an
        // FF 00 pair that only the segment length keeps from being read as a marker.
        const Bytes com = {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'};
        const Bytes app = {0xFF, 0xE5, 0x00, 0x04, 0xFF, 0x00};
        // The scan-side insert goes first, since inserting at the front would shift the recorded
        // scan offset.
        j.insert(j.begin() + Find(segs, 0xDA).at, com.begin(), com.end());
        j.insert(j.begin() + 2, app.begin(), app.end());
        variants.emplace_back("APPn and COM", j);
    }
    {
        // The first quantisation table written with 16-bit precision (big-endian).
        const Segment& q = Find(segs, 0xDB);
        Bytes j(base.begin(), base.begin() + q.at);
        // Length 0x83 is 2 + 1 + 128: the table byte gets precision 1 in its high nibble and keeps
        // its table number, and each 8-bit value becomes a zero high byte followed by the original
        // byte.
        Bytes dqt = {0xFF, 0xDB, 0x00, 0x83, static_cast<uint8_t>(0x10 | (base[q.at + 4] & 15))};
        for (int i = 0; i < 64; ++i) {
            dqt.push_back(0);
            dqt.push_back(base[q.at + 5 + i]);
        }
        j.insert(j.end(), dqt.begin(), dqt.end());
        // The rest of the original segment (further tables), re-headed.
        const size_t rest = q.length - 2 - 65;
        if (rest) {
            const Bytes hdr = {0xFF, 0xDB, static_cast<uint8_t>((rest + 2) >> 8), static_cast<uint8_t>(rest + 2)};
            j.insert(j.end(), hdr.begin(), hdr.end());
            j.insert(j.end(), base.begin() + q.at + 4 + 65, base.begin() + q.at + 2 + q.length);
        }
        j.insert(j.end(), base.begin() + q.at + 2 + q.length, base.end());
        variants.emplace_back("16-bit quantisation table", j);
    }
    {
        // Garbage before the start of image.
        Bytes j(100, 0x11);
        j.insert(j.end(), base.begin(), base.end());
        variants.emplace_back("leading garbage", j);
    }
    {
        // Fill bytes (FF FF) before a marker.
        Bytes j = base;
        // Three extra FF bytes precede the frame header's own FF and must be skipped as fill.
        j.insert(j.begin() + Find(segs, 0xC0).at, {0xFF, 0xFF, 0xFF});
        variants.emplace_back("fill bytes", j);
    }
    for (const auto& [what, j] : variants) {
        SCOPED_TRACE(what);
        const Decoded got = Decode(d, j);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.c1, want.c1);
        EXPECT_EQ(got.c2, want.c2);
    }
}

TEST(Jpeg, BrokenImagesFail)
{
    const Bytes base = MakeJpeg(48, 32);
    const std::vector<Segment> segs = Segments(base);
    const Segment& sof = Find(segs, 0xC0);
    const Segment& sos = Find(segs, 0xDA);
    const Segment& dht = Find(segs, 0xC4);
    const Segment& dqt = Find(segs, 0xDB);

    using Edit = std::function<void(Bytes&)>;
    // Builds an edit that writes one byte into the copy; offset and value are captured by value.
    auto set = [](size_t at, uint8_t v) -> Edit { return [=](Bytes& j) { j[at] = v; }; };
    struct Case {
        const char* what;
        Edit edit;
        const char* reason;  // GetLastError afterwards
    };
    // Offsets count from a segment's FF: +1 is the code, +2 and +3 the length; in the frame header
    // +4 is precision, +5 and +6 height, +7 and +8 width, so 0x2010 gives 8208 and a low byte of
    // 40 gives width 40; in the scan header +3 and +4 become length and component count.
    const std::vector<Case> cases = {
        {"no start of image", [](Bytes& j) { j[1] = 0xD9; }, "no start of image"},
        {"start of image too far", [](Bytes& j) { j.insert(j.begin(), 600, 0x22); }, "no start of image"},
        {"progressive", set(sof.at + 1, 0xC2), "bad marker 0xFFC2: progressive images are not supported"},
        {"lossless", set(sof.at + 1, 0xC3), "bad marker 0xFFC3: lossless images are not supported"},
        {"arithmetic", set(sof.at + 1, 0xC9), "bad marker 0xFFC9: arithmetic coding is not supported"},
        {"hierarchical", set(sof.at + 1, 0xC5), "bad marker 0xFFC5: hierarchical images are not supported"},
        {"precision 12", set(sof.at + 4, 12), "sample precision is not 8 bits"},
        {"height 0", [&](Bytes& j) { j[sof.at + 5] = 0; j[sof.at + 6] = 0; }, "image size out of range"},
        {"width 8208", [&](Bytes& j) { j[sof.at + 7] = 0x20; j[sof.at + 8] = 0x10; }, "image size out of range"},
        {"width not a multiple of 16", set(sof.at + 8, 40), "width is not a multiple of 16"},
        {"frame length wrong", set(sof.at + 3, static_cast<uint8_t>(sof.length + 1)), "bad frame header length"},
        {"4:4:4 sampling", set(sof.at + 11, 0x11), "unsupported sampling"},
        {"4:2:2 sampling", set(sof.at + 11, 0x21), "unsupported sampling"},
        {"chroma sampled 2x2", set(sof.at + 14, 0x22), "unsupported sampling"},
        {"unknown quantisation table", set(sof.at + 12, 2), "quantisation table not defined"},
        {"quantisation table number 4", set(dqt.at + 4, 0x04), "bad quantisation table number"},
        {"Huffman class 2", set(dht.at + 4, 0x20), "bad Huffman table class or number"},
        {"Huffman counts over 255", [&](Bytes& j) { j[dht.at + 5] = 0xFF; j[dht.at + 6] = 0xFF; },
         "bad Huffman table: more than 255 symbols"},
        {"Huffman segment short", set(dht.at + 3, 10), "table segment too short"},
        {"segment length 1", set(dht.at + 3, 1), "segment length below 2"},
        {"restart interval length 5", [&](Bytes& j) {
             // A restart-interval segment must be exactly 4 bytes long; the next case's valid
             // segment with interval 1 fails instead because the scan holds no restart markers.
             j.insert(j.begin() + sos.at, {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00});
         }, "bad restart interval segment"},
        {"restart marker missing",
         [&](Bytes& j) { j.insert(j.begin() + sos.at, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01}); },
         "restart marker missing"},
        {"scan before frame", [&](Bytes& j) { j[sof.at + 1] = 0xE1; }, "scan before the frame header"},
        {"two frame headers", [&](Bytes& j) {
             // Inserts a full copy of the frame header, marker through payload, right before the
             // scan header.
             j.insert(j.begin() + sos.at, base.begin() + sof.at, base.begin() + sof.at + 2 + sof.length);
         }, "second frame header"},
        {"end of image before the scan", set(sos.at + 1, 0xD9), "bad marker 0xFFD9: end of image before the scan"},
        {"restart marker in headers", set(sos.at + 1, 0xD3), "bad marker 0xFFD3: restart marker outside the scan"},
        {"scan of two components", [&](Bytes& j) { j[sos.at + 3] = 10; j[sos.at + 4] = 2; },
         "scan is not the three components interleaved, luma first"},
        {"scan component unknown", set(sos.at + 5, 0x77), "scan names an unknown component"},
        {"scan with undefined AC table", set(sos.at + 6, 0x03), "Huffman table not defined"},
        {"scan with undefined DC table", set(sos.at + 6, 0x50), "Huffman table not defined"},
        {"cut in the headers", [&](Bytes& j) { j.resize(sos.at - 3); }, "truncated headers"},
        {"cut in the scan", [&](Bytes& j) { j.resize(sos.at + 2 + sos.length + 20); }, "truncated entropy data"},
        {"end of image in the scan",
         [&](Bytes& j) { j.insert(j.begin() + sos.at + 2 + sos.length + 20, {0xFF, 0xD9}); },
         "entropy data cut short by a marker"},
        {"scan data all ones", [&](Bytes& j) {
             // Stops two bytes short so the closing marker survives; every FF is followed by a
             // stuffed 00, so the data reads as one-bits only.
             for (size_t i = sos.at + 2 + sos.length; i + 2 < j.size(); ++i)
                 j[i] = i % 2 ? 0xFF : 0x00;  // FF 00 pairs: one-bits only, which no code matches
         }, "bad Huffman code"},
    };
    CJpegDecoder d;
    for (const Case& c : cases) {
        Bytes j = base;
        c.edit(j);
        d.BeginImage();
        // -7 is a sentinel: a failed decode must leave the size untouched.
        int size = -7;
        EXPECT_EQ(d.DecodeImage(j.data(), static_cast<int>(j.size()), &size), nullptr) << c.what;
        EXPECT_STREQ(d.GetLastError(), c.reason) << c.what;
        EXPECT_EQ(size, -7) << c.what;
        EXPECT_EQ(d.GetPlane(0), nullptr) << c.what;
        d.EndImage();
    }
    // The decoder is fine afterwards, and a success clears the reason.
    EXPECT_TRUE(Decode(d, base).ok);
    EXPECT_STREQ(d.GetLastError(), "");
    EXPECT_FALSE(Decode(d, Bytes{0xFF}).ok);
    EXPECT_STREQ(d.GetLastError(), "no start of image");
    // A null buffer with no size pointer fails with its own reason.
    EXPECT_EQ(d.DecodeImage(nullptr, 0, nullptr), nullptr);
    EXPECT_STREQ(d.GetLastError(), "no data");
}

}  // namespace

namespace {

// A 16 x 16 image written by hand: every quantisation value 255, a DC table with one code ("0": size 0)
// and an AC table with two ("0": run 15 size 1, "10": end of block), and entropy data from bits.
Bytes HandMadeJpeg(const std::string& bits)
{
    // Assembled in order: start of image, one quantisation table, frame header, DC and AC Huffman
    // tables, scan header, then entropy data and end of image.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    j.insert(j.end(), 64, 255);
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                         0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
    j.insert(j.end(), frame.begin(), frame.end());
    Bytes dc = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1};
    dc.insert(dc.end(), 15, 0);
    dc.push_back(0x00);
    Bytes ac = {0xFF, 0xC4, 0x00, 0x15, 0x10, 1, 1};
    ac.insert(ac.end(), 14, 0);
    ac.push_back(0xF1);
    ac.push_back(0x00);
    j.insert(j.end(), dc.begin(), dc.end());
    j.insert(j.end(), ac.begin(), ac.end());
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00};
    j.insert(j.end(), scan.begin(), scan.end());
    // Bits are padded with ones to a whole byte, and each 0xFF data byte gets a stuffed 0x00 so it
    // is not read as a marker.
    std::string padded = bits;
    while (padded.size() % 8)
        padded += '1';
    for (size_t i = 0; i < padded.size(); i += 8) {
        j.push_back(static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2)));
        if (j.back() == 0xFF)
            j.push_back(0x00);
    }
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

TEST(Jpeg, CoefficientRunsEndAtPosition63)
{
    // The test string supplies block 0; these supply the remaining three luma and two chroma
    // blocks of the single 16 x 16 unit.
    const std::string otherBlocks = "010010010010010";  // five blocks: DC size 0, end of block
    CJpegDecoder d;
    // Three runs of 15 zeros and a 1 reach position 48; the fourth would run to position 64.
    EXPECT_TRUE(Decode(d, HandMadeJpeg("0" "01" "01" "01" "10" + otherBlocks)).ok);
    EXPECT_FALSE(Decode(d, HandMadeJpeg("0" "01" "01" "01" "01" + otherBlocks)).ok);
    EXPECT_STREQ(d.GetLastError(), "coefficient run past the block");
    // The decoder is clean afterwards: the control decodes to the same planes again.
    const Decoded a = Decode(d, HandMadeJpeg("0" "01" "01" "01" "10" + otherBlocks));
    CJpegDecoder fresh;
    const Decoded b = Decode(fresh, HandMadeJpeg("0" "01" "01" "01" "10" + otherBlocks));
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.y, b.y);
    // Block 0 carries three AC coefficients, so it is not flat; the other luma blocks are.
    EXPECT_NE(a.y[0], a.y[7]);
    EXPECT_EQ(a.y[8], a.y[8 + 7]);
}

}  // namespace
