// Writes recordings in the recorder's backup format: a data file (.vok), its index (.vkx) and an
// optional side file (ksinfo.kif). Used by tests, benchmarks and the make-recording program to make
// recordings of every shape, sound or damaged. Everything is little-endian.
//
// The writer spells the format out on its own (its offsets and sizes are written here again, not taken
// from the reader's layout definitions in src/store) on purpose: the store's tests then check the
// reader against an independent description of the files, and a mistake in the reader's layout cannot
// hide by being repeated in the recordings it is tested on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkrec {

// The 40-byte frame header that starts a frame record (after the optional leading block).
struct FrameHeader {
    uint32_t frameSize = 0;   // payload bytes + 32
    uint32_t frameType = 1;   // 1 = key frame
    uint32_t blocks = 0;      // block numbers at the start of the payload
    uint32_t width = 352;
    uint32_t height = 288;
};

// Leading-block size for a size code (300, 1200, 2400), or 0 for codes that the reader finds by a scan.
int LeadingBlockSize(int sizeCode);

// A leading block of `bytes` bytes (even) whose 16-bit words are all non-zero, as the reader's word
// scan expects.
std::vector<uint8_t> MakeLeadingBlock(size_t bytes);

// A complete frame record: leading block (may be empty), header, payload. The header's frame size is
// set from the payload unless frameSizeOverride is given.
std::vector<uint8_t> BuildFrameRecord(FrameHeader header, const std::vector<uint8_t>& payload,
                                      const std::vector<uint8_t>& leadingBlock = {},
                                      std::optional<uint32_t> frameSizeOverride = std::nullopt);

// Rewrites the picture size that the frame header of a built frame record declares, leaving the
// payload as it is: a damaged header whose size differs from its JPEG's. headerAt is where the header
// starts (the size of the record's leading block). False when the record is too short.
bool SetDeclaredSize(std::vector<uint8_t>& record, uint32_t width, uint32_t height, size_t headerAt = 0);

// One index record with the frame record it points to.
struct Frame {
    int channel = 0;          // channel byte as stored (values above 15 make damaged records)
    int64_t time = 0;         // the calendar time the reader will compute for this frame
    int hundredths = 0;       // version 512: hundredths added to the time of day (the reader drops them)
    int subSecond = 0;        // sub-second byte
    bool key = false;         // key flag of the index record
    int leadingFlag = 0;      // version 512: byte 37 (16 = the record starts with a leading block)
    int leadingCode = 0;      // version 512: byte 53
    bool empty = false;       // an empty index record (sequence number 0); record bytes are ignored
    std::vector<uint8_t> record;  // the frame record written to the data file

    // Overrides for damaged or unusual indexes.
    std::optional<uint32_t> sequence;    // default: the record's position, counted from 1
    std::optional<uint32_t> dataOffset;  // default: where the record was written
    std::optional<uint32_t> length;      // default: the record's size
    std::optional<uint16_t> rawDay;      // version 512: day number instead of the one derived from time
    std::optional<uint32_t> rawTimeOfDay;// version 512: hundredths since the start of the day
};

enum class BrokenHeader {
    None,
    NoDataFile,            // code 1
    NoIndexFile,           // code 2
    DataMagic,             // code 3: data magic wrong
    DataMagicZeroNot512,   // code 3: data magic 0 with version 256
    IndexMagic,            // code 4: index magic wrong
    IndexMagicZeroNot512,  // code 4: index magic 0 with version 256
    PairingDiffers,        // code 5
    IdentifierDiffers,     // code 5
    PairingZero,           // code 8 (both headers 0)
    PairingNegative,       // code 8
    CountZero,             // code 8
    CountOneMore,          // version 256: code 7
    CountOneLess,          // version 256: code 7
};

// The open result code the reader gives for a broken-header kind (0 for None).
int ExpectedOpenCode(BrokenHeader kind, int version);

struct Recording {
    int version = 512;               // 256 or 512: data header version and index layout
    uint8_t identifier[16] = {'Q', 'u', 'o', 'r', 'v', 'i', 'n', '-', 't', 'e', 's', 't', 0, 0, 0, 1};
    int32_t pairing = 1;
    bool dataMagicZero = false;      // data magic 0 (valid only with version 512)
    bool indexMagicZero = false;     // index magic 0, index version field 512
    std::optional<uint32_t> recordCount;  // index header record count; default: number of records
    BrokenHeader broken = BrokenHeader::None;

    // Version 512 times: the reader computes t = base + 86400 * day + tod / 100 - 60 * bias, where
    // base is local midnight of 1974-10-01 in the reading process's zone. The writer inverts this with
    // the bias the reader will use: kifBias when a matching side file is written, else the process's
    // standard bias.
    bool writeKif = false;
    int32_t kifBias = 0;
    bool kifKeyFromIdentifier = true;    // key = identifier; false: key all zero
    std::optional<std::vector<uint8_t>> kifRawKey;  // a key that matches nothing (or any 16 bytes)
    size_t kifSize = 68;                 // shorter sizes make a truncated side file

    std::vector<Frame> frames;
    // Extra index records appended after the frames, beyond the header's count (surplus records);
    // they are frames like any other but are not counted in recordCount's default.
    std::vector<Frame> surplus;
};

// The bias the reader will use for version-512 times of this recording.
int ReaderBias(const Recording& rec);

// Writes rec to vokPath, the .vkx beside it (last three characters replaced) and, if asked, ksinfo.kif
// in the same folder. Returns false with a message on an I/O error.
bool WriteRecording(const Recording& rec, const std::string& vokPath, std::string* error = nullptr);

}  // namespace mkrec
