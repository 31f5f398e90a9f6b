#include "codec/jpeg_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

namespace {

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

// Plain vector stores: a library memset of 128 bytes costs more than decoding a small block.
inline void ClearBlock(int16_t* coef)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(coef + i), zero);
}

inline uint64_t LoadBigEndian64(const BYTE* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

}  // namespace

// A Huffman table as defined by its segment, with the lookups derived from it.
struct CJpegDecoder::HuffTable {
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
    // the end of the block). 0 when the first coefficient does not fit. Layout: see FastAc below.
    uint64_t fastAc[1 << kLookBits] = {};
};

struct CJpegDecoder::State {
    // Input.
    const BYTE* p = nullptr;
    const BYTE* end = nullptr;
    int filler = 0;  // which filler byte comes next once the data is used up (FF, D9, FF, ...)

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

    // Entropy decoding: bits are kept left-aligned in `bits`.
    uint64_t bits = 0;
    int nbits = 0;
    int dcPred[4] = {};

    alignas(32) int16_t coef[6][64];  // the blocks of one MCU
};

CJpegDecoder::CJpegDecoder() : m_state(new State) {}

CJpegDecoder::~CJpegDecoder()
{
    std::free(m_pOutput);
}

void CJpegDecoder::Fail()
{
    std::longjmp(m_jmp, 1);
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
        t.defined = false;  // the derived lookups stay, keyed by the table's content
    s.nScan = 0;
    s.restartInterval = s.mcusToRestart = s.expectedRestart = 0;
    s.bits = 0;
    s.nbits = 0;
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
    return m_pOutput + kOffset[nPlane] * mcus;
}

// --- Header reading -------------------------------------------------------------------------------

namespace {

// Bytes from the cursor; past the end of the data an endless end-of-image marker (FF D9 FF D9 ...).
inline int NextByte(const BYTE*& p, const BYTE* end, int& filler)
{
    if (p < end)
        return *p++;
    const int b = (filler & 1) ? 0xD9 : 0xFF;
    filler += 1;
    return b;
}

}  // namespace

#define BYTE_IN() NextByte(s.p, s.end, s.filler)

static inline int Read16(const BYTE*& p, const BYTE* end, int& filler)
{
    const int hi = NextByte(p, end, filler);
    return (hi << 8) | NextByte(p, end, filler);
}

#define WORD_IN() Read16(s.p, s.end, s.filler)

int CJpegDecoder::ReadSegmentBodyLength()
{
    // The 16-bit length counts its own two bytes; anything shorter is an error.
    State& s = *m_state;
    const int length = WORD_IN();
    if (length < 2)
        Fail();
    return length - 2;
}

void CJpegDecoder::SkipSegment()
{
    State& s = *m_state;
    for (int left = ReadSegmentBodyLength(); left > 0; --left)
        BYTE_IN();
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
        out[i] = static_cast<uint8_t>(BYTE_IN());
}

