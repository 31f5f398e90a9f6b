// CJpegDecoder's planes against two references:
//  - libjpeg-turbo's decoding of the same JPEG into planar YUV without upsampling (its fast integer
//    transform), which must agree closely (PSNR >= 45 dB and no sample more than 4 apart per plane);
//  - exact expectations where the arithmetic is exact: DC-only blocks computed by hand, and every image
//    through libjpeg's own reading of the quantised coefficients run through our scalar transform.
// Also the images the decoder turns down, and data cut short.
#include "codec/idct.h"
#include "codec/jpeg_decoder.h"
#include "jpeg_encoder.h"
#include "picture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kTime = 1715689805;  // a fixed second for the scene clocks

// ---------------------------------------------------------------------------------------------------
// Pictures

Bytes Scene(int channel, int width, int height, int frame = 7)
{
    Bytes rgb;
    mkrec::RenderScene(channel, width, height, kTime, frame, rgb);
    return rgb;
}

// Every byte drawn at random: the most detail a picture can hold.
Bytes Noise(int width, int height, uint32_t seed)
{
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    uint32_t s = seed * 2654435761u + 1;
    for (uint8_t& b : rgb) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return rgb;
}

// A changed-block strip as the recorder sends it: n blocks spread over a 704 x 576 scene (clock,
// caption, buildings and background alike), stacked top to bottom.
Bytes SceneStrip(int channel, int blocks)
{
    const Bytes scene = Scene(channel, 704, 576);
    std::vector<uint16_t> list;
    for (int i = 0; i < blocks; ++i)
        list.push_back(mkrec::BlockNumber((20 + 11 * i) % 44, (20 + 7 * i) % 36));
    return mkrec::StripPicture(scene, 704, 576, list);
}

// ---------------------------------------------------------------------------------------------------
// Encoding with libjpeg, for what TurboJPEG's simple interface cannot make

using ErrorExit = mkrec::LibjpegErrors;
using EncodeOptions = mkrec::JpegOptions;

void Arm(ErrorExit& err, jpeg_error_mgr** slot)
{
    mkrec::ArmLibjpegErrors(err, slot);
}

Bytes Encode(const Bytes& rgb, int width, int height, const EncodeOptions& o)
{
    Bytes out;
    EXPECT_TRUE(mkrec::EncodeJpegWith(rgb, width, height, o, out)) << "libjpeg could not encode " << width << "x" << height;
    return out;
}

// A 4:2:0 image whose blocks hold nothing but a DC coefficient: dc(component, block row, block column)
// gives each quantised value. Every table has q as its DC value.
bool EncodeDcOnly(int width, int height, unsigned q, int restartMcus, const std::function<int(int, int, int)>& dc,
                  Bytes& out)
{
    jpeg_compress_struct cinfo;
    ErrorExit err;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    Arm(err, &cinfo.err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    unsigned table[64];
    std::fill(table, table + 64, 16u);
    table[0] = q;
    jpeg_add_quant_table(&cinfo, 0, table, 100, FALSE);
    jpeg_add_quant_table(&cinfo, 1, table, 100, FALSE);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = static_cast<unsigned>(restartMcus);

    jvirt_barray_ptr arrays[3];
    int blocksWide[3], blocksHigh[3];
    for (int c = 0; c < 3; ++c) {
        const int f = c == 0 ? 2 : 1;
        blocksWide[c] = (width * f + 15) / 16;
        blocksHigh[c] = (height * f + 15) / 16;
        arrays[c] = cinfo.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
                                                   static_cast<JDIMENSION>((blocksWide[c] + f - 1) / f * f),
                                                   static_cast<JDIMENSION>((blocksHigh[c] + f - 1) / f * f),
                                                   static_cast<JDIMENSION>(f));
    }
    jpeg_write_coefficients(&cinfo, arrays);
    for (int c = 0; c < 3; ++c)
        for (int by = 0; by < blocksHigh[c]; ++by) {
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                            static_cast<JDIMENSION>(by), 1, TRUE);
            for (int bx = 0; bx < blocksWide[c]; ++bx) {
                std::fill(row[0][bx], row[0][bx] + 64, static_cast<JCOEF>(0));
                row[0][bx][0] = static_cast<JCOEF>(dc(c, by, bx));
            }
        }
    jpeg_finish_compress(&cinfo);
    out.assign(mem, mem + memSize);
    std::free(mem);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Rearranging the segments before the scan

