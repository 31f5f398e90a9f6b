// The manifest written beside every export (<output>.manifest.json): what was exported from what, with
// SHA-256 hashes of the source files, of the exported frames' source payloads and of the output files,
// so that anyone can check later that an export is complete and unaltered (quorvin-cli verify).
//
// Threads: CPayloadHasher is used by one thread at a time (the export's job thread). The functions are
// free and reentrant. No exception leaves this interface: failures are return values with a reason.
#pragma once

#include "manifest/signing.h"
#include "platform/pixel_rect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// SHA-256 of data fed in pieces (OpenSSL's EVP digest underneath).
class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;
    void Update(const void* pData, size_t nBytes);
    // The digest as 64 lower-case hex digits; the hasher starts again empty afterwards. "" when OpenSSL
    // could not set up or finish the digest (out of memory): never a wrong digest.
    std::string FinishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The SHA-256 of a file's contents as hex, and its size; false with a reason when it cannot be read.
bool HashFile(const std::string& path, std::string& hexOut, uint64_t& sizeOut, std::string* pWhy);

// One hash over the source payloads of every exported frame, in order: each payload is preceded by its
// index number (32-bit little-endian), its time (32-bit little-endian calendar time) and its
// sub-second number (one byte), so that the hash also pins which frame each payload was.
class CPayloadHasher {
public:
    void Add(int nIndex, int32_t tTime, int nSubSecond, const uint8_t* pPayload, size_t nLength);
    std::string FinishHex();
    int Count() const { return m_nFrames; }

private:
    CSha256 m_sha;
    int m_nFrames = 0;
};

struct ManifestFile {
    std::string path;  // as given to the export (absolute or relative to the working folder)
    uint64_t size = 0;
    std::string sha256;
};


// For a recording of several file pairs (one recorder's backup, read as one): the exported frames one
// data file holds, by their index numbers in the joined recording's table.
struct ManifestPart {
    std::string dataFile;  // as in sources
    int nFirstIndex = -1;  // the first and last exported frame it holds (-1: none)
    int nLastIndex = -1;
    int nFrames = 0;       // exported frames it holds
    bool operator==(const ManifestPart&) const = default;
};

struct ManifestFrame {
    int nIndex = -1;   // index number in the source's index table
    int64_t tTime = 0; // calendar time
    int nSubSecond = 0;
};

// A frame the manifest names on its own: one left out of the export (with why), or one kept after a
// damaged frame (reason empty).
struct ManifestFrameNote {
    int nIndex = -1;    // index number in the source's index table
    int64_t tTime = 0;  // calendar time
    std::string reason;
};

struct ManifestGap {
    int64_t tFrom = 0;  // time of the frame before the gap
    int64_t tTo = 0;    // time of the frame after it
};

// A bookmark of the exported range: a time range of some channels with a title, a note and tags, as the
// reviewer kept it.
struct ManifestBookmark {
    int nId = 0;
    int64_t tStart = 0;          // recorded instants, microseconds
    int64_t tEnd = 0;
    std::vector<int> channels;   // one-based, ascending
    std::string title;
    std::string note;
    std::vector<std::string> tags;
    bool operator==(const ManifestBookmark&) const = default;
};

// A redaction mask applied to the export's pictures (output/redaction.h describes masks): the rectangle as
// given and as applied (edges on even pixels, cut to the picture), the fill, the time range and the
// frames it hid pixels of; with a path, each key's rectangles.
struct ManifestMaskKey {
    int64_t tInstant = 0;  // recorded instant, microseconds
    PixelRect rect;        // as given
    PixelRect applied;     // as applied; unset when nothing of it lies in the picture
    bool operator==(const ManifestMaskKey&) const = default;
};
struct ManifestMask {
    int nChannel = -1;      // zero-based; -1: every channel of the export (written "all")
    PixelRect rect;         // as given (of a mask with a path: the rectangle it started from)
    // As applied: of an outside mask, the part left visible (unset: nothing was); of a covering mask the
    // part hidden (unset: nothing of it lies in the picture).
    PixelRect applied;
    bool bOutside = false;
    std::string fill;       // "black" or "pixelate"
    int nBlockSize = 0;     // pixelate: the block's side, 2..64; 0 for black
    bool bTimed = false;    // a time range, else the whole export
    int64_t tFrom = 0;      // recorded seconds, both included
    int64_t tTo = 0;
    int nFirstIndex = -1;   // the first and last written frame it hid pixels of (-1: none)
    int nLastIndex = -1;
    int nFrames = 0;        // written frames it hid pixels of
    std::vector<ManifestMaskKey> path;
    bool operator==(const ManifestMask&) const = default;
};