void CJpegDecoder::ReadFrameHeader()
{
    State& s = *m_state;
    const int length = WORD_IN();
    const int precision = BYTE_IN();
    const int height = WORD_IN();
    const int width = WORD_IN();
    const int n = BYTE_IN();
    if (precision != 8 || height < 1 || height > 16384 || width < 1 || width > 8192 || n > 4 || length != 8 + 3 * n)
        Fail();
    for (int i = 0; i < n; ++i) {
        State::Component& c = s.comp[i];
        c.id = BYTE_IN();
        const int f = BYTE_IN();
        c.h = f >> 4;
        c.v = f & 15;
        c.tq = BYTE_IN();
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
            Fail();
        // The class/number byte, the 16 counts and the symbols.
        uint8_t raw[17 + 256];
        ReadBytes(raw, 17);
        int total = 0;
        for (int l = 1; l <= 16; ++l)
            total += raw[l];
        if (total > 255 || left < 17 + total)
            Fail();
        ReadBytes(raw + 17, total);
        left -= 17 + total;

        const int slot = (raw[0] & 15) + 4 * (raw[0] >> 4);
        if (slot > 7)
            Fail();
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
        const int pqtq = BYTE_IN();
        const int number = pqtq & 15;
        const bool wide = (pqtq >> 4) != 0;
        if (number > 3)
            Fail();
        const int size = wide ? 129 : 65;
        if (left < size)
            Fail();
        unsigned q[64];
        for (int i = 0; i < 64; ++i)
            q[i] = wide ? static_cast<unsigned>(WORD_IN()) : static_cast<unsigned>(BYTE_IN());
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
    if (WORD_IN() != 4)
        Fail();
    s.restartInterval = WORD_IN();
}

void CJpegDecoder::ReadScanHeader()
{
    State& s = *m_state;
    const int length = WORD_IN();
    const int n = BYTE_IN();
    if (n < 1 || n > 4 || length != 6 + 2 * n)
        Fail();
    for (int i = 0; i < n; ++i) {
        const int selector = BYTE_IN();
        const int tables = BYTE_IN();
        int index = -1;
        for (int c = 0; c < s.nComponents; ++c)
            if (s.comp[c].id == selector)
                index = c;
        if (index < 0)
            Fail();
        s.scanComp[i] = index;
        s.scanDc[i] = tables >> 4;
        s.scanAc[i] = (tables & 15) + 4;
    }
    BYTE_IN();  // spectral start, spectral end, approximation: a sequential scan covers 0..63
    BYTE_IN();
    BYTE_IN();
    s.nScan = n;
}

void CJpegDecoder::ReadHeaders()
{
    State& s = *m_state;
    for (;;) {
        // The next marker: skip to an FF, skip further FFs, take the byte after them (FF 00 is data).
        int marker;
        do {
            while (BYTE_IN() != 0xFF) {
            }
            do
                marker = BYTE_IN();
            while (marker == 0xFF);
        } while (marker == 0x00);

        switch (marker) {
        case 0xC0:
        case 0xC1:
            if (s.sawFrame)
                Fail();  // after the frame header the next header must be the scan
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
                Fail();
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
            Fail();
        default:  // APPn, COM and other segments with a length
            SkipSegment();
            break;
        }
    }
}

void CJpegDecoder::SetUp()
{
    State& s = *m_state;
    // The one layout this decoder places: three components, the first sampled 2 x 2 and the other two
    // 1 x 1, scanned in that order in one interleaved scan, width a multiple of 16.
    if (s.nComponents != 3 || s.nScan != 3)
        Fail();
    if (s.comp[0].h != 2 || s.comp[0].v != 2 || s.comp[1].h != 1 || s.comp[1].v != 1 || s.comp[2].h != 1 ||
        s.comp[2].v != 1)
        Fail();
    if (s.scanComp[0] != 0 || s.scanComp[1] == s.scanComp[2] || s.scanComp[1] == 0 || s.scanComp[2] == 0)
        Fail();
    if (m_nWidth % 16 != 0)
        Fail();
    for (int i = 0; i < 3; ++i) {
        const int tq = s.comp[s.scanComp[i]].tq;
        if (tq > 3 || !s.quantDefined[tq])
            Fail();
        if (s.scanDc[i] > 3 || s.scanAc[i] > 7 || !s.huff[s.scanDc[i]].defined || !s.huff[s.scanAc[i]].defined)
            Fail();
    }

    for (int slot = 0; slot < 8; ++slot) {
        HuffTable& t = s.huff[slot];
        if (!t.defined || t.derived)
            continue;
        // Canonical codes, as T.81 assigns them.
        std::memset(t.look, 0, sizeof t.look);
        int code = 0;
        int k = 0;
        for (int l = 1; l <= 16; ++l) {
            t.valoffset[l] = k - code;
            for (int i = 0; i < t.counts[l]; ++i, ++k, ++code) {
                if (code >= (1 << l))
                    Fail();  // more codes than the length allows
                if (l <= kLookBits) {
                    const int shift = kLookBits - l;
                    std::fill_n(t.look + (code << shift), 1 << shift, static_cast<uint16_t>((l << 8) | t.symbols[k]));
                }
            }
            t.maxcode[l] = t.counts[l] ? code - 1 : -1;
            code <<= 1;
        }
        t.maxcode[17] = 0x7FFFFFFF;
        t.derived = true;
        if (slot < 4)
            continue;  // DC tables need no coefficient look-up
        std::memset(t.fastAc, 0, sizeof t.fastAc);
        auto extend = [](int v, int size) { return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v; };
        for (int i = 0; i < (1 << kLookBits); ++i) {
            const int e1 = t.look[i];
            const int len1 = e1 >> 8;
            const int rs1 = e1 & 0xFF;
            const int size1 = rs1 & 15;
            if (!len1 || !size1 || len1 + size1 > kLookBits)
                continue;
            const int used1 = len1 + size1;
            const int v1 = extend((i >> (kLookBits - used1)) & ((1 << size1) - 1), size1);
            uint64_t entry = (static_cast<uint64_t>(static_cast<uint16_t>(v1)) << 16) |
                             (static_cast<uint64_t>(rs1 >> 4) << 5) | (static_cast<uint64_t>(used1) << 48);
            int used = used1;
            // The next symbol, when its code lies wholly in the bits left: a prefix code cannot match
            // a shorter code on bits that begin a longer one, so a hit within those bits is the symbol.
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
                        const int v2 =
                            extend((i >> (kLookBits - used1 - len2 - size2)) & ((1 << size2) - 1), size2);
                        entry |= FastAc::kSecond | (static_cast<uint64_t>(rs2 >> 4) << 9) |
                                 (static_cast<uint64_t>(static_cast<uint16_t>(v2)) << 32);
                        used += len2 + size2;
                    }
                }
            }
            t.fastAc[i] = entry | static_cast<uint64_t>(used);
        }
        t.derived = true;
    }

    m_nMcusPerRow = m_nWidth / 16;
    m_nMcuRows = (m_nHeight + 15) / 16;
    std::memset(s.dcPred, 0, sizeof s.dcPred);
    s.mcusToRestart = s.restartInterval;
    s.expectedRestart = 0;
    s.bits = 0;
    s.nbits = 0;

    const size_t bytes = 6 * 64 * static_cast<size_t>(m_nMcusPerRow) * m_nMcuRows + 8;
    if (bytes > m_nOutputCapacity) {
        std::free(m_pOutput);
        m_pOutput = static_cast<BYTE*>(std::malloc(bytes));
        m_nOutputCapacity = m_pOutput ? bytes : 0;
        if (!m_pOutput)
            Fail();
    }
}