struct Segment {
    size_t at;    // offset of its FF
    size_t size;  // marker and contents
    int marker;
};

// The segments from after the start-of-image marker up to and including the scan header.
std::vector<Segment> HeaderSegments(const Bytes& j)
{
    std::vector<Segment> segs;
    size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
        segs.push_back({p, 2 + len, j[p + 1]});
        if (j[p + 1] == 0xDA)
            break;
        p += 2 + len;
    }
    return segs;
}

Bytes MakeSegment(int marker, const std::string& contents)
{
    const size_t len = contents.size() + 2;
    Bytes s(2 + len);
    s[0] = 0xFF;
    s[1] = static_cast<uint8_t>(marker);
    s[2] = static_cast<uint8_t>(len >> 8);
    s[3] = static_cast<uint8_t>(len);
    std::memcpy(s.data() + 4, contents.data(), contents.size());
    return s;
}

enum class Layout {
    Plain,
    ExtraSegments,     // APPn and COM segments (with FF, FF D8 and FF D9 bytes inside) among the tables
    TablesAfterFrame,  // the quantisation tables moved behind the frame header
};

Bytes Rearrange(const Bytes& j, Layout layout)
{
    if (layout == Layout::Plain)
        return j;
    const std::vector<Segment> segs = HeaderSegments(j);
    if (segs.empty() || segs.back().marker != 0xDA) {
        ADD_FAILURE() << "no scan header found";
        return j;
    }
    const std::string nasty("x\xFF\xD8\xFF\xD9\xFF\x00\xFF\xC4y", 11);
    Bytes out(j.begin(), j.begin() + 2);
    auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    auto copy = [&](const Segment& s) { out.insert(out.end(), j.begin() + s.at, j.begin() + s.at + s.size); };
    bool firstTable = true;
    for (const Segment& s : segs) {
        if (layout == Layout::ExtraSegments) {
            if (s.marker == 0xDB && firstTable) {
                append(MakeSegment(0xE1, "Exif" + nasty));
                firstTable = false;
            }
            if (s.marker == 0xC0 || s.marker == 0xC1)
                append(MakeSegment(0xFE, "before the frame" + nasty));
            if (s.marker == 0xDA) {
                append(MakeSegment(0xEF, ""));
                append(MakeSegment(0xFE, "before the scan" + nasty));
            }
            copy(s);
            if (s.marker == 0xC0 || s.marker == 0xC1)
                append(MakeSegment(0xEA, nasty));
        } else {  // TablesAfterFrame
            if (s.marker == 0xDB)
                continue;
            copy(s);
            if (s.marker == 0xC0 || s.marker == 0xC1)
                for (const Segment& t : segs)
                    if (t.marker == 0xDB)
                        copy(t);
        }
    }
    out.insert(out.end(), j.begin() + segs.back().at + segs.back().size, j.end());
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Decoded pictures, each plane cut to the image's own samples (no padding), rows without gaps

struct Yuv {
    int width = 0, height = 0;
    Bytes plane[3];
    int Cols(int p) const { return p == 0 ? width : width / 2; }
    int Rows(int p) const { return p == 0 ? height : (height + 1) / 2; }
};

// Decodes with our decoder and copies the image's samples out, checking the documented layout of the
// output buffer on the way. False when the decoder reports failure.
bool DecodeOurs(CJpegDecoder& dec, const Bytes& jpeg, Yuv& out)
{
    dec.BeginImage();
    int size = -1;
    const BYTE* p = dec.DecodeImage(jpeg.data(), static_cast<int>(jpeg.size()), &size);
    if (!p) {
        dec.EndImage();
        return false;
    }
    const int w = dec.m_nWidth, h = dec.m_nHeight;
    const int mcuCols = w / 16, mcuRows = (h + 15) / 16;
    const size_t area = static_cast<size_t>(256) * mcuCols * mcuRows;
    EXPECT_EQ(size, w * h + (w * h) / 2);
    EXPECT_EQ(dec.GetPaddedHeight(), 16 * mcuRows);
    EXPECT_EQ(dec.GetPlane(0), p);
    EXPECT_EQ(dec.GetPlane(1), p + area);
    EXPECT_EQ(dec.GetPlane(2), p + area + area / 4);
    out.width = w;
    out.height = h;
    const BYTE* start[3] = {p, p + area, p + area + area / 4};
    for (int c = 0; c < 3; ++c) {
        out.plane[c].resize(static_cast<size_t>(out.Cols(c)) * out.Rows(c));
        for (int y = 0; y < out.Rows(c); ++y)
            std::memcpy(&out.plane[c][static_cast<size_t>(y) * out.Cols(c)],
                        start[c] + static_cast<size_t>(y) * out.Cols(c), static_cast<size_t>(out.Cols(c)));
    }
    dec.EndImage();
    return true;
}

bool DecodeTurbo(const Bytes& jpeg, Yuv& out)
{
    tjhandle h = tjInitDecompress();
    if (!h)
        return false;
    unsigned char* src = const_cast<unsigned char*>(jpeg.data());
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(h, src, jpeg.size(), &w, &ht, &subsamp, &colorspace) == 0 &&
              subsamp == TJSAMP_420;
    Bytes buf;
    if (ok) {
        buf.resize(tjBufSizeYUV2(w, 1, ht, TJSAMP_420));
        ok = tjDecompressToYUV2(h, src, jpeg.size(), buf.data(), w, 1, ht, TJFLAG_FASTDCT) == 0;
    }
    tjDestroy(h);
    if (!ok)
        return false;
    out.width = w;
    out.height = ht;
    size_t at = 0;
    for (int c = 0; c < 3; ++c) {
        const size_t n = static_cast<size_t>(out.Cols(c)) * out.Rows(c);
        out.plane[c].assign(buf.begin() + at, buf.begin() + at + n);
        at += n;
    }
    return true;
}

// libjpeg reads the quantised coefficients and the tables; every block then goes through our scalar
// transform with the tables scaled as the decoder scales them. For any image this is exactly what
// the decoder must deliver.
bool DecodeThroughScalarTransform(const Bytes& jpeg, Yuv& out)
{
    jpeg_decompress_struct cinfo;
    ErrorExit err;
    Arm(err, &cinfo.err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info* comp = &cinfo.comp_info[c];
        int16_t quant[64];
        for (int k = 0; k < 64; ++k)
            quant[k] = idct::ScaleQuant(comp->quant_table->quantval[k], k);
        const int cols = out.Cols(c), rows = out.Rows(c);
        const int blockRows = (rows + 7) / 8;
        Bytes padded(static_cast<size_t>(cols) * blockRows * 8);
        for (int by = 0; by < blockRows; ++by) {
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < cols / 8; ++bx) {
                int16_t coef[64];
                for (int k = 0; k < 64; ++k)
                    coef[k] = row[0][bx][k];
                idct::InverseScalar(coef, quant, &padded[static_cast<size_t>(by) * 8 * cols + 8 * bx], cols);
            }
        }
        out.plane[c].assign(padded.begin(), padded.begin() + static_cast<size_t>(cols) * rows);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct PlaneStats {
    double psnr = 0;
    int maxDiff = 0;
};

PlaneStats Stats(const Bytes& a, const Bytes& b)
{
    PlaneStats s;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(a[i] - b[i]);
        s.maxDiff = std::max(s.maxDiff, d);
        sum += static_cast<double>(d) * d;
    }
    const double mse = a.empty() ? 0 : sum / static_cast<double>(a.size());
    s.psnr = mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
    return s;
}

// "" when equal, else where the first difference is.
std::string FirstDifference(const Yuv& ours, const Yuv& want)
{
    static const char* const kNames[3] = {"luma", "first chroma", "second chroma"};
    for (int c = 0; c < 3; ++c) {
        size_t count = 0, first = 0;
        for (size_t i = 0; i < want.plane[c].size(); ++i)
            if (ours.plane[c][i] != want.plane[c][i] && count++ == 0)
                first = i;
        if (count)
            return std::string(kNames[c]) + ": " + std::to_string(count) + " samples differ, the first at x " +
                   std::to_string(first % want.Cols(c)) + ", y " + std::to_string(first / want.Cols(c)) + " (" +
                   std::to_string(ours.plane[c][first]) + " instead of " + std::to_string(want.plane[c][first]) + ")";
    }
    return "";
}

std::string Format(double psnr)
{
    char s[16];
    if (std::isinf(psnr))
        std::snprintf(s, sizeof s, "  same");
    else
        std::snprintf(s, sizeof s, "%6.2f", psnr);
    return s;
}

// Decodes jpeg with ours, libjpeg-turbo and the coefficient model; prints one row of the results.
void CheckAgainstReferences(CJpegDecoder& dec, const std::string& name, const Bytes& jpeg, int width, int height,
                            double* worstPsnr)
{
    SCOPED_TRACE(name);
    ASSERT_FALSE(jpeg.empty());
    Yuv ours, turbo, model;
    ASSERT_TRUE(DecodeOurs(dec, jpeg, ours)) << "the decoder turned the image down";
    ASSERT_EQ(ours.width, width);
    ASSERT_EQ(ours.height, height);
    ASSERT_TRUE(DecodeTurbo(jpeg, turbo));
    ASSERT_TRUE(DecodeThroughScalarTransform(jpeg, model));

    PlaneStats s[3];
    for (int c = 0; c < 3; ++c)
        s[c] = Stats(ours.plane[c], turbo.plane[c]);
    std::printf("%-40s %6zu B | Y %s dB %2d | Cb %s dB %2d | Cr %s dB %2d\n", name.c_str(), jpeg.size(),
                Format(s[0].psnr).c_str(), s[0].maxDiff, Format(s[1].psnr).c_str(), s[1].maxDiff,
                Format(s[2].psnr).c_str(), s[2].maxDiff);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(s[c].psnr, 45.0) << "plane " << c;
        EXPECT_LE(s[c].maxDiff, 4) << "plane " << c;
        *worstPsnr = std::min(*worstPsnr, s[c].psnr);
    }
    const std::string diff = FirstDifference(ours, model);
    EXPECT_EQ(diff, "") << "against libjpeg's coefficients through the scalar transform";
}

