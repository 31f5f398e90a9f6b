/*
 * Turns a Recording into the bytes of a data file, an index file and, when asked, a side file,
 * then writes them. WriteRecording first builds the data header, then appends each frame record to
 * the data file while it fills an index record with that record's offset and length. The index
 * record layout depends on the version, 40 bytes for 256 and 60 for 512. Each BrokenHeader kind
 * changes exactly one header field, or leaves out one file. ExpectedOpenCode gives the reader's
 * answer for that kind. ReaderBias gives the bias, so version-512 times come back as Frame::time.
 */
#include "recording_writer.h"

#include "platform/localtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mkrec {

namespace {

constexpr uint32_t kDataMagic = 0x4B444244;   // "DBDK"
constexpr uint32_t kIndexMagic = 0x4B444249;  // "IBDK"

// Writes the low byte first. at + 1 must already lie inside b, because the buffer is never grown.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// fclose runs even after a failed fwrite, so the handle is always closed. Its result also counts,
// so a failed final flush is reported too. An empty vector creates an empty file.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok && error)
        *error = "cannot write " + path;
    return ok;
}

// Swaps the last three characters, so "d/rec.vok" gives "d/rec.vkx". A path shorter than three
// characters gives just "vkx".
std::string IndexPath(const std::string& vokPath)
{
    size_t keep = vokPath.size() >= 3 ? vokPath.size() - 3 : 0;
    return vokPath.substr(0, keep) + "vkx";
}

// Keeps everything up to and including the last '/', so "d/e/rec.vkx" gives "d/e/ksinfo.kif". With
// no '/' the result is a bare "ksinfo.kif".
std::string KifPath(const std::string& indexPath)
{
    size_t slash = indexPath.rfind('/');
    return (slash == std::string::npos ? std::string() : indexPath.substr(0, slash + 1)) + "ksinfo.kif";
}

// Predicts whether the reader will use the side file's bias. A file under 68 bytes never counts,
// and neither does a raw key shorter than 16 bytes. Without a raw key the file counts whatever
// kifKeyFromIdentifier says.
bool KifMatches(const Recording& rec)
{
    if (!rec.writeKif || rec.kifSize < 68)
        return false;
    if (rec.kifRawKey) {
        const std::vector<uint8_t>& k = *rec.kifRawKey;
        if (k.size() < 16)
            return false;
        bool zero = true;
        for (int i = 0; i < 16; ++i)
            zero = zero && k[i] == 0;
        return zero || std::memcmp(k.data(), rec.identifier, 16) == 0;
    }
    return true;
}

}  // namespace

int LeadingBlockSize(int sizeCode)
{
    switch (sizeCode) {
    case 1:
    case 2:
        return 300;
    case 3:
    case 4:
        return 1200;
    case 5:
    case 7:
        return 2400;
    default:
        return 0;
    }
}

// An odd size rounds down, so 301 gives 300 bytes. Each word is 0x0101 plus a value below 0xFEFE,
// so it lies in 0x0101..0xFFFE. For example, i = 2 gives 15838 + 257 = 0x3EDF, stored as DF 3E.
std::vector<uint8_t> MakeLeadingBlock(size_t bytes)
{
    std::vector<uint8_t> b(bytes & ~static_cast<size_t>(1));
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint16_t w = static_cast<uint16_t>(0x0101 + (i * 7919) % 0xFEFE);  // never 0
        b[i] = static_cast<uint8_t>(w);
        b[i + 1] = static_cast<uint8_t>(w >> 8);
    }
    return b;
}

std::vector<uint8_t> BuildFrameRecord(FrameHeader header, const std::vector<uint8_t>& payload,
                                      const std::vector<uint8_t>& leadingBlock,
                                      std::optional<uint32_t> frameSizeOverride)
{
    std::vector<uint8_t> rec(leadingBlock);
    size_t h = rec.size();
    rec.resize(h + 40, 0);
    uint32_t frameSize = frameSizeOverride ? *frameSizeOverride : static_cast<uint32_t>(payload.size() + 32);
    Put32(rec, h + 0, frameSize);
    Put32(rec, h + 12, header.frameType);
    Put32(rec, h + 16, header.blocks);
    Put32(rec, h + 28, header.width);
    Put32(rec, h + 32, header.height);
    rec.insert(rec.end(), payload.begin(), payload.end());
    return rec;
}

