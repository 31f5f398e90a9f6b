/*
 * Hashes files and frame payloads with SHA-256, writes an export's manifest as JSON, and reads one
 * back with every field checked. WriteManifest builds the document in a fixed member order,
 * optionally signs the text, and replaces the target through a synced temporary file and a rename.
 * Reading goes ReadManifest, then ParseManifest, then ReadFields: the size and the JSON nesting
 * are bounded first, then CManifestReader takes each field and keeps only the first problem, named
 * by its dotted path. The clock offset is read before any time, because every "corrected" time is
 * checked against it; the writer and the reader share these layout rules, so a change to one needs
 * the same change in the other.
 */
#include "manifest/manifest.h"

#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "platform/utf8.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------------
// SHA-256

struct CSha256::Impl {
    // Made in the constructor and freed in the destructor; it may be null when allocation failed,
    // and then Start leaves ok false.
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;  // the context is set up and no call has failed since

    // Called at construction and after every FinishHex, so one object can hash one input after
    // another; if the init fails, ok stays false, Update ignores data and the next FinishHex
    // returns "".
    void Start() { ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1; }
};

// Failures are never thrown from here: a context that could not be made or started shows only as
// an empty result from FinishHex.
CSha256::CSha256() : m_pImpl(new Impl)
{
    m_pImpl->ctx = EVP_MD_CTX_new();
    m_pImpl->Start();
}

CSha256::~CSha256()
{
    // OpenSSL does nothing when freeing a null context, so a context that was never allocated
    // needs no special case.
    EVP_MD_CTX_free(m_pImpl->ctx);
}

void CSha256::Update(const void* pData, size_t nBytes)
{
    // Once any call has failed, later data is ignored rather than hashed with a hole in it, and
    // FinishHex reports the failure by returning "". Empty updates are skipped.
    if (m_pImpl->ok && nBytes > 0)
        m_pImpl->ok = EVP_DigestUpdate(m_pImpl->ctx, pData, nBytes) == 1;
}

std::string CSha256::FinishHex()
{
    // The buffer fits any digest; requiring length 32 means only a full SHA-256 becomes text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string hex;
    if (m_pImpl->ok && EVP_DigestFinal_ex(m_pImpl->ctx, digest, &length) == 1 && length == 32) {
        static const char kDigits[] = "0123456789abcdef";
        hex.reserve(64);
        // Two digits per byte, high nibble first: byte 0xa5 gives "a5", so the 32 bytes give
        // exactly the 64 lower-case digits that the reader's Hash demands.
        for (unsigned int i = 0; i < length; ++i) {
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 15];
        }
    }
    // The context restarts whether or not finishing worked, so the next Update begins a new
    // digest; a failed restart leaves ok false again.
    m_pImpl->Start();
    return hex;
}

namespace {

// A descriptor closed when it goes out of scope.
struct FdCloser {
    // Closing in the destructor covers every early return after a successful open.
    int fd;
    // The result of close is ignored: the descriptor is only read from.
    ~FdCloser() { ::close(fd); }
};

// Opens path for reading when it is a regular file: the descriptor and the file's status, or -1 with
// the reason in why.
int OpenRegularFile(const std::string& path, struct stat& st, std::string& why)
{
    // O_CLOEXEC keeps the descriptor out of any program started by exec while it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // The check uses the open descriptor rather than the path, so it concerns the very file that
    // will be read; directories, pipes and devices are refused, and a failing fstat gets the same
    // message.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return -1;
    }
    return fd;
}

// Reads up to count bytes, again when a signal interrupts: how many arrived, 0 at the end, or -1
// with the reason in why.
ssize_t ReadSome(int fd, void* buffer, size_t count, std::string& why)
{
    for (;;) {
        // A read can return fewer bytes than asked for; callers loop until 0.
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0)
            return n;
        // Only EINTR is retried; any other error ends the read with its text.
        if (errno != EINTR) {
            why = std::strerror(errno);
            return -1;
        }
    }
}

}  // namespace