// ---------------------------------------------------------------------------------------------------
// Against libjpeg-turbo

struct PictureKind {
    const char* name;
    std::function<Bytes(int w, int h)> make;
};

// Strips (16 pixels wide) are cut from a full scene the way the recorder cuts changed blocks.
std::vector<PictureKind> PictureKinds()
{
    std::vector<PictureKind> kinds;
    for (int channel : {0, 5, 10, 15}) {  // the four background patterns
        static const char* const kNames[] = {"ch1", "ch6", "ch11", "ch16"};
        kinds.push_back({kNames[channel / 5], [channel](int w, int h) {
                             return w == 16 ? SceneStrip(channel, h / 16) : Scene(channel, w, h);
                         }});
    }
    kinds.push_back({"noise", [](int w, int h) { return Noise(w, h, static_cast<uint32_t>(w * 7 + h)); }});
    return kinds;
}

struct Size {
    int w, h;
};
const Size kSizes[] = {{352, 288}, {704, 576}, {704, 240}, {720, 576}, {160, 120},
                       {16, 16},   {16, 96},   {16, 640}};

std::string Name(const Size& s)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

TEST(JpegReference, RecorderSizesAndStripsMatchLibjpegTurbo)
{
    CJpegDecoder dec;  // one decoder for every image, as the frame decoder uses it
    double worst = std::numeric_limits<double>::infinity();
    for (const Size& size : kSizes)
        for (const PictureKind& kind : PictureKinds()) {
            const Bytes rgb = kind.make(size.w, size.h);
            for (int quality : {50, 75, 95}) {
                const Bytes jpeg = mkrec::EncodeJpeg(rgb.data(), size.w, size.h, quality);
                CheckAgainstReferences(dec, Name(size) + " " + kind.name + " q" + std::to_string(quality), jpeg,
                                       size.w, size.h, &worst);
            }
        }
    RecordProperty("worst_psnr_db", std::to_string(worst));
}

