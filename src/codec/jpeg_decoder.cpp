// CJpegDecoder, in the order of the work: the marker and header readers, the derivation of the
// Huffman look-ups (canonical codes, then the combined AC look-up), the bit reader, the scan with its
// restarts, and DecodeImage, which holds the jump buffer every failure returns through.
#include "codec/jpeg_decoder.h"

#include "codec/idct.h"
#include "platform/byte_order.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// When the data does not begin with FF D8, the start of image (FF D8 FF) is looked for among this many
// leading bytes; further in, an FF D8 FF inside other data would be taken for an image.
constexpr int kSoiSearchBytes = 511;
// How many bytes ProcessRestart reads looking for the next restart marker before it gives up, so
// that damaged data cannot make it read the rest of a long image byte by byte at every interval.
constexpr int kRestartSearchBytes = 1536;
// The largest image the decoder sets up, far above the recorder's 704 x 576: every size and offset
// of the output (6 x 64 bytes per MCU) stays within int.
constexpr int kMaxWidth = 8192;
constexpr int kMaxHeight = 16384;

// Zig-zag index -> natural (row-major) index.
constexpr uint8_t kNatural[64 + 32] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, //
    // Positions past 63 (runs of up to two coefficients decoded at once) land on a scratch slot; the
    // decoder fails such runs after the block.
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, //
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// Codes of up to kLookBits bits are decoded with one table look-up.
constexpr int kLookBits = 10;

// A fast AC entry: bits 0..4 the bits used by everything it holds, 5..8 the first run, 9..12 the
// second run, 13 a second coefficient follows, 14 the end of the block follows, 16..31 the first value,
// 32..47 the second value, 48..52 the bits used by the first coefficient alone.
namespace FastAc {
constexpr uint64_t kSecond = 1u << 13;
constexpr uint64_t kEnd = 1u << 14;
inline int Used(uint64_t e) { return static_cast<int>(e & 31); }
inline int UsedFirst(uint64_t e) { return static_cast<int>((e >> 48) & 31); }
inline int Run1(uint64_t e) { return static_cast<int>((e >> 5) & 15); }
inline int Run2(uint64_t e) { return static_cast<int>((e >> 9) & 15); }
inline int16_t Value1(uint64_t e) { return static_cast<int16_t>(e >> 16); }
inline int16_t Value2(uint64_t e) { return static_cast<int16_t>(e >> 32); }
}  // namespace FastAc

// Zeroes a block of 64 coefficients in 16-byte pieces, which compilers turn into single vector stores
// where the processor has them: GCC makes one 128-byte memset a `rep stosq`, which costs more than
// decoding a small block.
inline void ClearBlock(int16_t* coef)
{
    for (int i = 0; i < 64; i += 8)
        std::memset(coef + i, 0, 8 * sizeof(int16_t));
}

// Sign extension of an n-bit value (1..15) as T.81 defines it: values below 2^(n-1) are negative.
inline int Extend(int v, int n)
{
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

// A Huffman table as defined by its segment, with the look-ups derived from it.
struct HuffTable {
    bool defined = false;
    bool derived = false;
    uint8_t counts[17] = {};   // counts[l] = number of codes of length l (1..16)
    uint8_t symbols[256] = {};
    int nSymbols = 0;
    // Codes of up to kLookBits bits: look[next bits] = (length << 8) | symbol; 0 for longer codes.
    uint16_t look[1 << kLookBits] = {};
    // Longer codes, canonical order: a code c of length l is valid when c <= maxcode[l]; its symbol is
    // symbols[c + valoffset[l]].
    int32_t maxcode[18] = {};
    int32_t valoffset[17] = {};
    // AC tables: a coefficient whose code and value bits together fit in kLookBits bits, decoded in
    // one step, together with the symbol after it when that fits as well (a second coefficient, or
    // the end of the block). 0 when the first coefficient does not fit. Layout: see FastAc.
    uint64_t fastAc[1 << kLookBits] = {};
};

// The canonical codes of a table as T.81 assigns them (shortest first, counting up), and from them
// the one-step look-up and the limits for longer codes. False when the counts ask for more codes of a
// length than that length has.
bool DeriveHuffmanLookups(HuffTable& t)
{
    std::memset(t.look, 0, sizeof t.look);
    int code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        t.valoffset[l] = k - code;
        for (int i = 0; i < t.counts[l]; ++i, ++k, ++code) {
            if (code >= (1 << l))
                return false;
            if (l <= kLookBits) {
                const int shift = kLookBits - l;
                std::fill_n(t.look + (code << shift), 1 << shift, static_cast<uint16_t>((l << 8) | t.symbols[k]));
            }
        }
        t.maxcode[l] = t.counts[l] ? code - 1 : -1;
        code <<= 1;
    }
    t.maxcode[17] = 0x7FFFFFFF;
    return true;
}