// --- Entropy decoding -------------------------------------------------------------------------------

namespace {

// The bit reader: takes data bytes (FF 00 stands for FF) until a marker, then supplies one-bits for as
// long as the marker stays unread; past the end of the data the same.
struct BitReader {
    const BYTE* p;
    const BYTE* end;
    uint64_t bits;
    int nbits;

    // Makes at least 57 bits available (the buffer holds up to 64).
    inline void Fill()
    {
        // Fast path: whole bytes at once while none of them is FF.
        if (end - p >= 12) {
            const uint64_t v = LoadBigEndian64(p);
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
            int b = 0xFF;  // at a marker (or the end): one-bits, and the marker stays unread
            if (p < end) {
                if (*p != 0xFF)
                    b = *p++;
                else if (p + 1 < end && p[1] == 0x00)
                    p += 2;
            }
            bits |= static_cast<uint64_t>(b) << (56 - nbits);
            nbits += 8;
        }
    }
};

}  // namespace

void CJpegDecoder::ProcessRestart()
{
    State& s = *m_state;
    int budget = 1536;
    int b;
    do {
        if (budget-- <= 0)
            Fail();
        b = BYTE_IN();
    } while (b != 0xFF);
    do {
        if (budget-- <= 0)
            Fail();
        b = BYTE_IN();
    } while (b == 0xFF);
    if (b != 0xD0 + s.expectedRestart)
        Fail();
    std::memset(s.dcPred, 0, sizeof s.dcPred);
    s.mcusToRestart = s.restartInterval;
    s.expectedRestart = (s.expectedRestart + 1) & 7;
    s.bits = 0;
    s.nbits = 0;
}