TEST(JpegReference, RestartsWideTablesAndExtraSegmentsMatchLibjpegTurbo)
{
    struct Variant {
        const char* name;
        EncodeOptions options;
        Layout layout;
    };
    auto with = [](auto set) {
        EncodeOptions o;
        set(o);
        return o;
    };
    const Variant variants[] = {
        {"restart every MCU", with([](EncodeOptions& o) { o.restartMcus = 1; }), Layout::Plain},
        {"restart every 7 MCUs", with([](EncodeOptions& o) { o.restartMcus = 7; }), Layout::Plain},
        {"restart every MCU row", with([](EncodeOptions& o) { o.restartEveryRow = true; }), Layout::Plain},
        {"16-bit tables", with([](EncodeOptions& o) { o.wideTables = true; }), Layout::Plain},
        {"16-bit tables q95", with([](EncodeOptions& o) {
             o.wideTables = true;
             o.quality = 95;
         }),
         Layout::Plain},
        {"optimised Huffman tables", with([](EncodeOptions& o) { o.optimiseTables = true; }), Layout::Plain},
        {"APPn/COM among tables", EncodeOptions{}, Layout::ExtraSegments},
        {"tables after frame", EncodeOptions{}, Layout::TablesAfterFrame},
        {"all of them", with([](EncodeOptions& o) {
             o.restartMcus = 7;
             o.wideTables = true;
         }),
         Layout::ExtraSegments},
    };
    const Size sizes[] = {{352, 288}, {704, 240}, {16, 96}, {16, 640}};
    CJpegDecoder dec;
    double worst = std::numeric_limits<double>::infinity();
    for (const Size& size : sizes)
        for (const PictureKind& kind : PictureKinds()) {
            if (std::string(kind.name) != "ch6" && std::string(kind.name) != "noise")
                continue;
            const Bytes rgb = kind.make(size.w, size.h);
            for (const Variant& v : variants) {
                const Bytes jpeg = Rearrange(Encode(rgb, size.w, size.h, v.options), v.layout);
                CheckAgainstReferences(dec, Name(size) + " " + kind.name + " " + v.name, jpeg, size.w, size.h,
                                       &worst);
            }
        }
    RecordProperty("worst_psnr_db", std::to_string(worst));
}