// The combined AC look-up from the one-step look-up: for every kLookBits-bit window, the coefficient
// it begins with when code and value bits fit, and the symbol after it when that fits in the bits left.
void BuildFastAc(HuffTable& t)
{
    std::memset(t.fastAc, 0, sizeof t.fastAc);
    for (int i = 0; i < (1 << kLookBits); ++i) {
        const int e1 = t.look[i];
        const int len1 = e1 >> 8;
        const int rs1 = e1 & 0xFF;
        const int size1 = rs1 & 15;
        if (!len1 || !size1 || len1 + size1 > kLookBits)
            continue;
        const int used1 = len1 + size1;
        const int v1 = Extend((i >> (kLookBits - used1)) & ((1 << size1) - 1), size1);
        uint64_t entry = (static_cast<uint64_t>(static_cast<uint16_t>(v1)) << 16) |
                         (static_cast<uint64_t>(rs1 >> 4) << 5) | (static_cast<uint64_t>(used1) << 48);
        int used = used1;
        // The next symbol, when its code lies wholly in the bits left: a prefix code cannot match a
        // shorter code on bits that begin a longer one, so a hit within those bits is the symbol.
        const int left = kLookBits - used1;
        if (left > 0) {
            const int e2 = t.look[(i << used1) & ((1 << kLookBits) - 1)];
            const int len2 = e2 >> 8;
            const int rs2 = e2 & 0xFF;
            const int size2 = rs2 & 15;
            if (len2 && len2 <= left) {
                if (rs2 == 0x00) {
                    entry |= FastAc::kEnd;
                    used += len2;
                } else if (size2 && len2 + size2 <= left) {
                    const int v2 = Extend((i >> (kLookBits - used1 - len2 - size2)) & ((1 << size2) - 1), size2);
                    entry |= FastAc::kSecond | (static_cast<uint64_t>(rs2 >> 4) << 9) |
                             (static_cast<uint64_t>(static_cast<uint16_t>(v2)) << 32);
                    used += len2 + size2;
                }
            }
        }
        t.fastAc[i] = entry | static_cast<uint64_t>(used);
    }
}

}  // namespace

struct CJpegDecoder::State {
    // The jump buffer of DecodeImage: every failure below it longjmps here. Nothing between DecodeImage
    // and a failure may hold an object with a destructor (a longjmp runs none) or own memory; all
    // state lives in this struct and the decoder's members.
    std::jmp_buf jmp;

    // The transform kernels, chosen at construction.
    idct::Kernels kernels{};

    // Input.
    const BYTE* p = nullptr;
    const BYTE* end = nullptr;
    int filler = 0;  // which filler byte comes next once the data is used up (FF, D9, FF, ...)
    bool inHeaders = false;

    // Bytes from the cursor; past the end of the data an endless end-of-image marker (FF D9 FF D9 ...).
    int Byte()
    {
        if (p < end)
            return *p++;
        const int b = (filler & 1) ? 0xD9 : 0xFF;
        filler += 1;
        return b;
    }
    int Word()
    {
        const int hi = Byte();
        return (hi << 8) | Byte();
    }

    // Frame.
    int nComponents = 0;
    struct Component {
        int id, h, v, tq;
    } comp[4] = {};
    bool sawFrame = false;

    // Tables.
    bool quantDefined[4] = {};
    bool quantCached[4] = {};
    unsigned quantRaw[4][64] = {};  // the values as read, for recognising a repeated table
    alignas(16) int16_t quant[4][64] = {};
    HuffTable huff[8];  // DC 0..3, AC 4..7

    // Scan.
    int nScan = 0;
    int scanComp[4] = {};
    int scanDc[4] = {};
    int scanAc[4] = {};

    // Restart.
    int restartInterval = 0;
    int mcusToRestart = 0;
    int expectedRestart = 0;