bool SetDeclaredSize(std::vector<uint8_t>& record, uint32_t width, uint32_t height, size_t headerAt)
{
    // The whole 40-byte header must fit after headerAt.
    if (record.size() < headerAt + 40)
        return false;
    Put32(record, headerAt + 28, width);
    Put32(record, headerAt + 32, height);
    return true;
}

int ExpectedOpenCode(BrokenHeader kind, int version)
{
    switch (kind) {
    case BrokenHeader::None: return 0;
    case BrokenHeader::NoDataFile: return 1;
    case BrokenHeader::NoIndexFile: return 2;
    case BrokenHeader::DataMagic:
    case BrokenHeader::DataMagicZeroNot512: return 3;
    case BrokenHeader::IndexMagic:
    case BrokenHeader::IndexMagicZeroNot512: return 4;
    case BrokenHeader::PairingDiffers:
    case BrokenHeader::IdentifierDiffers: return 5;
    case BrokenHeader::PairingZero:
    case BrokenHeader::PairingNegative:
    case BrokenHeader::CountZero: return 8;
    case BrokenHeader::CountOneMore:
    // Version 512 readers accept a count that is off by one.
    case BrokenHeader::CountOneLess: return version == 256 ? 7 : 0;
    }
    return 0;
}

int ReaderBias(const Recording& rec)
{
    return KifMatches(rec) ? rec.kifBias : platform::StandardBias();
}