// Photographs found on the machine, cropped to a width the decoder takes and encoded again.
std::vector<std::string> FindPhotographs(size_t most)
{
    std::vector<std::string> found;
    for (const char* root : {"/usr/share/backgrounds", "/usr/share/wallpapers", "/usr/share/pixmaps", "/usr/share/doc"}) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(
                 root, std::filesystem::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if ((ext == ".jpg" || ext == ".jpeg") && it->is_regular_file(ec))
                found.push_back(it->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    if (found.size() > most)
        found.resize(most);
    return found;
}

TEST(JpegReference, PhotographsMatchLibjpegTurbo)
{
    const std::vector<std::string> paths = FindPhotographs(4);
    CJpegDecoder dec;
    double worst = std::numeric_limits<double>::infinity();
    int used = 0;
    for (const std::string& path : paths) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            continue;
        Bytes file;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            file.insert(file.end(), buf, buf + n);
        std::fclose(f);
        tjhandle h = tjInitDecompress();
        int w = 0, ht = 0, subsamp = 0, colorspace = 0;
        Bytes rgb;
        bool ok = tjDecompressHeader3(h, file.data(), file.size(), &w, &ht, &subsamp, &colorspace) == 0 && w >= 16 &&
                  ht >= 8 && w <= 16384 && ht <= 16384;
        if (ok) {
            rgb.resize(static_cast<size_t>(w) * ht * 3);
            ok = tjDecompress2(h, file.data(), file.size(), rgb.data(), w, 0, ht, TJPF_RGB, 0) == 0;
        }
        tjDestroy(h);
        if (!ok)
            continue;
        // Crop to at most 1024 x 1024 with a width that is a multiple of 16; the height stays any.
        const int cw = std::min(w, 1024) / 16 * 16, ch = std::min(ht, 1024);
        Bytes crop(static_cast<size_t>(cw) * ch * 3);
        for (int y = 0; y < ch; ++y)
            std::memcpy(&crop[static_cast<size_t>(y) * cw * 3], &rgb[static_cast<size_t>(y) * w * 3],
                        static_cast<size_t>(cw) * 3);
        ++used;
        for (int quality : {50, 75, 95}) {
            const std::string name = std::filesystem::path(path).filename().string() + " " +
                                     Name({cw, ch}) + " q" + std::to_string(quality);
            CheckAgainstReferences(dec, name, mkrec::EncodeJpeg(crop.data(), cw, ch, quality), cw, ch, &worst);
        }
    }
    if (used == 0)
        GTEST_SKIP() << "no photographs on this machine";
    RecordProperty("worst_psnr_db", std::to_string(worst));
}

// The eighth-size decode. Luma: libjpeg-turbo's own 1/8-scaled decode gives a sample per block from its
// DC coefficient alone, as ours does; the two agree sample for sample (its grey output of these images
// is their luma). Chroma: libjpeg-turbo scales 4:2:0 chroma by a quarter instead (to spare itself the
// upsampling), so ours is held to the mean of each 8 x 8 block of its full-size chroma planes, which an
// 8 x 8 transform of the DC coefficient alone gives up to rounding.
TEST(JpegReference, TheEighthSizeDecodeIsLibjpegTurbosEighthScaledDecode)
{
    CJpegDecoder dec;
    tjhandle h = tjInitDecompress();
    int images = 0;
    for (const Size& size : kSizes)
        for (const PictureKind& kind : PictureKinds())
            for (int quality : {50, 95}) {
                SCOPED_TRACE(Name(size) + " " + kind.name + " q" + std::to_string(quality));
                const Bytes rgb = kind.make(size.w, size.h);
                Bytes jpeg = mkrec::EncodeJpeg(rgb.data(), size.w, size.h, quality);
                dec.BeginImage();
                int n = 0;
                ASSERT_NE(dec.DecodeImageReduced(jpeg.data(), static_cast<int>(jpeg.size()), &n), nullptr)
                    << dec.GetLastError();
                ASSERT_TRUE(dec.IsReduced());
                const int mcusX = size.w / 16, mcusY = (size.h + 15) / 16;
                ASSERT_EQ(n, 6 * mcusX * mcusY);
                const tjscalingfactor eighth = {1, 8};
                const int w = TJSCALED(size.w, eighth), ht = TJSCALED(size.h, eighth);
                Bytes grey(static_cast<size_t>(w) * ht);
                ASSERT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), grey.data(), w, w, ht, TJPF_GRAY, 0), 0)
                    << tjGetErrorStr2(h);
                for (int r = 0; r < ht; ++r)
                    for (int c = 0; c < w; ++c)
                        ASSERT_EQ(dec.GetPlane(0)[static_cast<size_t>(r) * 2 * mcusX + c], grey[static_cast<size_t>(r) * w + c])
                            << "luma sample " << c << ", " << r;

                // The full-size chroma planes, each block's mean.
                const int cw = size.w / 2, chh = (size.h + 1) / 2;
                Bytes full(static_cast<size_t>(size.w) * size.h + 2 * static_cast<size_t>(cw) * chh);
                ASSERT_EQ(tjDecompressToYUV2(h, jpeg.data(), jpeg.size(), full.data(), size.w, 1, size.h, TJFLAG_FASTDCT), 0);
                for (int p = 1; p <= 2; ++p) {
                    const uint8_t* plane = full.data() + static_cast<size_t>(size.w) * size.h +
                                           (p - 1) * static_cast<size_t>(cw) * chh;
                    for (int by = 0; by < (chh + 7) / 8; ++by)
                        for (int bx = 0; bx < mcusX; ++bx) {
                            int sum = 0, count = 0;
                            for (int y = 8 * by; y < std::min(8 * by + 8, chh); ++y)
                                for (int x = 8 * bx; x < 8 * bx + 8; ++x, ++count)
                                    sum += plane[static_cast<size_t>(y) * cw + x];
                            if (count < 64)
                                continue;  // a block cut by the picture's edge: its mean takes in padding
                            const int ours = dec.GetPlane(p)[static_cast<size_t>(by) * mcusX + bx];
                            ASSERT_LE(std::abs(64 * ours - sum), 64 * 2) << "chroma " << p << " block " << bx << ", " << by;
                        }
                }
                ++images;
            }
    tjDestroy(h);
    EXPECT_EQ(images, static_cast<int>(std::size(kSizes)) * static_cast<int>(PictureKinds().size()) * 2);
}