void CJpegDecoder::DecodeScan()
{
    State& s = *m_state;
    const idct::InverseFn inverse = idct::Best();
    const int width = m_nWidth;
    const int chromaWidth = width / 2;
    const size_t mcus = static_cast<size_t>(m_nMcusPerRow) * m_nMcuRows;
    BYTE* const luma = m_pOutput;
    BYTE* const chroma[2] = {m_pOutput + 256 * mcus, m_pOutput + 320 * mcus};

    // Per block of the MCU: scan component, tables, quantisation.
    const HuffTable* dcTable[6];
    const HuffTable* acTable[6];
    const int16_t* quant[6];
    int predIndex[6];
    for (int b = 0; b < 6; ++b) {
        const int i = b < 4 ? 0 : b - 3;
        dcTable[b] = &s.huff[s.scanDc[i]];
        acTable[b] = &s.huff[s.scanAc[i]];
        quant[b] = s.quant[s.comp[s.scanComp[i]].tq];
        predIndex[b] = i;
    }

    for (int b = 0; b < 6; ++b)
        ClearBlock(s.coef[b]);  // a failed image may have left coefficients behind
    BitReader br{s.p, s.end, s.bits, s.nbits};
    const idct::InversePairFn inversePair = idct::BestPair();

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
        s.p = br.p;
        Fail();  // no code of up to 16 bits matches
    };
    // Reads n (1..15) bits and extends them to a signed value.
    auto receive = [&](int n) -> int {
        const int v = static_cast<int>(br.bits >> (64 - n));
        br.bits <<= n;
        br.nbits -= n;
        return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
    };

    for (int row = 0; row < m_nMcuRows; ++row) {
        for (int col = 0; col < m_nMcusPerRow; ++col) {
            if (s.restartInterval) {
                if (s.mcusToRestart == 0) {
                    s.p = br.p;
                    ProcessRestart();
                    br.p = s.p;
                    br.bits = 0;
                    br.nbits = 0;
                }
                s.mcusToRestart -= 1;
            }
            bool dcOnly[6];
            for (int b = 0; b < 6; ++b) {
                int16_t* const coef = s.coef[b];
                if (br.nbits < 32)
                    br.Fill();
                // DC.
                const int size = decode(*dcTable[b]);
                int diff = 0;
                if (size) {
                    if (size > 15) {
                        s.p = br.p;
                        Fail();
                    }
                    if (br.nbits < 16)
                        br.Fill();
                    diff = receive(size);
                }
                // Only the low 16 bits of the prediction ever reach a coefficient.
                int& pred = s.dcPred[predIndex[b]];
                pred = static_cast<int16_t>(static_cast<uint16_t>(pred + diff));
                // The block buffers are all zero but for the DC coefficient here: a buffer is cleared
                // after its transform, and only blocks with AC coefficients need it.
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
                        if (k + r >= 64) {
                            s.p = br.p;
                            Fail();
                        }
                        k += r;
                        coef[kNatural[k]] = static_cast<int16_t>(receive(sz));
                        acZero = false;
                    } else if (r == 15) {
                        if (k >= 49) {
                            s.p = br.p;
                            Fail();
                        }
                        k += 15;
                    } else {
                        break;  // end of block
                    }
                }

                if (k > 64) {
                    s.p = br.p;
                    Fail();  // a run of coefficients beyond position 63
                }
                dcOnly[b] = acZero;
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
                        // Only the DC coefficient: every sample of the block is the same.
                        const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(s.coef[i][0] * quant[i][0]));
                        int v = (d >> 5) + 128;
                        v = v < 0 ? 0 : v > 255 ? 255 : v;
                        const uint64_t fill = 0x0101010101010101ull * static_cast<uint64_t>(v);
                        for (int r = 0; r < 8; ++r)
                            std::memcpy(out[i] + r * stride[i], &fill, 8);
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
    State& s = *m_state;
    m_bHaveImage = false;
    if (!pData || nLength < 0)
        return nullptr;
    if (setjmp(m_jmp) != 0) {
        m_bHaveImage = false;
        return nullptr;
    }
    s.p = pData;
    s.end = pData + nLength;

    // Start of image: FF D8 at the start, or FF D8 FF within the next 511 bytes.
    if (!(nLength >= 2 && pData[0] == 0xFF && pData[1] == 0xD8)) {
        const BYTE* found = nullptr;
        for (int i = 0; i < 511 && i + 2 < nLength; ++i) {
            if (pData[i] == 0xFF && pData[i + 1] == 0xD8 && pData[i + 2] == 0xFF) {
                found = pData + i;
                break;
            }
        }
        if (!found)
            return nullptr;
        s.p = found;
    }
    s.p += 2;

    ReadHeaders();
    SetUp();
    DecodeScan();

    m_bHaveImage = true;
    if (pnSize)
        *pnSize = m_nWidth * m_nHeight + (m_nWidth * m_nHeight) / 2;
    return m_pOutput;
}