bool HashFile(const std::string& path, std::string& hexOut, uint64_t& sizeOut, std::string* pWhy)
{
    // Every failure names the file; hexOut and sizeOut are only assigned after the whole file has
    // hashed, so on failure they keep what the caller had.
    auto fail = [&](const std::string& what) {
        if (pWhy)
            *pWhy = path + ": " + what;
        return false;
    };
    struct stat st {};
    std::string why;
    const int fd = OpenRegularFile(path, st, why);
    if (fd < 0)
        return fail(why);
    const FdCloser closer{fd};
    // A 1 MiB block taken with nothrow, so a shortage of memory becomes a returned reason rather
    // than an exception.
    constexpr size_t kBlock = 1u << 20;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlock]);
    if (!block)
        return fail("no memory for a read buffer");
    CSha256 sha;
    // The size is counted from what was actually read, not taken from st_size, so it always
    // describes the bytes the digest covers even if the file changed meanwhile.
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ReadSome(fd, block.get(), kBlock, why);
        if (n < 0)
            return fail(why);
        if (n == 0)
            break;
        sha.Update(block.get(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    const std::string hex = sha.FinishHex();
    // An empty digest means some OpenSSL call failed during the run.
    if (hex.empty())
        return fail("the SHA-256 digest could not be computed");
    hexOut = hex;
    sizeOut = total;
    return true;
}

void CPayloadHasher::Add(int nIndex, int32_t tTime, int nSubSecond, const uint8_t* pPayload, size_t nLength)
{
    // Each payload is preceded by 9 bytes: index as little-endian 32 bits, time as little-endian
    // 32 bits, and one sub-second byte. Index 3 begins 03 00 00 00. Moving, retiming or
    // renumbering a frame therefore changes the hash, not just changing its bytes.
    unsigned char prefix[9];
    platform::StoreLe32(prefix, static_cast<uint32_t>(nIndex));
    platform::StoreLe32(prefix + 4, static_cast<uint32_t>(tTime));
    // Only the low 8 bits are kept; the reader accepts subSecond only in 0 to 255 for the same
    // reason.
    prefix[8] = static_cast<unsigned char>(nSubSecond);
    m_sha.Update(prefix, sizeof prefix);
    m_sha.Update(pPayload, nLength);
    // Counts every call, whatever the payload length.
    ++m_nFrames;
}

std::string CPayloadHasher::FinishHex()
{
    // Returns "" when any hashing step failed; the digest then restarts.
    return m_sha.FinishHex();
}

// ---------------------------------------------------------------------------------------------------
// Times

namespace {

// "2024-05-14 10:00:00+02:00" (local time with the zone's offset then) and "2024-05-14T08:00:00Z"; ""
// when the C library cannot break the time (the formatters then return a parenthesised remark).
std::string LocalText(int64_t t)
{
    const std::string text = platform::FormatLocalWithOffset(t);
    // A text that starts with '(' is the formatter's remark, so it becomes "" and the reader skips
    // the comparison for it.
    return text.empty() || text[0] == '(' ? std::string() : text;
}

std::string UtcText(int64_t t)
{
    const std::string text = platform::FormatUtc(t);
    return text.empty() || text[0] == '(' ? std::string() : text;
}

// The instant a time text names: a local time with its UTC offset (withOffset) or a UTC time ending in Z.
// False for a text without its offset, which would depend on the reader's zone.
bool ParseTimeText(const std::string& text, bool withOffset, int64_t& out)
{
    // 25 characters is the form YYYY-MM-DD HH:MM:SS+HH:MM with the sign at position 19; 20
    // characters is the UTC form ending in Z. Only this shape is checked here; the rest of the
    // syntax is left to ParseTimeArgument.
    const bool hasOffset = withOffset ? text.size() == 25 && (text[19] == '+' || text[19] == '-')
                                      : text.size() == 20 && text.back() == 'Z';
    return hasOffset && platform::ParseTimeArgument(text, out);
}

// ---------------------------------------------------------------------------------------------------
// Writing

using Json = nlohmann::ordered_json;  // members keep the order they are written in

// The corrected instant of recorded second t (milliseconds since the epoch) and its texts to the
// millisecond: "2024-05-14 10:01:23.456+02:00", "2024-05-14T08:01:23.456Z".
Json CorrectedJson(int64_t t, int64_t nOffsetMs)
{
    // Floor division keeps the millisecond part in 0..999 for times before the epoch: t 0 with
    // offset -1500 gives ms -1500, second -2 and fraction ".500", not -1 and a negative fraction.
    const int64_t ms = t * 1000 + nOffsetMs;
    const int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    char fraction[8];
    // The fraction is always three digits, so ".%03d" needs five characters of the eight.
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms - second * 1000));
    std::string local = LocalText(second), utc = UtcText(second);
    // The milliseconds go between the seconds and the offset or Z, and only into a text of the
    // expected length; an empty text from a failed formatter stays empty.
    if (local.size() == 25)
        local.insert(19, fraction);
    if (utc.size() == 20)
        utc.insert(19, fraction);
    return Json{{"epochMillis", ms}, {"local", local}, {"utc", utc}};
}

// A recorded time; with the recorder's clock offset (not 0), its corrected time beside it.
Json TimeJson(int64_t t, int64_t nOffsetMs = 0)
{
    // Members appear as epoch, local, utc; "corrected" is added only with a non-zero offset,
    // because the reader refuses a corrected time when there is no clock offset.
    Json o{{"epoch", t}, {"local", LocalText(t)}, {"utc", UtcText(t)}};
    if (nOffsetMs != 0)
        o["corrected"] = CorrectedJson(t, nOffsetMs);
    return o;
}

Json FileJson(const ManifestFile& f)
{
    return Json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
}

Json FrameJson(const ManifestFrame& f, int64_t nOffsetMs)
{
    // The frame's time gets the corrected time too when the offset is set.
    return Json{{"index", f.nIndex}, {"subSecond", f.nSubSecond}, {"time", TimeJson(f.tTime, nOffsetMs)}};
}

// Frames named on their own: index, time and, when bReason, why.
Json NotesJson(const std::vector<ManifestFrameNote>& v, bool bReason, int64_t nOffsetMs)
{
    // Starting from an explicit array makes an empty list "[]" instead of null, which the reader
    // needs as an array.
    Json a = Json::array();
    for (const ManifestFrameNote& f : v) {
        Json o{{"index", f.nIndex}, {"time", TimeJson(f.tTime, nOffsetMs)}};
        if (bReason)
            o["reason"] = f.reason;
        a.push_back(std::move(o));
    }
    return a;
}

Json FilesJson(const std::vector<ManifestFile>& v)
{
    Json a = Json::array();
    for (const ManifestFile& f : v)
        a.push_back(FileJson(f));
    return a;
}

Json BookmarksJson(const std::vector<ManifestBookmark>& v)
{
    Json a = Json::array();
    // Both the formatted times and the raw microseconds are written; the reader takes back only
    // the numbers, so the texts are for people.
    for (const ManifestBookmark& b : v)
        a.push_back(Json{{"id", b.nId},
                         {"start", platform::FormatLocalMicros(b.tStart)},
                         {"end", platform::FormatLocalMicros(b.tEnd)},
                         {"startMicros", b.tStart},
                         {"endMicros", b.tEnd},
                         {"channels", b.channels},
                         {"title", b.title},
                         {"note", b.note},
                         {"tags", b.tags}});
    return a;
}

Json RectJson(const PixelRect& r)
{
    return Json{{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}};
}