// ---------------------------------------------------------------------------------------------------
// Exact expectations

// The sample of a DC-only block with quantised value v and quantisation value q: the dequantised DC,
// scaled by the AAN factor of position 0 (16384 / 4096 = 4) and kept in 16 bits, passes both
// one-dimensional passes unchanged; then >> 5, + 128 and saturation.
int DcOnlySample(int v, unsigned q)
{
    const int16_t scaled = static_cast<int16_t>((q * 16384u + 2048u) >> 12);
    const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int16_t>(v) * scaled));
    return std::clamp((d >> 5) + 128, 0, 255);
}

TEST(JpegExact, DcOnlyBlocksGiveTheirSampleEverywhere)
{
    struct Case {
        const char* name;
        unsigned q;
        int restart;
        int lo, hi;  // quantised DC values used
    };
    const Case cases[] = {
        {"q1, the whole DC range", 1, 0, -1024, 1023},  // d >> 5 = v / 8, rounding down
        {"q8, saturating both ways", 8, 0, -300, 300},  // sample v + 128
        {"q16, restart every MCU", 16, 1, -100, 100},
        {"q3, restart every 5 MCUs", 3, 5, -400, 400},
        // 4000 v leaves 16 bits for |v| > 8: v = 9 gives 36000, kept as -29536, so samples of 0.
        {"q1000 (16-bit table), products wrap", 1000, 0, -40, 40},
    };
    const int width = 64, height = 40;  // 4 x 3 MCUs, the last MCU row half padding
    CJpegDecoder dec;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const int span = cs.hi - cs.lo + 1;
        auto dc = [&](int c, int by, int bx) {
            const unsigned hash = (static_cast<unsigned>(c * 1000 + by * 37 + bx) * 2654435761u) >> 7;
            return cs.lo + static_cast<int>(hash % static_cast<unsigned>(span));
        };
        Bytes jpeg;
        ASSERT_TRUE(EncodeDcOnly(width, height, cs.q, cs.restart, dc, jpeg));
        Yuv ours;
        ASSERT_TRUE(DecodeOurs(dec, jpeg, ours));
        ASSERT_EQ(ours.width, width);
        ASSERT_EQ(ours.height, height);
        Yuv want = ours;
        int lowest = 255, highest = 0;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < want.Rows(c); ++y)
                for (int x = 0; x < want.Cols(c); ++x) {
                    const int s = DcOnlySample(dc(c, y / 8, x / 8), cs.q);
                    want.plane[c][static_cast<size_t>(y) * want.Cols(c) + x] = static_cast<uint8_t>(s);
                    lowest = std::min(lowest, s);
                    highest = std::max(highest, s);
                }
        EXPECT_EQ(FirstDifference(ours, want), "");
        // Every case reaches both ends of the sample range or spreads widely within it.
        EXPECT_LT(lowest, 40);
        EXPECT_GT(highest, 215);
    }
}