struct ExportManifest {
    std::string programVersion;        // e.g. "Quorvin 0.1"
    // Settings.
    std::string format;                // "avi", "mp4", "native"
    int nChannel = 0;                  // zero-based; written one-based
    int64_t tRequestedStart = 0;       // the range asked for
    int64_t tRequestedEnd = 0;
    bool bWholeTime = false;
    int nRate = 0;                     // frames per second of a fixed-rate output; 0 for variable / native
    std::string captions;              // "burn" or "none" ("" for native)
    // The part of the recorded pictures the export holds, in picture pixels of the recorded picture
    // (before any line doubling); unset for the whole picture. Written only when set.
    PixelRect crop;
    // Source.
    std::vector<ManifestFile> sources; // data file, index file, side file when there is one (of a
                                       // recording of several file pairs: each pair's, then the side files)
    std::string recordingId;           // the recording identifier, as hex
    // The recorder's clock offset (milliseconds, either sign) when it has one: added to every recorded
    // time to give the corrected time, which the manifest writes beside each time (written only then).
    int64_t nClockOffsetMs = 0;
    std::string clockRecorder;         // the recorder's name in its case
    // Of a recording of several file pairs, which exported frames each data file holds (written only then).
    std::vector<ManifestPart> parts;
    // What was exported.
    ManifestFrame first;
    ManifestFrame last;
    int nFrames = 0;
    int nDamaged = 0;                  // frames left out because they cannot be read or decoded
    int nNoKeyFrame = 0;               // changed-block frames left out with no key frame before them
    // The index numbers of every frame left out (damaged or without a key frame), ascending: verify
    // leaves them out when it hashes the source's frames first..last again (numbers outside that span
    // are kept but play no part).
    std::vector<int> damagedIndexes;
    // Every frame left out, in index order, with why ("cannot read: ...", "no key frame before it").
    std::vector<ManifestFrameNote> leftOut;
    // The frames kept although they follow a damaged frame before the next key frame: their pictures
    // may show stale blocks until then.
    std::vector<ManifestFrameNote> afterDamage;
    int nRetimed = 0;                  // frames whose times did not increase and were moved (MP4)
    std::vector<ManifestGap> gaps;     // gaps longer than ten seconds inside the range
    std::string payloadSha256;         // CPayloadHasher over every exported frame
    // Output.
    std::vector<ManifestFile> outputs;
    // The bookmarks of the exported range and channel, and the SHA-256 of their JSON as the manifest
    // writes them (BookmarksSha256), which verify computes again; both written only when there are some.
    std::vector<ManifestBookmark> bookmarks;
    std::string bookmarksSha256;
    // The redaction masks applied to the pictures (written only when there are some). The payload hash
    // stays the source frames': verify proves which recorded frames the redacted pictures came from.
    std::vector<ManifestMask> masks;
    // Read only (ParseManifest): the signature the manifest carries and whether it holds
    // (CheckManifestSignature). A manifest is signed when it is written with a key.
    ManifestSignature signature;
};

// The SHA-256 (hex) of the bookmarks' JSON text as the manifest holds them (compact, members in the
// written order): what bookmarksSha256 records.
std::string BookmarksSha256(const std::vector<ManifestBookmark>& bookmarks);

// Writes the manifest as JSON to path (times as local time with its UTC offset and as UTC); false with
// a reason when the file cannot be written. The fields come in a fixed order and nothing depends on the
// moment of writing, so two exports of the same frames with the same settings give the same bytes (in
// the same time zone). The file is written beside path first and renamed over it: a failed write leaves
// no half manifest. Strings are written as they are, with JSON escapes for quotes, backslashes and
// control characters. With pSigner the manifest is signed with that key (SignManifestText): the signature
// is its last member, and a manifest that cannot be signed is not written.
bool WriteManifest(const ExportManifest& manifest, const std::string& path, std::string* pWhy,
                   const CExaminerKey* pSigner = nullptr);
// Reads a manifest written by WriteManifest; false with a reason when it cannot be read or parsed, when
// a field is missing or of the wrong type, when a hash is not 64 hex digits, or when a time's local or
// UTC text does not name the instant of its number. Fields it does not know are passed over. Any input,
// however damaged, gives a result or a reason, never a crash. out is complete only on true.
bool ReadManifest(const std::string& path, ExportManifest& out, std::string* pWhy);
// The same from the JSON text itself.
bool ParseManifest(const std::string& text, ExportManifest& out, std::string* pWhy);