// The masks: the rectangle as given and as applied, the fill, the time range (only when the mask has
// one), the frames it hid pixels of, and the path (only when it has one).
Json MasksJson(const std::vector<ManifestMask>& v, int64_t nOffsetMs)
{
    Json a = Json::array();
    for (const ManifestMask& m : v) {
        // Channels are 0-based in memory and 1-based in the file, and a negative channel is
        // written as "all": channel 0 is written as 1.
        Json o{{"channel", m.nChannel < 0 ? Json("all") : Json(m.nChannel + 1)},
               {"rect", RectJson(m.rect)},
               {"applied", RectJson(m.applied)},
               {"outside", m.bOutside},
               {"fill", m.fill}};
        // The block size is written only for pixelation; the reader then requires it, in 2 to 64.
        if (m.fill == "pixelate")
            o["blockSize"] = m.nBlockSize;
        if (m.bTimed) {
            o["from"] = TimeJson(m.tFrom, nOffsetMs);
            o["to"] = TimeJson(m.tTo, nOffsetMs);
        }
        // The frames object is written for every mask, and the reader requires it.
        o["frames"] = Json{{"first", m.nFirstIndex}, {"last", m.nLastIndex}, {"count", m.nFrames}};
        if (!m.path.empty()) {
            Json keys = Json::array();
            for (const ManifestMaskKey& k : m.path)
                keys.push_back(Json{{"at", platform::FormatLocalMicros(k.tInstant)},
                                    {"atMicros", k.tInstant},
                                    {"rect", RectJson(k.rect)},
                                    {"applied", RectJson(k.applied)}});
            o["path"] = std::move(keys);
        }
        a.push_back(std::move(o));
    }
    return a;
}

// The reader accepts only this kind and exactly this version number.
const char kManifestKind[] = "quorvin-export";
constexpr int kManifestVersion = 1;
// A clock offset beyond a year is no recorder's drift: such a number was not written by an export.
constexpr int64_t kMostClockOffsetMs = int64_t{366} * 86400 * 1000;

}  // namespace

std::string BookmarksSha256(const std::vector<ManifestBookmark>& bookmarks)
{
    // Hashes the compact serialisation (no indentation) of the bookmarks as BookmarksJson lays
    // them out, with bytes JSON cannot hold replaced, so the hash depends on the bookmark fields
    // only and not on how the manifest is indented.
    const std::string text = BookmarksJson(bookmarks).dump(-1, ' ', false, Json::error_handler_t::replace);
    CSha256 sha;
    sha.Update(text.data(), text.size());
    return sha.FinishHex();
}

// On any failure the target is left as it was, the temporary file is removed and the reason goes
// to pWhy when given.
bool WriteManifest(const ExportManifest& m, const std::string& path, std::string* pWhy, const CExaminerKey* pSigner)
{
    std::string text;
    try {
        // The offset is handed to every TimeJson, so with a clock offset each written time carries
        // its corrected time.
        const int64_t off = m.nClockOffsetMs;
        Json gaps = Json::array();
        for (const ManifestGap& g : m.gaps)
            gaps.push_back(Json{{"from", TimeJson(g.tFrom, off)}, {"to", TimeJson(g.tTo, off)}});
        // The members are written in the order listed, since ordered_json keeps insertion order;
        // "channel" is stored 1-based here as in the masks.
        Json doc{
            {"manifest", kManifestKind},
            {"manifestVersion", kManifestVersion},
            {"program", m.programVersion},
            {"settings",
             {{"format", m.format},
              {"channel", m.nChannel + 1},
              {"wholeTime", m.bWholeTime},
              {"requestedStart", TimeJson(m.tRequestedStart, off)},
              {"requestedEnd", TimeJson(m.tRequestedEnd, off)},
              {"rate", m.nRate},
              {"captions", m.captions}}},
            {"source", {{"recordingId", m.recordingId}, {"files", FilesJson(m.sources)}}},
            {"exported",
             {{"frames", m.nFrames},
              {"damaged", m.nDamaged},
              {"withoutKeyFrame", m.nNoKeyFrame},
              {"afterDamage", m.afterDamage.size()},
              {"retimed", m.nRetimed},
              {"first", FrameJson(m.first, off)},
              {"last", FrameJson(m.last, off)},
              {"damagedIndexes", m.damagedIndexes},
              {"leftOut", NotesJson(m.leftOut, true, off)},
              {"afterDamageFrames", NotesJson(m.afterDamage, false, off)},
              {"gaps", std::move(gaps)},
              {"payloadSha256", m.payloadSha256}}},
            {"outputs", FilesJson(m.outputs)},
        };
        // Parts, clock, crop, masks and bookmarks are written only when there is something to
        // write; the reader treats each absent member as none.
        if (!m.parts.empty()) {
            Json parts = Json::array();
            for (const ManifestPart& part : m.parts)
                parts.push_back(Json{{"dataFile", part.dataFile},
                                     {"firstIndex", part.nFirstIndex},
                                     {"lastIndex", part.nLastIndex},
                                     {"frames", part.nFrames}});
            doc["source"]["parts"] = std::move(parts);
        }
        // No clock member for offset 0: the reader refuses offsetMillis 0, so writer and reader
        // agree on one form for "no offset".
        if (off != 0)
            doc["source"]["clock"] = Json{{"recorder", m.clockRecorder}, {"offsetMillis", off}};
        if (m.crop.IsSet())
            doc["settings"]["crop"] = Json{{"x", m.crop.x}, {"y", m.crop.y}, {"width", m.crop.w}, {"height", m.crop.h}};
        if (!m.masks.empty())
            doc["masks"] = MasksJson(m.masks, off);
        // The hash is taken from the manifest data as given, not computed here; the reader
        // requires the list and the hash together.
        if (!m.bookmarks.empty()) {
            doc["bookmarks"] = BookmarksJson(m.bookmarks);
            doc["bookmarksSha256"] = m.bookmarksSha256;
        }
        // Paths are bytes: one that is not UTF-8 is written with U+FFFD in place of the bytes JSON cannot
        // hold (verify then finds the file beside the manifest by its name).
        text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const std::bad_alloc&) {
        // Only running out of memory is expected while building; dumping with replacement does not
        // throw for text that is not UTF-8.
        if (pWhy)
            *pWhy = "not enough memory to write the manifest";
        return false;
    }
    // Signing works on the finished text, and the signed text replaces it, so the bytes written
    // are the bytes signed.
    if (pSigner) {
        std::string signedText, why;
        if (!SignManifestText(text, *pSigner, signedText, why)) {
            if (pWhy)
                *pWhy = why;
            return false;
        }
        text = std::move(signedText);
    }

    // The temporary file sits beside the target so the rename stays within one directory and
    // replaces the old manifest in one step; readers see either the old file or the new one.
    const std::string temp = path + ".part";
    // Unlinking is also tried when opening failed; a missing file only makes the ignored unlink
    // fail.
    auto fail = [&](const std::string& file, int error) {
        if (pWhy)
            *pWhy = file + ": " + std::strerror(error);
        ::unlink(temp.c_str());
        return false;
    };
    // O_TRUNC drops whatever an earlier interrupted write left in the same ".part" file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(temp, errno);
    size_t done = 0;
    while (done < text.size()) {
        // Writes can be partial or interrupted; the loop continues until every byte is written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it rather than reporting
            // an unrelated earlier errno.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(temp, error);
        }
        done += static_cast<size_t>(n);
    }
    // The data is synced before the rename so the name never points at a file whose contents are
    // not yet on disk; EINVAL, a file that does not support syncing, is let through.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        return fail(temp, error);
    }
    // Close can report a write error deferred by the file system, so its result counts.
    if (::close(fd) != 0)
        return fail(temp, errno);
    // A failed rename is reported against the target path; the temporary file is removed.
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(path, errno);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Reading