    int dcPred[4] = {};

    alignas(32) int16_t coef[6][64];  // the blocks of one MCU
};

CJpegDecoder::CJpegDecoder() : m_state(new State)
{
    m_state->kernels = idct::KernelsFor(codec::ActiveSimdLevel());
    m_eSimdLevel = m_state->kernels.level;
}

CJpegDecoder::~CJpegDecoder()
{
    std::free(m_pOutput);
}

void CJpegDecoder::Fail(const char* pszReason)
{
    // Past the end the byte reader supplies end-of-image markers: whatever the headers then make of
    // them, the data was cut short.
    if (m_state->inHeaders && m_state->filler > 0)
        pszReason = "truncated headers";
    m_pszLastError = pszReason;
    std::longjmp(m_state->jmp, 1);
}

void CJpegDecoder::FailMarker(int nMarker)
{
    const char* why = "not expected here";
    if (nMarker == 0xC2)
        why = "progressive images are not supported";
    else if (nMarker == 0xC3)
        why = "lossless images are not supported";
    else if ((nMarker >= 0xC5 && nMarker <= 0xC7) || (nMarker >= 0xCD && nMarker <= 0xCF))
        why = "hierarchical images are not supported";
    else if (nMarker >= 0xC9 && nMarker <= 0xCC)
        why = "arithmetic coding is not supported";
    else if (nMarker == 0xD8)
        why = "start of image inside the image";
    else if (nMarker == 0xD9)
        why = "end of image before the scan";
    else if (nMarker >= 0xD0 && nMarker <= 0xD7)
        why = "restart marker outside the scan";
    std::snprintf(m_szErrorText, sizeof m_szErrorText, "bad marker 0xFF%02X: %s", nMarker, why);
    Fail(m_szErrorText);
}

BOOL CJpegDecoder::BeginImage()
{
    State& s = *m_state;
    m_nWidth = m_nHeight = 0;
    s.p = s.end = nullptr;
    s.filler = 0;
    s.nComponents = 0;
    s.sawFrame = false;
    std::memset(s.quantDefined, 0, sizeof s.quantDefined);
    for (HuffTable& t : s.huff)
        t.defined = false;  // the derived look-ups stay, keyed by the table's content
    s.nScan = 0;
    s.restartInterval = s.mcusToRestart = s.expectedRestart = 0;
    std::memset(s.dcPred, 0, sizeof s.dcPred);
    m_bHaveImage = false;
    m_nMcusPerRow = m_nMcuRows = 0;
    return TRUE;
}

BOOL CJpegDecoder::EndImage()
{
    m_bHaveImage = false;
    return TRUE;
}

const BYTE* CJpegDecoder::GetPlane(int nPlane) const
{
    if (!m_bHaveImage || nPlane < 0 || nPlane > 2)
        return nullptr;
    const size_t mcus = static_cast<size_t>(m_nMcusPerRow) * m_nMcuRows;
    static const size_t kOffset[3] = {0, 256, 320};
    static const size_t kReducedOffset[3] = {0, 4, 5};
    return m_pOutput + (m_bReduced ? kReducedOffset : kOffset)[nPlane] * mcus;
}

// --- Header reading -------------------------------------------------------------------------------

int CJpegDecoder::ReadSegmentBodyLength()
{
    // The 16-bit length counts its own two bytes; anything shorter is an error.
    const int length = m_state->Word();
    if (length < 2)
        Fail("segment length below 2");
    return length - 2;
}

void CJpegDecoder::SkipSegment()
{
    State& s = *m_state;
    for (int left = ReadSegmentBodyLength(); left > 0; --left)
        s.Byte();
}