bool WriteRecording(const Recording& rec, const std::string& vokPath, std::string* error)
{
    const bool v256 = rec.version == 256;
    // Index records are 40 or 60 bytes, and the first one starts at byte 1080 or 1116.
    const size_t recSize = v256 ? 40 : 60;
    const size_t firstRecord = v256 ? 1080 : 1116;
    const BrokenHeader broken = rec.broken;

    // Data file: header, then the frame records one after another.
    std::vector<uint8_t> data(32, 0);
    uint32_t dataMagic = rec.dataMagicZero ? 0 : kDataMagic;
    uint32_t dataVersion = static_cast<uint32_t>(rec.version);
    if (broken == BrokenHeader::DataMagic)
        dataMagic = 0x12345678;
    // A zero data magic is paired with version 256 here, unlike dataMagicZero, which keeps
    // rec.version.
    if (broken == BrokenHeader::DataMagicZeroNot512) {
        dataMagic = 0;
        dataVersion = 256;
    }
    int32_t dataPairing = rec.pairing;
    int32_t indexPairing = rec.pairing;
    // Only the index side changes, so the two headers disagree.
    if (broken == BrokenHeader::PairingDiffers)
        indexPairing = rec.pairing + 1;
    if (broken == BrokenHeader::PairingZero)
        dataPairing = indexPairing = 0;
    if (broken == BrokenHeader::PairingNegative)
        dataPairing = indexPairing = -5;
    Put32(data, 0, dataMagic);
    Put32(data, 4, dataVersion);
    std::memcpy(&data[8], rec.identifier, 16);
    Put32(data, 24, static_cast<uint32_t>(dataPairing));

    std::vector<const Frame*> all;
    for (const Frame& f : rec.frames)
        all.push_back(&f);
    for (const Frame& f : rec.surplus)
        all.push_back(&f);

    // Surplus frames are never counted by default. CountOneLess on a count of 0 wraps to
    // 0xFFFFFFFF.
    uint32_t count = rec.recordCount ? *rec.recordCount : static_cast<uint32_t>(rec.frames.size());
    if (broken == BrokenHeader::CountZero)
        count = 0;
    if (broken == BrokenHeader::CountOneMore)
        count += 1;
    if (broken == BrokenHeader::CountOneLess)
        count -= 1;

    // The index has room for frames and surplus alike. It starts all zero, so empty records and
    // unset fields need no writing.
    std::vector<uint8_t> index(firstRecord + recSize * all.size(), 0);
    uint32_t indexMagic = rec.indexMagicZero ? 0 : kIndexMagic;
    // A zero index magic always carries version field 512, whatever rec.version is.
    uint32_t indexVersion = rec.indexMagicZero ? 512 : static_cast<uint32_t>(rec.version);
    if (broken == BrokenHeader::IndexMagic)
        indexMagic = 0x87654321;
    if (broken == BrokenHeader::IndexMagicZeroNot512) {
        indexMagic = 0;
        indexVersion = 256;
    }
    Put32(index, 0, indexMagic);
    Put32(index, 4, indexVersion);
    std::memcpy(&index[8], rec.identifier, 16);
    if (broken == BrokenHeader::IdentifierDiffers)
        index[23] ^= 0xFF;
    Put32(index, 24, static_cast<uint32_t>(indexPairing));
    Put32(index, 28, count);

    const int bias = ReaderBias(rec);
    const int64_t base = platform::MakeLocal(1974, 10, 1, 0, 0, 0);

    for (size_t n = 0; n < all.size(); ++n) {
        const Frame& f = *all[n];
        const size_t at = firstRecord + recSize * n;
        // Skipped records add nothing to the data file, so later records' offsets close up.
        if (f.empty)
            continue;  // all zero: sequence number 0
        // The offset is taken before the append. The first record therefore sits at 32, just after
        // the data header.
        uint32_t offset = static_cast<uint32_t>(data.size());
        data.insert(data.end(), f.record.begin(), f.record.end());
        uint32_t seq = f.sequence ? *f.sequence : static_cast<uint32_t>(n + 1);
        uint32_t off = f.dataOffset ? *f.dataOffset : offset;
        uint32_t len = f.length ? *f.length : static_cast<uint32_t>(f.record.size());
        Put32(index, at + 0, seq);
        if (v256) {
            Put32(index, at + 4, off);
            Put32(index, at + 8, len);
            Put32(index, at + 12, static_cast<uint32_t>(f.time));
            index[at + 16] = static_cast<uint8_t>(f.channel);
            index[at + 17] = static_cast<uint8_t>(f.subSecond);
            index[at + 34] = f.key ? 1 : 0;
        } else {
            // This inverts t = base + 86400 * day + tod / 100 - 60 * bias with a floor division.
            // For x = 90061, day = 1 and tod = 366100 plus hundredths. For x = -1, day = -1 and
            // tod = 8639900. The day then keeps only its low 16 bits.
            int64_t x = f.time - base + 60LL * bias;
            int64_t day = x >= 0 ? x / 86400 : -((-x + 86399) / 86400);
            int64_t tod = (x - day * 86400) * 100 + f.hundredths;
            Put16(index, at + 4, f.rawDay ? *f.rawDay : static_cast<uint32_t>(day));
            index[at + 7] = static_cast<uint8_t>(f.channel);
            Put32(index, at + 8, f.rawTimeOfDay ? *f.rawTimeOfDay : static_cast<uint32_t>(tod));
            index[at + 37] = static_cast<uint8_t>(f.leadingFlag);
            Put32(index, at + 40, off);
            Put32(index, at + 44, len);
            index[at + 50] = f.key ? 1 : 0;
            index[at + 51] = static_cast<uint8_t>(f.subSecond);
            index[at + 53] = static_cast<uint8_t>(f.leadingCode);
        }
    }

    const std::string indexPath = IndexPath(vokPath);
    // Removing both paths first means a NoDataFile or NoIndexFile run leaves no stale file from
    // before. Failures to remove are ignored.
    std::remove(vokPath.c_str());
    std::remove(indexPath.c_str());
    // The data file is written before the index, and the first failure stops the whole call.
    if (broken != BrokenHeader::NoDataFile && !WriteFile(vokPath, data, error))
        return false;
    if (broken != BrokenHeader::NoIndexFile && !WriteFile(indexPath, index, error))
        return false;

    if (rec.writeKif) {
        const std::string kifPath = KifPath(indexPath);
        // The key takes bytes 0..15 and the bias bytes 52..55. A raw key under 16 bytes fills only
        // its length, and with kifKeyFromIdentifier false the key stays zero. The resize then
        // truncates, or zero-pads past 68. The file is written whether or not KifMatches accepts
        // it.
        std::vector<uint8_t> kif(68, 0);
        if (rec.kifRawKey)
            std::memcpy(kif.data(), rec.kifRawKey->data(), std::min<size_t>(16, rec.kifRawKey->size()));
        else if (rec.kifKeyFromIdentifier)
            std::memcpy(kif.data(), rec.identifier, 16);
        Put32(kif, 52, static_cast<uint32_t>(rec.kifBias));
        kif.resize(rec.kifSize, 0);
        if (!WriteFile(kifPath, kif, error))
            return false;
    }
    return true;
}

}  // namespace mkrec