namespace {

// Takes the fields of a manifest out of the parsed document; the first problem is kept with the path of
// the field it concerns ("exported.first.index").
class CManifestReader {
public:
    // The first problem only: every reading method returns at once while it is set, so later
    // fields cannot overwrite it. Empty means all read so far was fine.
    std::string error;

    // Path("", "manifest") gives "manifest"; Path("exported.first", "index") gives
    // "exported.first.index".
    static std::string Path(const std::string& where, const char* key)
    {
        return where.empty() ? key : where + "." + key;
    }
    static std::string Item(const std::string& where, const char* key, size_t i)
    {
        // Item("exported", "gaps", 2) gives "exported.gaps[2]".
        return Path(where, key) + "[" + std::to_string(i) + "]";
    }

    // The member of the kind asked for, or null with the problem noted (missing, or of another kind).
    const Json* Member(const Json& object, const std::string& where, const char* key, Json::value_t kind)
    {
        // After an error every call is a no-op returning null, so callers can chain reads without
        // checking each one.
        if (!error.empty())
            return nullptr;
        const auto it = object.find(key);
        if (it == object.end()) {
            error = "\"" + Path(where, key) + "\" is missing";
            return nullptr;
        }
        // "is not a number" is reported only for values that are no number at all; see OfKind.
        if (!OfKind(*it, kind)) {
            error = "\"" + Path(where, key) + "\" is not " + KindName(kind);
            return nullptr;
        }
        return &*it;
    }
    // Whether an object has a member: for the fields that manifests of earlier versions do not have.
    static bool Has(const Json& o, const char* key) { return o.find(key) != o.end(); }