// ---------------------------------------------------------------------------------------------------
// Images the decoder turns down, and data cut short

TEST(JpegRejects, UnsupportedImagesFailAndTheDecoderCarriesOn)
{
    struct Case {
        const char* name;
        int w, h;
        EncodeOptions options;
    };
    auto with = [](auto set) {
        EncodeOptions o;
        set(o);
        return o;
    };
    const Case cases[] = {
        {"progressive", 64, 48, with([](EncodeOptions& o) { o.progressive = true; })},
        {"4:4:4", 64, 48, with([](EncodeOptions& o) { o.lumaH = o.lumaV = 1; })},
        {"4:2:2", 64, 48, with([](EncodeOptions& o) { o.lumaV = 1; })},
        {"4:4:0", 64, 48, with([](EncodeOptions& o) { o.lumaH = 1; })},
        {"width 360 (not a multiple of 16)", 360, 288, EncodeOptions{}},
        {"width 100", 100, 64, EncodeOptions{}},
        {"width 8", 8, 16, EncodeOptions{}},
        {"width 8208 (above 8192)", 8208, 16, EncodeOptions{}},
        {"height 16400 (above 16384)", 16, 16400, EncodeOptions{}},
    };
    CJpegDecoder dec;
    const Bytes good = mkrec::EncodeJpeg(Scene(3, 64, 48).data(), 64, 48, 75);
    Yuv first;
    ASSERT_TRUE(DecodeOurs(dec, good, first));
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const Bytes jpeg = Encode(Scene(1, cs.w, cs.h), cs.w, cs.h, cs.options);
        ASSERT_FALSE(jpeg.empty());
        Yuv out;
        EXPECT_FALSE(DecodeOurs(dec, jpeg, out));
        // The same decoder still decodes a good image, to the same samples.
        Yuv again;
        ASSERT_TRUE(DecodeOurs(dec, good, again));
        EXPECT_EQ(FirstDifference(again, first), "");
    }
    // Not a JPEG at all.
    Yuv out;
    EXPECT_FALSE(DecodeOurs(dec, Noise(100, 10, 1), out));
    EXPECT_FALSE(DecodeOurs(dec, Bytes{}, out));
}