void CJpegDecoder::ReadBytes(uint8_t* out, int n)
{
    // In place when the bytes all lie in the data; otherwise through the reader and its filler.
    State& s = *m_state;
    if (s.end - s.p >= n) {
        std::memcpy(out, s.p, static_cast<size_t>(n));
        s.p += n;
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(s.Byte());
}

void CJpegDecoder::ReadFrameHeader()
{
    State& s = *m_state;
    const int length = s.Word();
    const int precision = s.Byte();
    const int height = s.Word();
    const int width = s.Word();
    const int n = s.Byte();
    if (precision != 8)
        Fail("sample precision is not 8 bits");
    if (height < 1 || height > kMaxHeight || width < 1 || width > kMaxWidth)
        Fail("image size out of range");
    if (n > 4 || length != 8 + 3 * n)
        Fail("bad frame header length");
    for (int i = 0; i < n; ++i) {
        State::Component& c = s.comp[i];
        c.id = s.Byte();
        const int f = s.Byte();
        c.h = f >> 4;
        c.v = f & 15;
        c.tq = s.Byte();
    }
    s.nComponents = n;
    m_nWidth = width;
    m_nHeight = height;
    s.sawFrame = true;
}

void CJpegDecoder::ReadHuffmanTables()
{
    State& s = *m_state;
    int left = ReadSegmentBodyLength();
    while (left > 0) {
        if (left < 17)
            Fail("table segment too short");
        // The class/number byte, the 16 counts and the symbols.
        uint8_t raw[17 + 256];
        ReadBytes(raw, 17);
        int total = 0;
        for (int l = 1; l <= 16; ++l)
            total += raw[l];
        if (total > 255)
            Fail("bad Huffman table: more than 255 symbols");
        if (left < 17 + total)
            Fail("table segment too short");
        ReadBytes(raw + 17, total);
        left -= 17 + total;

        const int slot = (raw[0] & 15) + 4 * (raw[0] >> 4);
        if (slot > 7)
            Fail("bad Huffman table class or number");
        HuffTable& t = s.huff[slot];
        // Recorders send the same tables with every image: the derived look-ups are kept while the
        // table's content stays the same.
        if (!(t.derived && t.nSymbols == total && std::memcmp(t.counts + 1, raw + 1, 16) == 0 &&
              std::memcmp(t.symbols, raw + 17, total) == 0)) {
            t.counts[0] = 0;
            std::memcpy(t.counts + 1, raw + 1, 16);
            std::memcpy(t.symbols, raw + 17, total);
            t.nSymbols = total;
            t.derived = false;
        }
        t.defined = true;
    }
}

void CJpegDecoder::ReadQuantTables()
{
    State& s = *m_state;
    int left = ReadSegmentBodyLength();
    while (left > 0) {
        const int pqtq = s.Byte();
        const int number = pqtq & 15;
        const bool wide = (pqtq >> 4) != 0;
        if (number > 3)
            Fail("bad quantisation table number");
        const int size = wide ? 129 : 65;
        if (left < size)
            Fail("table segment too short");
        unsigned q[64];
        for (int i = 0; i < 64; ++i)
            q[i] = wide ? static_cast<unsigned>(s.Word()) : static_cast<unsigned>(s.Byte());
        // The scaled table is kept while the values repeat from image to image.
        if (!(s.quantCached[number] && std::memcmp(s.quantRaw[number], q, sizeof q) == 0)) {
            for (int i = 0; i < 64; ++i) {
                const int k = kNatural[i];
                s.quant[number][k] = idct::ScaleQuant(q[i], k);
            }
            std::memcpy(s.quantRaw[number], q, sizeof q);
            s.quantCached[number] = true;
        }
        s.quantDefined[number] = true;
        left -= size;
    }
}

void CJpegDecoder::ReadRestartInterval()
{
    State& s = *m_state;
    if (s.Word() != 4)
        Fail("bad restart interval segment");
    s.restartInterval = s.Word();
}

void CJpegDecoder::ReadScanHeader()
{
    State& s = *m_state;
    const int length = s.Word();
    const int n = s.Byte();
    if (n < 1 || n > 4 || length != 6 + 2 * n)
        Fail("bad scan header");
    for (int i = 0; i < n; ++i) {
        const int selector = s.Byte();
        const int tables = s.Byte();
        int index = -1;
        for (int c = 0; c < s.nComponents; ++c)
            if (s.comp[c].id == selector)
                index = c;
        if (index < 0)
            Fail("scan names an unknown component");
        s.scanComp[i] = index;
        s.scanDc[i] = tables >> 4;
        s.scanAc[i] = (tables & 15) + 4;
    }
    if (s.filler > 0)
        Fail("truncated headers");
    s.Byte();  // spectral start, spectral end, approximation: a sequential scan covers 0..63
    s.Byte();
    s.Byte();
    s.nScan = n;
}

void CJpegDecoder::ReadHeaders()
{
    State& s = *m_state;
    for (;;) {
        // The next marker: skip to an FF, skip further FFs, take the byte after them (FF 00 is data).
        int marker;
        do {
            while (s.Byte() != 0xFF) {
            }
            do
                marker = s.Byte();
            while (marker == 0xFF);
        } while (marker == 0x00);

        switch (marker) {
        case 0xC0:
        case 0xC1:
            if (s.sawFrame)
                Fail("second frame header");  // after the frame header the next header must be the scan
            ReadFrameHeader();
            break;
        case 0xC4:
            ReadHuffmanTables();
            break;
        case 0xDB:
            ReadQuantTables();
            break;
        case 0xDD:
            ReadRestartInterval();
            break;
        case 0xDA:
            if (!s.sawFrame)
                Fail("scan before the frame header");
            ReadScanHeader();
            return;
        case 0xC2:  // progressive
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC8:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xD9:  // end of image before any scan
        case 0xD8:
        case 0x01:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
            FailMarker(marker);
        default:  // APPn, COM and other segments with a length
            SkipSegment();
            break;
        }
        if (s.filler > 0)
            Fail("truncated headers");
    }
}

void CJpegDecoder::SetUp()
{
    State& s = *m_state;
    // The one layout this decoder places: three components, the first sampled 2 x 2 and the other two
    // 1 x 1, scanned in that order in one interleaved scan, width a multiple of 16.
    if (s.nComponents != 3)
        Fail("not a three-component image");
    if (s.comp[0].h != 2 || s.comp[0].v != 2 || s.comp[1].h != 1 || s.comp[1].v != 1 || s.comp[2].h != 1 ||
        s.comp[2].v != 1)
        Fail("unsupported sampling");
    if (s.nScan != 3 || s.scanComp[0] != 0 || s.scanComp[1] == s.scanComp[2] || s.scanComp[1] == 0 ||
        s.scanComp[2] == 0)
        Fail("scan is not the three components interleaved, luma first");
    if (m_nWidth % 16 != 0)
        Fail("width is not a multiple of 16");
    for (int i = 0; i < 3; ++i) {
        const int tq = s.comp[s.scanComp[i]].tq;
        if (tq > 3 || !s.quantDefined[tq])
            Fail("quantisation table not defined");
        if (s.scanDc[i] > 3 || s.scanAc[i] > 7 || !s.huff[s.scanDc[i]].defined || !s.huff[s.scanAc[i]].defined)
            Fail("Huffman table not defined");
    }

    for (int slot = 0; slot < 8; ++slot) {
        HuffTable& t = s.huff[slot];
        if (!t.defined || t.derived)
            continue;
        if (!DeriveHuffmanLookups(t))
            Fail("bad Huffman table: more codes than the lengths allow");
        if (slot >= 4)
            BuildFastAc(t);  // DC tables need no coefficient look-up
        t.derived = true;
    }

    m_nMcusPerRow = m_nWidth / 16;
    m_nMcuRows = (m_nHeight + 15) / 16;
    std::memset(s.dcPred, 0, sizeof s.dcPred);
    s.mcusToRestart = s.restartInterval;
    s.expectedRestart = 0;

    const size_t bytes = 6 * 64 * static_cast<size_t>(m_nMcusPerRow) * m_nMcuRows + 8;
    if (bytes > m_nOutputCapacity) {
        std::free(m_pOutput);
        m_pOutput = static_cast<BYTE*>(std::malloc(bytes));
        m_nOutputCapacity = m_pOutput ? bytes : 0;
        if (!m_pOutput)
            Fail("out of memory");
    }
}

// --- Entropy decoding -------------------------------------------------------------------------------

// The bit reader: takes data bytes (FF 00 stands for FF) until a marker, then supplies one-bits for as
// long as the marker stays unread; past the end of the data the same. Plain 64-bit code on every
// processor: the eight-byte step is the fast path, the byte loop its plain twin that every marker,
// stuffed byte and end of data goes through.
struct CJpegDecoder::BitReader {
    const BYTE* p;
    const BYTE* end;
    uint64_t bits;  // left-aligned
    int nbits;
    int padBits;  // one-bits supplied at a marker or the end; they always sit behind the data bits

    // Makes at least 57 bits available (the buffer holds up to 64).
    inline void Fill()
    {
        // Fast path: whole bytes at once while none of them is FF.
        if (end - p >= 12) {
            const uint64_t v = platform::LoadBe64(p);
            const int take = (64 - nbits) >> 3;  // whole bytes that fit
            // Flags the high bit of every FF byte of v.
            const uint64_t ff = (~v - 0x0101010101010101ull) & v & 0x8080808080808080ull;
            const uint64_t mask = take >= 8 ? ~0ull : ~(~0ull >> (8 * take));
            if (!(ff & mask)) {
                bits |= (v & mask) >> nbits;
                nbits += 8 * take;
                p += take;
                return;
            }
        }
        while (nbits <= 56) {
            int b = 0xFF;
            if (p < end && *p != 0xFF) {
                b = *p++;
            } else if (p + 1 < end && p[1] == 0x00) {
                p += 2;  // a stuffed FF
            } else {
                padBits += 8;  // at a marker (or the end): one-bits, and the marker stays unread
            }
            bits |= static_cast<uint64_t>(b) << (56 - nbits);
            nbits += 8;
        }
    }

    // True when the decoder has used, or the next `ahead` bits would reach, the one-bits supplied at a
    // marker or the end: what fails there failed because the data stopped.
    bool RanDry(int ahead) const { return padBits > 0 && nbits - padBits < ahead; }

    // Starts again at the cursor with an empty buffer (after a restart marker).
    void Restart(const BYTE* at)
    {
        p = at;
        bits = 0;
        nbits = 0;
        padBits = 0;
    }
};

void CJpegDecoder::FailAt(const BitReader& br, const char* pszReason, int nAhead)
{
    State& s = *m_state;
    s.p = br.p;
    if (br.RanDry(nAhead))
        pszReason = br.p + 1 < s.end ? "entropy data cut short by a marker" : "truncated entropy data";
    Fail(pszReason);
}

void CJpegDecoder::ProcessRestart()
{
    State& s = *m_state;
    int budget = kRestartSearchBytes;
    int b;
    do {
        if (budget-- <= 0)
            Fail("restart marker missing");
        b = s.Byte();
    } while (b != 0xFF);
    do {
        if (budget-- <= 0)
            Fail("restart marker missing");
        b = s.Byte();
    } while (b == 0xFF);
    if (b != 0xD0 + s.expectedRestart) {
        if (s.filler > 0)
            Fail("truncated entropy data");
        Fail(b >= 0xD0 && b <= 0xD7 ? "restart marker out of sequence" : "restart marker missing");
    }
    std::memset(s.dcPred, 0, sizeof s.dcPred);
    s.mcusToRestart = s.restartInterval;
    s.expectedRestart = (s.expectedRestart + 1) & 7;
}

template <bool kReduced>
void CJpegDecoder::DecodeScan()
{
    State& s = *m_state;
    const idct::InverseFn inverse = s.kernels.inverse;
    const idct::InversePairFn inversePair = s.kernels.pair;
    const int width = m_nWidth;
    const int chromaWidth = width / 2;
    const size_t mcus = static_cast<size_t>(m_nMcusPerRow) * m_nMcuRows;
    BYTE* const luma = m_pOutput;
    BYTE* const chroma[2] = {m_pOutput + (kReduced ? 4 : 256) * mcus, m_pOutput + (kReduced ? 5 : 320) * mcus};

    // Per block of the MCU: scan component, tables, quantisation.
    const HuffTable* dcTable[6];
    const HuffTable* acTable[6];
    const int16_t* quant[6];
    int64_t dcQuant[6];  // the DC coefficient's quantiser as the table gives it (the reduced decode's)
    int predIndex[6];
    for (int b = 0; b < 6; ++b) {
        const int i = b < 4 ? 0 : b - 3;
        dcTable[b] = &s.huff[s.scanDc[i]];
        acTable[b] = &s.huff[s.scanAc[i]];
        quant[b] = s.quant[s.comp[s.scanComp[i]].tq];
        dcQuant[b] = s.quantRaw[s.comp[s.scanComp[i]].tq][0];
        predIndex[b] = i;
    }

    for (int b = 0; b < 6; ++b)
        ClearBlock(s.coef[b]);  // a failed image may have left coefficients behind
    BitReader br{s.p, s.end, 0, 0, 0};

    // Decodes one Huffman symbol.
    auto decode = [&](const HuffTable& t) -> int {
        const unsigned peek = static_cast<unsigned>(br.bits >> (64 - kLookBits));
        const unsigned e = t.look[peek];
        if (e) {
            const int len = static_cast<int>(e >> 8);
            br.bits <<= len;
            br.nbits -= len;
            return static_cast<int>(e & 0xFF);
        }
        for (int l = kLookBits + 1; l <= 16; ++l) {
            const int32_t code = static_cast<int32_t>(br.bits >> (64 - l));
            if (code <= t.maxcode[l]) {
                br.bits <<= l;
                br.nbits -= l;
                return t.symbols[(code + t.valoffset[l]) & 0xFF];
            }
        }
        FailAt(br, "bad Huffman code", 16);  // no code of up to 16 bits matches
    };
    // Reads n (1..15) bits and extends them to a signed value.
    auto receive = [&](int n) -> int {
        const int v = static_cast<int>(br.bits >> (64 - n));
        br.bits <<= n;
        br.nbits -= n;
        return Extend(v, n);
    };

    for (int row = 0; row < m_nMcuRows; ++row) {
        for (int col = 0; col < m_nMcusPerRow; ++col) {
            if (s.restartInterval) {
                if (s.mcusToRestart == 0) {
                    s.p = br.p;
                    ProcessRestart();
                    br.Restart(s.p);
                }
                s.mcusToRestart -= 1;
            }
            bool dcOnly[6];
            int dc[6];
            for (int b = 0; b < 6; ++b) {
                int16_t* const coef = s.coef[b];
                if (br.nbits < 32)
                    br.Fill();
                // DC.
                const int size = decode(*dcTable[b]);
                int diff = 0;
                if (size) {
                    if (size > 15)
                        FailAt(br, "bad DC difference size");
                    if (br.nbits < 16)
                        br.Fill();
                    diff = receive(size);
                }
                // Only the low 16 bits of the prediction ever reach a coefficient.
                int& pred = s.dcPred[predIndex[b]];
                pred = static_cast<int16_t>(static_cast<uint16_t>(pred + diff));
                dc[b] = pred;
                // The block buffers are all zero but for the DC coefficient here: a buffer is cleared
                // after its transform, and only blocks with AC coefficients need it. The reduced decode
                // keeps no coefficient in them.
                if constexpr (!kReduced)
                    coef[0] = static_cast<int16_t>(pred);

                // AC.
                bool acZero = true;
                const HuffTable& ac = *acTable[b];
                int k = 1;
                for (; k < 64; ++k) {
                    if (br.nbits < 32)
                        br.Fill();
                    const uint64_t fast = ac.fastAc[br.bits >> (64 - kLookBits)];
                    if (fast) {
                        // One or two coefficients in one look-up. A run past position 63 lands on the
                        // scratch entries of kNatural and is caught after the loop.
                        k += FastAc::Run1(fast);
                        if constexpr (!kReduced)
                            coef[kNatural[k]] = FastAc::Value1(fast);
                        acZero = false;
                        if (k >= 63) {
                            // The block ends here: what follows belongs to the next block.
                            const int used = FastAc::UsedFirst(fast);
                            br.bits <<= used;
                            br.nbits -= used;
                            continue;
                        }
                        const int used = FastAc::Used(fast);
                        br.bits <<= used;
                        br.nbits -= used;
                        if (fast & FastAc::kSecond) {
                            k += 1 + FastAc::Run2(fast);
                            if constexpr (!kReduced)
                                coef[kNatural[k]] = FastAc::Value2(fast);
                        } else if (fast & FastAc::kEnd) {
                            break;
                        }
                        continue;
                    }
                    const int rs = decode(ac);
                    const int r = rs >> 4;
                    const int sz = rs & 15;
                    if (sz) {
                        if (k + r >= 64)
                            FailAt(br, "coefficient run past the block");
                        k += r;
                        const int value = receive(sz);
                        if constexpr (!kReduced)
                            coef[kNatural[k]] = static_cast<int16_t>(value);
                        acZero = false;
                    } else if (r == 15) {
                        if (k >= 49)
                            FailAt(br, "coefficient run past the block");
                        k += 15;
                    } else {
                        break;  // end of block
                    }
                }

                if (k > 64)
                    FailAt(br, "coefficient run past the block");  // a fast run beyond position 63
                dcOnly[b] = acZero;
            }

            if constexpr (kReduced) {
                // A sample per block, the block's mean: what an 8 x 8 transform gives when only the DC
                // coefficient is kept, (DC x quantiser) / 8 + 128 rounded, limited to 0..255.
                const auto sample = [&](int b) {
                    const int64_t v = (int64_t{dc[b]} * dcQuant[b] + 4) >> 3;
                    return static_cast<BYTE>(std::clamp<int64_t>(v + 128, 0, 255));
                };
                const size_t lumaStride = 2 * static_cast<size_t>(m_nMcusPerRow);
                for (int b = 0; b < 4; ++b)
                    luma[(2 * static_cast<size_t>(row) + (b >> 1)) * lumaStride + 2 * static_cast<size_t>(col) + (b & 1)] =
                        sample(b);
                for (int b = 4; b < 6; ++b)
                    chroma[b - 4][static_cast<size_t>(row) * m_nMcusPerRow + col] = sample(b);
                continue;
            }

            // Transform and place: luma top-left, top-right, bottom-left, bottom-right, then chroma.
            BYTE* out[6];
            int stride[6];
            for (int b = 0; b < 4; ++b) {
                out[b] = luma + static_cast<size_t>(8 * ((b >> 1) + 2 * row)) * width + 8 * (2 * col + (b & 1));
                stride[b] = width;
            }
            for (int b = 4; b < 6; ++b) {
                out[b] = chroma[b - 4] + static_cast<size_t>(8 * row) * chromaWidth + 8 * col;
                stride[b] = chromaWidth;
            }
            for (int b = 0; b < 6; b += 2) {
                if (inversePair && !dcOnly[b] && !dcOnly[b + 1]) {
                    inversePair(s.coef[b], quant[b], out[b], stride[b], s.coef[b + 1], quant[b + 1], out[b + 1],
                                stride[b + 1]);
                    ClearBlock(s.coef[b]);
                    ClearBlock(s.coef[b + 1]);
                    continue;
                }
                for (int i = b; i < b + 2; ++i) {
                    if (dcOnly[i]) {
                        idct::FillDc(s.coef[i][0], quant[i][0], out[i], stride[i]);
                    } else {
                        inverse(s.coef[i], quant[i], out[i], stride[i]);
                        ClearBlock(s.coef[i]);
                    }
                }
            }
        }
    }
    s.p = br.p;
}

BYTE* CJpegDecoder::DecodeImage(const BYTE* pData, int nLength, int* pnSize)
{
    return Decode(pData, nLength, pnSize, false);
}

BYTE* CJpegDecoder::DecodeImageReduced(const BYTE* pData, int nLength, int* pnSize)
{
    return Decode(pData, nLength, pnSize, true);
}

BYTE* CJpegDecoder::Decode(const BYTE* pData, int nLength, int* pnSize, bool bReduced)
{
    State& s = *m_state;
    m_bHaveImage = false;
    m_bReduced = bReduced;
    if (!pData || nLength < 0) {
        m_pszLastError = "no data";
        return nullptr;
    }
    if (setjmp(s.jmp) != 0) {
        m_bHaveImage = false;
        return nullptr;
    }
    s.p = pData;
    s.end = pData + nLength;
    s.filler = 0;

    // Start of image: FF D8 at the start, or FF D8 FF within the search window.
    if (!(nLength >= 2 && pData[0] == 0xFF && pData[1] == 0xD8)) {
        const BYTE* found = nullptr;
        for (int i = 0; i < kSoiSearchBytes && i + 2 < nLength; ++i) {
            if (pData[i] == 0xFF && pData[i + 1] == 0xD8 && pData[i + 2] == 0xFF) {
                found = pData + i;
                break;
            }
        }
        if (!found) {
            m_pszLastError = "no start of image";
            return nullptr;
        }
        s.p = found;
    }
    s.p += 2;

    s.inHeaders = true;
    ReadHeaders();
    s.inHeaders = false;
    SetUp();
    if (bReduced)
        DecodeScan<true>();
    else
        DecodeScan<false>();

    m_bHaveImage = true;
    m_pszLastError = "";
    if (pnSize)
        *pnSize = bReduced ? 6 * m_nMcusPerRow * m_nMcuRows : m_nWidth * m_nHeight + (m_nWidth * m_nHeight) / 2;
    return m_pOutput;
}