    // A whole number in [lo, hi].
    bool Whole(const Json& v, const std::string& path, int64_t lo, int64_t hi, int64_t& out)
    {
        if (!error.empty())
            return false;
        // Any floating-point value is refused: a fractional one as not whole, a whole one such as
        // 5.0 or 1e20 as out of range.
        if (v.is_number_float()) {
            const double d = v.get<double>();
            error = "\"" + path + "\" is " + (std::floor(d) == d ? "out of range" : "a number that is not whole");
            return false;
        }
        // Checked before the conversion below, which would otherwise wrap a value above INT64_MAX
        // into a negative number.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            error = "\"" + path + "\" is out of range";
            return false;
        }
        const int64_t n = v.get<int64_t>();
        if (n < lo || n > hi) {
            error = "\"" + path + "\" is out of range";
            return false;
        }
        out = n;
        return true;
    }
    // On any error out keeps its old value; every call site passes bounds within int, so the
    // narrowing cast cannot change the number.
    void Int(const Json& o, const std::string& where, const char* key, int64_t lo, int64_t hi, int& out)
    {
        int64_t n = 0;
        if (const Json* v = Member(o, where, key, Json::value_t::number_integer);
            v && Whole(*v, Path(where, key), lo, hi, n))
            out = static_cast<int>(n);
    }
    // Accepts the whole int64 range; only floats and unsigned values above INT64_MAX are refused.
    void Int64(const Json& o, const std::string& where, const char* key, int64_t& out)
    {
        if (const Json* v = Member(o, where, key, Json::value_t::number_integer))
            Whole(*v, Path(where, key), INT64_MIN, INT64_MAX, out);
    }
    void Unsigned(const Json& o, const std::string& where, const char* key, uint64_t& out)
    {
        // Negative numbers and floats are refused; a signed zero is accepted alongside unsigned
        // values, and a float that is whole is reported as out of range.
        const Json* v = Member(o, where, key, Json::value_t::number_integer);
        if (!v)
            return;
        if (v->is_number_unsigned())
            out = v->get<uint64_t>();
        else if (v->is_number_integer() && v->get<int64_t>() == 0)
            out = 0;
        else
            error = "\"" + Path(where, key) + "\" is " +
                    (v->is_number_float() && std::floor(v->get<double>()) != v->get<double>() ? "a number that is not whole"
                                                                                             : "out of range");
    }
    void String(const Json& o, const std::string& where, const char* key, std::string& out)
    {
        if (const Json* v = Member(o, where, key, Json::value_t::string))
            out = v->get<std::string>();
    }
    void Bool(const Json& o, const std::string& where, const char* key, bool& out)
    {
        if (const Json* v = Member(o, where, key, Json::value_t::boolean))
            out = v->get<bool>();
    }
    // A SHA-256 in hex: 64 lower-case hex digits, or "" where emptyAllowed.
    void Hash(const Json& o, const std::string& where, const char* key, bool emptyAllowed, std::string& out)
    {
        // Upper-case digits are refused, matching the lower-case text FinishHex produces.
        String(o, where, key, out);
        if (!error.empty() || (emptyAllowed && out.empty()))
            return;
        bool ok = out.size() == 64;
        for (const char c : out)
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok)
            error = "\"" + Path(where, key) + "\" is not a SHA-256 (64 lower-case hex digits)";
    }
    // The texts may be empty, as the writer leaves them when the time could not be formatted; only
    // a non-empty text is checked against the epoch.
    void Time(const Json& o, const std::string& where, const char* key, int64_t& out)
    {
        const Json* t = Member(o, where, key, Json::value_t::object);
        if (!t)
            return;
        const std::string path = Path(where, key);
        std::string local, utc;
        Int64(*t, path, "epoch", out);
        String(*t, path, "local", local);
        String(*t, path, "utc", utc);
        if (!error.empty())
            return;
        // The texts are for people; the number is what counts, so the texts must say the same.
        int64_t named = 0;
        // The local text must carry its offset and the UTC text must end in Z, and each must name
        // exactly the epoch second.
        if (!local.empty() && (!ParseTimeText(local, true, named) || named != out))
            error = "\"" + path + ".local\" does not name the time of \"" + path + ".epoch\"";
        else if (!utc.empty() && (!ParseTimeText(utc, false, named) || named != out))
            error = "\"" + path + ".utc\" does not name the time of \"" + path + ".epoch\"";
        // The corrected time is checked only after the recorded time itself has been read and
        // found consistent.
        if (error.empty() && Has(*t, "corrected"))
            Corrected(*t, path, out);
    }
    // The corrected time beside a recorded one: only with the recorder's clock offset, and the very
    // instant the offset gives (its texts that instant's second, as the recorded time's texts are).
    void Corrected(const Json& t, const std::string& where, int64_t tRecorded)
    {
        const Json* c = Member(t, where, "corrected", Json::value_t::object);
        if (!c)
            return;
        const std::string path = Path(where, "corrected");
        int64_t ms = 0;
        std::string local, utc;
        Int64(*c, path, "epochMillis", ms);
        String(*c, path, "local", local);
        String(*c, path, "utc", utc);
        if (!error.empty())
            return;
        // The bound on tRecorded keeps tRecorded * 1000 far from int64 overflow; with no clock
        // offset any corrected time is refused.
        if (nClockOffsetMs == 0 || tRecorded < -kFarSeconds || tRecorded > kFarSeconds ||
            ms != tRecorded * 1000 + nClockOffsetMs) {
            error = "\"" + path + ".epochMillis\" is not the time of \"" + where + ".epoch\" corrected by the clock offset";
            return;
        }
        // The texts carry the milliseconds after the seconds; the seconds must name the instant.
        const int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        // Removes ".mmm" after the seconds, giving the 25- or 20-character form ParseTimeText
        // accepts: a 29-character local text becomes 25. The milliseconds themselves are not
        // checked against epochMillis.
        auto cut = [](std::string text) { return text.size() > 23 && text[19] == '.' ? text.erase(19, 4) : text; };
        int64_t named = 0;
        if (!local.empty() && (!ParseTimeText(cut(local), true, named) || named != second))
            error = "\"" + path + ".local\" does not name the time of \"" + path + ".epochMillis\"";
        else if (!utc.empty() && (!ParseTimeText(cut(utc), false, named) || named != second))
            error = "\"" + path + ".utc\" does not name the time of \"" + path + ".epochMillis\"";
    }
    int64_t nClockOffsetMs = 0;  // the manifest's clock offset, read before any time
    // 2^40 seconds, so a bounded time times 1000 plus a bounded offset stays well inside int64.
    static constexpr int64_t kFarSeconds = int64_t{1} << 40;
    // The objects of an array member, each handed to fn with its path.
    template <class Fn>
    void Objects(const Json& o, const std::string& where, const char* key, Fn fn)
    {
        // A missing or wrong-kind array sets the error and the loop never runs; the loop stops at
        // the first element that is not an object or at any error an element causes.
        const Json* a = Member(o, where, key, Json::value_t::array);
        for (size_t i = 0; a && i < a->size() && error.empty(); ++i) {
            const std::string path = Item(where, key, i);
            if (!(*a)[i].is_object()) {
                error = "\"" + path + "\" is not an object";
                return;
            }
            fn(i, (*a)[i], path);
        }
    }
    void Files(const Json& o, const std::string& where, const char* key, std::vector<ManifestFile>& out)
    {
        // The output is sized before the elements are read so the callback can fill out[i] in
        // place; when the member is missing, out keeps what it held.
        if (const Json* a = Member(o, where, key, Json::value_t::array))
            out.assign(a->size(), ManifestFile());
        Objects(o, where, key, [&](size_t i, const Json& f, const std::string& path) {
            String(f, path, "path", out[i].path);
            Unsigned(f, path, "size", out[i].size);
            Hash(f, path, "sha256", false, out[i].sha256);
        });
    }
    void Parts(const Json& o, const std::string& where, const char* key, std::vector<ManifestPart>& out)
    {
        if (const Json* a = Member(o, where, key, Json::value_t::array))
            out.assign(a->size(), ManifestPart());
        Objects(o, where, key, [&](size_t i, const Json& f, const std::string& path) {
            String(f, path, "dataFile", out[i].dataFile);
            // The index bounds start at -1; the frame count at 0.
            Int(f, path, "firstIndex", -1, INT_MAX, out[i].nFirstIndex);
            Int(f, path, "lastIndex", -1, INT_MAX, out[i].nLastIndex);
            Int(f, path, "frames", 0, INT_MAX, out[i].nFrames);
        });
    }
    // A rectangle in picture pixels; its width and height at least minSide (0: an unset rectangle of
    // nothing applied is written with both 0).
    void Rect(const Json& o, const std::string& where, const char* key, int minSide, PixelRect& out)
    {
        const Json* r = Member(o, where, key, Json::value_t::object);
        if (!r)
            return;
        const std::string path = Path(where, key);
        Int(*r, path, "x", 0, INT_MAX, out.x);
        Int(*r, path, "y", 0, INT_MAX, out.y);
        // minSide is 1 for a given rectangle and 0 for an applied one, which the writer may leave
        // with no size.
        Int(*r, path, "width", minSide, INT_MAX, out.w);
        Int(*r, path, "height", minSide, INT_MAX, out.h);
    }
    void Masks(const Json& doc, std::vector<ManifestMask>& out)
    {
        if (const Json* a = Member(doc, "", "masks", Json::value_t::array))
            out.assign(a->size(), ManifestMask());
        Objects(doc, "", "masks", [&](size_t i, const Json& o, const std::string& path) {
            ManifestMask& m = out[i];
            // A text channel is handled here because Int would call any string "not a number";
            // "all" becomes -1, numbers 1 to 16 become 0 to 15.
            const auto channel = o.find("channel");
            if (channel != o.end() && channel->is_string()) {
                if (channel->get<std::string>() != "all")
                    error = "\"" + path + ".channel\" is neither a channel nor \"all\"";
                m.nChannel = -1;
            } else {
                int n = 0;
                Int(o, path, "channel", 1, 16, n);
                m.nChannel = n - 1;
            }
            Rect(o, path, "rect", 1, m.rect);
            Rect(o, path, "applied", 0, m.applied);
            Bool(o, path, "outside", m.bOutside);
            String(o, path, "fill", m.fill);
            // The fill must be "black" or "pixelate"; only pixelation requires and reads a block
            // size.
            if (error.empty() && m.fill == "pixelate")
                Int(o, path, "blockSize", 2, 64, m.nBlockSize);
            else if (error.empty() && m.fill != "black")
                error = "\"" + path + ".fill\" is neither \"black\" nor \"pixelate\"";
            // A time range comes whole or not at all.
            m.bTimed = Has(o, "from") || Has(o, "to");
            // If either end is present both are required: the missing one fails in Time as "is
            // missing".
            if (m.bTimed) {
                Time(o, path, "from", m.tFrom);
                Time(o, path, "to", m.tTo);
                if (error.empty() && m.tTo < m.tFrom)
                    error = "\"" + path + ".to\" lies before \"" + path + ".from\"";
            }
            // The frames object is required; when it is missing Member records the error.
            if (const Json* f = Member(o, path, "frames", Json::value_t::object)) {
                const std::string at = Path(path, "frames");
                Int(*f, at, "first", -1, INT_MAX, m.nFirstIndex);
                Int(*f, at, "last", -1, INT_MAX, m.nLastIndex);
                Int(*f, at, "count", 0, INT_MAX, m.nFrames);
            }
            if (Has(o, "path")) {
                if (const Json* keys = Member(o, path, "path", Json::value_t::array))
                    m.path.assign(keys->size(), ManifestMaskKey());
                Objects(o, path, "path", [&](size_t k, const Json& key, const std::string& keyPath) {
                    // The "at" text must be present and a string, but only atMicros is used.
                    std::string text;
                    String(key, keyPath, "at", text);
                    Int64(key, keyPath, "atMicros", m.path[k].tInstant);
                    Rect(key, keyPath, "rect", 1, m.path[k].rect);
                    Rect(key, keyPath, "applied", 0, m.path[k].applied);
                    // Keys must be strictly increasing in time; two keys at the same instant are
                    // refused.
                    if (error.empty() && k > 0 && m.path[k].tInstant <= m.path[k - 1].tInstant)
                        error = "\"" + keyPath + ".atMicros\" does not come after the key before it";
                });
            }
        });
    }
    // Frames named on their own (index, time and, when bReason, why).
    void Notes(const Json& o, const std::string& where, const char* key, bool bReason,
               std::vector<ManifestFrameNote>& out)
    {
        if (const Json* a = Member(o, where, key, Json::value_t::array))
            out.assign(a->size(), ManifestFrameNote());
        Objects(o, where, key, [&](size_t i, const Json& f, const std::string& path) {
            // Each note needs an index of 0 or more and a complete time.
            Int(f, path, "index", 0, INT_MAX, out[i].nIndex);
            Time(f, path, "time", out[i].tTime);
            if (bReason)
                String(f, path, "reason", out[i].reason);
        });
    }
    void Frame(const Json& o, const std::string& where, const char* key, ManifestFrame& out)
    {
        const Json* f = Member(o, where, key, Json::value_t::object);
        if (!f)
            return;
        const std::string path = Path(where, key);
        Int(*f, path, "index", -1, INT_MAX, out.nIndex);
        // The sub-second range matches the single byte the payload hash stores for it.
        Int(*f, path, "subSecond", 0, 255, out.nSubSecond);
        Time(*f, path, "time", out.tTime);
    }