// Cuts at every length. Anything cut before the scan header's component list is complete must fail;
// cut later (the scan's three ignored bytes, or the entropy-coded data) it may fail or decode, but a
// decoded image has the full size and readable planes. Every failure past the start of image is put
// down to the cut, not to whatever the decoder made of the missing bytes.
TEST(JpegTruncated, CutsFailInHeadersAndNeverCrash)
{
    EncodeOptions restarts;
    restarts.restartMcus = 2;
    const Bytes images[] = {
        mkrec::EncodeJpeg(Scene(6, 48, 32).data(), 48, 32, 75),
        Encode(Scene(9, 48, 32), 48, 32, restarts),
        Rearrange(mkrec::EncodeJpeg(SceneStrip(2, 3).data(), 16, 48, 90), Layout::ExtraSegments),
    };
    CJpegDecoder dec;
    for (const Bytes& full : images) {
        const std::vector<Segment> segs = HeaderSegments(full);
        ASSERT_FALSE(segs.empty());
        ASSERT_EQ(segs.back().marker, 0xDA);
        const size_t sos = segs.back().at;
        const size_t componentsEnd = sos + 5 + 2 * full[sos + 4];
        Yuv complete;
        ASSERT_TRUE(DecodeOurs(dec, full, complete));
        int decoded = 0;
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(full.size()));
            const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));  // exactly sized
            Yuv out;
            const bool ok = DecodeOurs(dec, part, out);
            if (!ok && cut >= 2) {
                EXPECT_EQ(std::string(dec.GetLastError()).rfind("truncated ", 0), 0u) << dec.GetLastError();
            }
            if (cut < componentsEnd) {
                EXPECT_FALSE(ok);
            } else if (ok) {
                ++decoded;
                EXPECT_EQ(out.width, complete.width);
                EXPECT_EQ(out.height, complete.height);
            }
        }
        std::printf("%zu bytes, headers to %zu: %d of the later cuts decoded\n", full.size(), componentsEnd, decoded);
        Yuv again;
        ASSERT_TRUE(DecodeOurs(dec, full, again));
        EXPECT_EQ(FirstDifference(again, complete), "");
    }
}

}  // namespace