private:
    // Numbers of every kind count as numbers here; Whole decides whether one is whole and fits.
    static bool OfKind(const Json& v, Json::value_t kind)
    {
        // Every numeric kind passes as an integer so that Whole can say "not whole" or "out of
        // range" instead of a bare "not a number".
        return kind == Json::value_t::number_integer ? v.is_number() : v.type() == kind;
    }
    static const char* KindName(Json::value_t kind)
    {
        switch (kind) {
        case Json::value_t::boolean: return "true or false";
        case Json::value_t::number_integer: return "a number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "of the kind expected";
        }
    }
};

// Fills m section by section; after the first error the remaining reads do nothing, and m may be
// half-filled, which is why ParseManifest reads into a local copy.
bool ReadFields(const Json& doc, ExportManifest& m, std::string& why)
{
    CManifestReader r;
    if (!doc.is_object()) {
        why = "the manifest is not a JSON object";
        return false;
    }
    std::string kind;
    int version = 0;
    r.String(doc, "", "manifest", kind);
    // The kind text is compared exactly; the message quotes the value found.
    if (r.error.empty() && kind != kManifestKind)
        r.error = "not a Quorvin export manifest (\"manifest\" is \"" + kind + "\")";
    r.Int(doc, "", "manifestVersion", 0, INT_MAX, version);
    // Only the exact version is accepted, both older and newer numbers are refused.
    if (r.error.empty() && version != kManifestVersion)
        r.error = "manifest version " + std::to_string(version) + " is not known (only " +
                  std::to_string(kManifestVersion) + ")";
    r.String(doc, "", "program", m.programVersion);
    // The clock offset first: the times are checked against it.
    m.nClockOffsetMs = 0;
    m.clockRecorder.clear();
    // Looked up without Member so that a missing or wrong-kind source is reported later, in its
    // turn, rather than here.
    if (const Json* s = doc.contains("source") && doc["source"].is_object() ? &doc["source"] : nullptr;
        s && CManifestReader::Has(*s, "clock")) {
        if (const Json* c = r.Member(*s, "source", "clock", Json::value_t::object)) {
            r.String(*c, "source.clock", "recorder", m.clockRecorder);
            r.Int64(*c, "source.clock", "offsetMillis", m.nClockOffsetMs);
            // Zero is refused because the writer omits the clock for offset 0, and the bounds are
            // about a year either way.
            if (r.error.empty() && (m.nClockOffsetMs == 0 || m.nClockOffsetMs < -kMostClockOffsetMs ||
                                    m.nClockOffsetMs > kMostClockOffsetMs))
                r.error = "\"source.clock.offsetMillis\" is out of range";
        }
        // Every time read after this checks its corrected value against this offset; without a
        // clock it stays 0, so any corrected time is an error.
        r.nClockOffsetMs = m.nClockOffsetMs;
    }

    if (const Json* s = r.Member(doc, "", "settings", Json::value_t::object)) {
        r.String(*s, "settings", "format", m.format);
        int channel = 0;
        // Read 1-based in 1 to 16 and stored 0-based.
        r.Int(*s, "settings", "channel", 1, 16, channel);
        m.nChannel = channel - 1;
        r.Bool(*s, "settings", "wholeTime", m.bWholeTime);
        r.Time(*s, "settings", "requestedStart", m.tRequestedStart);
        r.Time(*s, "settings", "requestedEnd", m.tRequestedEnd);
        r.Int(*s, "settings", "rate", 0, INT_MAX, m.nRate);
        r.String(*s, "settings", "captions", m.captions);
        // The crop is there only when the export holds part of the pictures.
        if (s->contains("crop")) {
            if (const Json* c = r.Member(*s, "settings", "crop", Json::value_t::object)) {
                r.Int(*c, "settings.crop", "x", 0, INT_MAX, m.crop.x);
                r.Int(*c, "settings.crop", "y", 0, INT_MAX, m.crop.y);
                r.Int(*c, "settings.crop", "width", 1, INT_MAX, m.crop.w);
                r.Int(*c, "settings.crop", "height", 1, INT_MAX, m.crop.h);
            }
        }
    }
    if (const Json* s = r.Member(doc, "", "source", Json::value_t::object)) {
        r.String(*s, "source", "recordingId", m.recordingId);
        r.Files(*s, "source", "files", m.sources);
        // Only a recording of several file pairs has parts.
        m.parts.clear();
        if (CManifestReader::Has(*s, "parts"))
            r.Parts(*s, "source", "parts", m.parts);
    }
    if (const Json* e = r.Member(doc, "", "exported", Json::value_t::object)) {
        r.Int(*e, "exported", "frames", 0, INT_MAX, m.nFrames);
        r.Int(*e, "exported", "damaged", 0, INT_MAX, m.nDamaged);
        r.Int(*e, "exported", "retimed", 0, INT_MAX, m.nRetimed);
        // Written since frames kept after damage are told apart; earlier manifests lack them.
        if (CManifestReader::Has(*e, "withoutKeyFrame"))
            r.Int(*e, "exported", "withoutKeyFrame", 0, INT_MAX, m.nNoKeyFrame);
        if (CManifestReader::Has(*e, "leftOut"))
            r.Notes(*e, "exported", "leftOut", true, m.leftOut);
        if (CManifestReader::Has(*e, "afterDamageFrames"))
            r.Notes(*e, "exported", "afterDamageFrames", false, m.afterDamage);
        r.Frame(*e, "exported", "first", m.first);
        r.Frame(*e, "exported", "last", m.last);
        // Each index must be a whole number in 0 to INT_MAX; a non-number gets its own message
        // before Whole is reached.
        if (const Json* d = r.Member(*e, "exported", "damagedIndexes", Json::value_t::array)) {
            m.damagedIndexes.clear();
            for (size_t i = 0; i < d->size() && r.error.empty(); ++i) {
                const std::string path = CManifestReader::Item("exported", "damagedIndexes", i);
                int64_t n = 0;
                if (!(*d)[i].is_number())
                    r.error = "\"" + path + "\" is not a number";
                else if (r.Whole((*d)[i], path, 0, INT_MAX, n))
                    m.damagedIndexes.push_back(static_cast<int>(n));
            }
        }
        // Gaps are required, each with a complete from and to time.
        if (const Json* g = r.Member(*e, "exported", "gaps", Json::value_t::array))
            m.gaps.assign(g->size(), ManifestGap());
        r.Objects(*e, "exported", "gaps", [&](size_t i, const Json& gap, const std::string& path) {
            r.Time(gap, path, "from", m.gaps[i].tFrom);
            r.Time(gap, path, "to", m.gaps[i].tTo);
        });
        // An empty payload hash is allowed here, unlike the file hashes.
        r.Hash(*e, "exported", "payloadSha256", true, m.payloadSha256);
    }
    // Outputs use the same layout as the source files, each with a required hash.
    r.Files(doc, "", "outputs", m.outputs);
    m.masks.clear();
    if (CManifestReader::Has(doc, "masks"))
        r.Masks(doc, m.masks);
    // Bookmarks come with their hash, or neither is there.
    if (CManifestReader::Has(doc, "bookmarks") || CManifestReader::Has(doc, "bookmarksSha256")) {
        if (const Json* a = r.Member(doc, "", "bookmarks", Json::value_t::array))
            m.bookmarks.assign(a->size(), ManifestBookmark());
        r.Objects(doc, "", "bookmarks", [&](size_t i, const Json& b, const std::string& path) {
            ManifestBookmark& mark = m.bookmarks[i];
            // Ids start at 1; channels are kept 1-based as written, unlike the settings channel.
            r.Int(b, path, "id", 1, INT_MAX, mark.nId);
            r.Int64(b, path, "startMicros", mark.tStart);
            r.Int64(b, path, "endMicros", mark.tEnd);
            r.String(b, path, "title", mark.title);
            r.String(b, path, "note", mark.note);
            if (const Json* c = r.Member(b, path, "channels", Json::value_t::array))
                for (size_t k = 0; k < c->size() && r.error.empty(); ++k) {
                    int64_t n = 0;
                    // A whole number outside 1 to 16 keeps Whole's message; anything else that is
                    // not a channel gets this one.
                    if ((*c)[k].is_number() && r.Whole((*c)[k], CManifestReader::Item(path, "channels", k), 1, 16, n))
                        mark.channels.push_back(static_cast<int>(n));
                    else if (r.error.empty())
                        r.error = "\"" + CManifestReader::Item(path, "channels", k) + "\" is not a channel";
                }
            if (const Json* t = r.Member(b, path, "tags", Json::value_t::array))
                for (size_t k = 0; k < t->size() && r.error.empty(); ++k) {
                    if ((*t)[k].is_string())
                        mark.tags.push_back((*t)[k].get<std::string>());
                    else
                        r.error = "\"" + CManifestReader::Item(path, "tags", k) + "\" is not a text";
                }
        });
        r.Hash(doc, "", "bookmarksSha256", false, m.bookmarksSha256);
    }
    // why is set either way, to "" on success.
    why = r.error;
    return r.error.empty();
}

// Nesting deeper than this, or more values than this, is no manifest: the parse stops there, so garbage
// cannot take the stack or gigabytes of memory. A manifest of a million damaged frames has about four
// million values.
constexpr int kMaxDepth = 32;
// 16 Mi values, about four times the million-damaged-frame manifest in the comment above.
constexpr size_t kMaxValues = 16u << 20;

// Thrown by the parse callback to stop the parse; caught in ParseManifest.
struct ParseStopped {
    // Shown after "not valid JSON: ".
    std::string why;
};

}  // namespace

bool ParseManifest(const std::string& text, ExportManifest& out, std::string* pWhy)
{
    std::string why;
    ExportManifest m;
    try {
        size_t nValues = 0;
        // Called for every parse event: depth over 32 stops the parse, and each value or container
        // start counts toward the limit. Returning true keeps every value.
        const Json::parser_callback_t limits = [&nValues](int depth, Json::parse_event_t event, Json&) {
            if (depth > kMaxDepth)
                throw ParseStopped{"nested too deeply"};
            if ((event == Json::parse_event_t::value || event == Json::parse_event_t::object_start ||
                 event == Json::parse_event_t::array_start) &&
                ++nValues > kMaxValues)
                throw ParseStopped{"too many values"};
            return true;
        };
        // The parse throws on bad syntax, on a limit or on a shortage of memory; each case is
        // caught below and turned into a reason.
        const Json doc = Json::parse(text, limits);
        // The signature is checked only for a manifest whose fields are all valid, and against the
        // raw text rather than a re-serialised document.
        if (ReadFields(doc, m, why))
            m.signature = CheckManifestSignature(text);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing
        // object - ..." : the byte and the reason after the library's prefix.
        std::string what = e.what();
        // Everything up to the first ": " is the library's prefix; without one the whole message
        // is kept.
        const size_t colon = what.find(": ");
        what = colon == std::string::npos ? what : what.substr(colon + 2);
        // The library counts bytes from 1; the message counts from 0, and 0 stays 0.
        why = "not valid JSON at byte " + std::to_string(e.byte > 0 ? e.byte - 1 : 0) + ": " + what;
    } catch (const ParseStopped& stopped) {
        why = "not valid JSON: " + stopped.why;
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read the manifest";
    } catch (const std::exception& e) {
        // Any other library exception becomes a reason as well, so none leaves this function.
        why = std::string("not a manifest: ") + e.what();
    }
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return false;
    }
    // out changes only on success; on failure it keeps what the caller had.
    out = std::move(m);
    return true;
}

bool ReadManifest(const std::string& path, ExportManifest& out, std::string* pWhy)
{
    // A manifest is small; anything far larger is not one, and is not read into memory whole.
    constexpr off_t kLargest = 32 << 20;
    auto fail = [&](const std::string& what) {
        if (pWhy)
            *pWhy = path + ": " + what;
        return false;
    };
    struct stat st {};
    std::string why;
    const int fd = OpenRegularFile(path, st, why);
    if (fd < 0)
        return fail(why);
    const FdCloser closer{fd};
    // Checked before reading and again while reading, since the file can grow after fstat.
    if (st.st_size > kLargest)
        return fail("too large for a manifest");
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ReadSome(fd, buf, sizeof buf, why);
        if (n < 0)
            return fail(why);
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kLargest))
            return fail("too large for a manifest");
    }
    // The parse reason gets the path in front of it through fail.
    if (!ParseManifest(text, out, &why))
        return fail(why);
    return true;
}
