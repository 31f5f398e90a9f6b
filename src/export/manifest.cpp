/*
 * Writes, reads and checks export manifests, and computes the SHA-256 hashes that they record.
 * CSha256 wraps an OpenSSL EVP digest. HashFile and CPayloadHasher use it for files and for frame
 * payloads. WriteManifest builds indented JSON with CJsonWriter and replaces the target through a
 * temporary ".part" file. On the reading side, ReadManifest loads a size-limited file, and
 * ParseManifest runs a strict whole-number JSON parser (CJsonParser) and then CManifestReader,
 * which checks each field's type and range and reports the first problem with its dotted path.
 */
#include "export/manifest.h"

#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "platform/utf8.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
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
    // The context is owned here and freed by the destructor; it is null when EVP_MD_CTX_new
    // failed, and then ok stays false.
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;  // the context is set up and no call has failed since

    // Sets up a fresh SHA-256 computation. With a null context or a failed init, ok is false, so
    // Update does nothing and FinishHex returns "".
    void Start() { ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1; }
};

CSha256::CSha256() : m_pImpl(new Impl)
{
    m_pImpl->ctx = EVP_MD_CTX_new();
    m_pImpl->Start();
}

CSha256::~CSha256()
{
    // EVP_MD_CTX_free accepts a null context, so a failed allocation needs no check here.
    EVP_MD_CTX_free(m_pImpl->ctx);
}

void CSha256::Update(const void* pData, size_t nBytes)
{
    // Once a call has failed, ok stays false and later data is ignored until FinishHex restarts
    // the digest; zero-length updates are skipped.
    if (m_pImpl->ok && nBytes > 0)
        m_pImpl->ok = EVP_DigestUpdate(m_pImpl->ctx, pData, nBytes) == 1;
}

std::string CSha256::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string hex;
    // A SHA-256 digest must be 32 bytes long. Each byte becomes two lower-case hex digits, so 0xA7
    // gives "a7" and the result is 64 characters; any failure returns "".
    if (m_pImpl->ok && EVP_DigestFinal_ex(m_pImpl->ctx, digest, &length) == 1 && length == 32) {
        static const char kDigits[] = "0123456789abcdef";
        hex.reserve(64);
        for (unsigned int i = 0; i < length; ++i) {
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 15];
        }
    }
    // Restarting whether or not the digest succeeded lets the same object hash the next input from
    // a clean state.
    m_pImpl->Start();
    return hex;
}

namespace {

// A descriptor closed when it goes out of scope.
struct FdCloser {
    // Built only after a successful open, so the descriptor is always a valid one to close.
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Opens path for reading when it is a regular file: the descriptor and the file's status, or -1 with
// the reason in why.
int OpenRegularFile(const std::string& path, struct stat& st, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // fstat failure and non-regular files such as directories or devices are rejected; the
    // descriptor is closed here because no FdCloser owns it yet.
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
        // A read that a signal interrupts (EINTR) is retried; any other error ends with strerror's
        // text.
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            why = std::strerror(errno);
            return -1;
        }
    }
}

}  // namespace

// The file is read in 1 MiB blocks. The size reported is the count of bytes actually hashed, not
// the size that stat reported. hexOut and sizeOut are set only on success, and any reason is
// prefixed with the path.
bool HashFile(const std::string& path, std::string& hexOut, uint64_t& sizeOut, std::string* pWhy)
{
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
    constexpr size_t kBlock = 1u << 20;
    // nothrow new turns an allocation failure into a returned reason instead of an exception.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlock]);
    if (!block)
        return fail("no memory for a read buffer");
    CSha256 sha;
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
    // An empty hex string means that some EVP call failed somewhere during hashing.
    if (hex.empty())
        return fail("the SHA-256 digest could not be computed");
    hexOut = hex;
    sizeOut = total;
    return true;
}

// Each frame contributes a 9-byte prefix and then its payload, so the hash covers each frame's
// position and time as well as its bytes. The prefix is the index and the time, each as 32-bit
// little-endian (index 5 gives 05 00 00 00), then the sub-second value as one byte. The fixed byte
// order makes the hash the same on any host; a negative time is stored as its two's-complement
// bits.
void CPayloadHasher::Add(int nIndex, int32_t tTime, int nSubSecond, const uint8_t* pPayload, size_t nLength)
{
    unsigned char prefix[9];
    platform::StoreLe32(prefix, static_cast<uint32_t>(nIndex));
    platform::StoreLe32(prefix + 4, static_cast<uint32_t>(tTime));
    prefix[8] = static_cast<unsigned char>(nSubSecond);
    m_sha.Update(prefix, sizeof prefix);
    m_sha.Update(pPayload, nLength);
    ++m_nFrames;
}

std::string CPayloadHasher::FinishHex()
{
    // FinishHex restarts the digest; m_nFrames is not reset here.
    return m_sha.FinishHex();
}

// ---------------------------------------------------------------------------------------------------
// Times

namespace {

// "2024-05-14 10:00:00+02:00" (local time with the zone's offset then) and "2024-05-14T08:00:00Z"; ""
// when the C library cannot break the time (the formatters then return a parenthesised remark).
std::string LocalText(int64_t t)
{
    // The formatter's parenthesised remark is mapped to "", which the reader's Time treats as "no
    // text to check".
    const std::string text = platform::FormatLocalWithOffset(t);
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
    // With an offset, the text is 25 characters, with a '+' or '-' at position 19 after the date
    // and time; the UTC form is 20 characters ending in 'Z'. Any other shape is rejected before
    // parsing.
    const bool hasOffset = withOffset ? text.size() == 25 && (text[19] == '+' || text[19] == '-')
                                      : text.size() == 20 && text.back() == 'Z';
    return hasOffset && platform::ParseTimeArgument(text, out);
}

// ---------------------------------------------------------------------------------------------------
// Writing

void AppendEscaped(std::string& out, const std::string& s)
{
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += ch;  // other bytes as they are (UTF-8 passes through unchanged)
            }
        }
    }
    out += '"';
}

// Builds indented JSON; every member goes on a line of its own.
class CJsonWriter {
public:
    std::string text;

    // key is null for an array element and for the top-level object. The pushed flag records that
    // the new container has no member yet.
    void Open(const char* key, char bracket)
    {
        Key(key);
        text += bracket;
        m_first.push_back(true);
    }
    // The level is popped before indenting, so the closing bracket lines up with the line that
    // opened it; an empty container comes out as "{", a newline, then "}".
    void Close(char bracket)
    {
        m_first.pop_back();
        text += '\n';
        Indent();
        text += bracket;
    }
    void String(const char* key, const std::string& v)
    {
        Key(key);
        AppendEscaped(text, v);
    }
    void Int(const char* key, int64_t v)
    {
        Key(key);
        text += std::to_string(v);
    }
    // Used for file sizes, which are uint64_t and would not fit int64_t in full.
    void Unsigned(const char* key, uint64_t v)
    {
        Key(key);
        text += std::to_string(v);
    }
    void Bool(const char* key, bool v)
    {
        Key(key);
        text += v ? "true" : "false";
    }
    // An array of numbers on one line.
    void Ints(const char* key, const std::vector<int>& v)
    {
        Key(key);
        text += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                text += ", ";
            text += std::to_string(v[i]);
        }
        text += ']';
    }
    // The epoch number is the value that counts; the local and UTC texts are for people, and
    // ReadManifest checks that they name the same instant.
    void Time(const char* key, int64_t t)
    {
        Open(key, '{');
        Int("epoch", t);
        String("local", LocalText(t));
        String("utc", UtcText(t));
        Close('}');
    }
    void File(const char* key, const ManifestFile& f)
    {
        Open(key, '{');
        String("path", f.path);
        Unsigned("size", f.size);
        String("sha256", f.sha256);
        Close('}');
    }
    // Frames named on their own: index, time and, when bReason, why.
    void Notes(const char* key, const std::vector<ManifestFrameNote>& v, bool bReason)
    {
        Open(key, '[');
        for (const ManifestFrameNote& f : v) {
            Open(nullptr, '{');
            Int("index", f.nIndex);
            Time("time", f.tTime);
            if (bReason)
                String("reason", f.reason);
            Close('}');
        }
        Close(']');
    }
    void Frame(const char* key, const ManifestFrame& f)
    {
        Open(key, '{');
        Int("index", f.nIndex);
        Int("subSecond", f.nSubSecond);
        Time("time", f.tTime);
        Close('}');
    }

private:
    // Starts a member (key non-null) or an array element (key null).
    void Key(const char* key)
    {
        if (!m_first.empty()) {
            if (!m_first.back())
                text += ',';
            m_first.back() = false;
            text += '\n';
            Indent();
        }
        if (key) {
            AppendEscaped(text, key);
            text += ": ";
        }
    }
    // Two spaces for each open container.
    void Indent() { text.append(2 * m_first.size(), ' '); }

    std::vector<bool> m_first;  // per open object or array: no member written yet
};

// The reader rejects any document whose "manifest" string differs from this constant, or whose
// version is not exactly kManifestVersion.
const char kManifestKind[] = "quorvin-export";
constexpr int kManifestVersion = 1;

}  // namespace

// The whole document is built in memory first. It is then written to path + ".part", synced,
// closed and renamed over path, so under POSIX rename semantics path holds either its old content
// or the complete new manifest.
bool WriteManifest(const ExportManifest& m, const std::string& path, std::string* pWhy)
{
    CJsonWriter w;
    w.Open(nullptr, '{');
    w.String("manifest", kManifestKind);
    w.Int("manifestVersion", kManifestVersion);
    w.String("program", m.programVersion);

    w.Open("settings", '{');
    w.String("format", m.format);
    // The channel is written 1-based; the reader accepts 1 to 16 and subtracts 1 again.
    w.Int("channel", m.nChannel + 1);
    w.Bool("wholeTime", m.bWholeTime);
    w.Time("requestedStart", m.tRequestedStart);
    w.Time("requestedEnd", m.tRequestedEnd);
    w.Int("rate", m.nRate);
    w.String("captions", m.captions);
    w.Close('}');

    w.Open("source", '{');
    w.String("recordingId", m.recordingId);
    w.Open("files", '[');
    for (const ManifestFile& f : m.sources)
        w.File(nullptr, f);
    w.Close(']');
    w.Close('}');

    w.Open("exported", '{');
    w.Int("frames", m.nFrames);
    w.Int("damaged", m.nDamaged);
    w.Int("withoutKeyFrame", m.nNoKeyFrame);
    // Only the count is written here; the frames themselves go into "afterDamageFrames" below.
    w.Int("afterDamage", static_cast<int64_t>(m.afterDamage.size()));
    w.Int("retimed", m.nRetimed);
    w.Frame("first", m.first);
    w.Frame("last", m.last);
    w.Ints("damagedIndexes", m.damagedIndexes);
    w.Notes("leftOut", m.leftOut, true);
    w.Notes("afterDamageFrames", m.afterDamage, false);
    w.Open("gaps", '[');
    for (const ManifestGap& g : m.gaps) {
        w.Open(nullptr, '{');
        w.Time("from", g.tFrom);
        w.Time("to", g.tTo);
        w.Close('}');
    }
    w.Close(']');
    w.String("payloadSha256", m.payloadSha256);
    w.Close('}');

    w.Open("outputs", '[');
    for (const ManifestFile& f : m.outputs)
        w.File(nullptr, f);
    w.Close(']');
    w.Close('}');
    w.text += '\n';

    const std::string temp = path + ".part";
    // Every failure removes the temporary file, including when the rename fails, so no ".part"
    // file is left behind.
    auto fail = [&](const std::string& file, int error) {
        if (pWhy)
            *pWhy = file + ": " + std::strerror(error);
        ::unlink(temp.c_str());
        return false;
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(temp, errno);
    size_t done = 0;
    while (done < w.text.size()) {
        const ssize_t n = ::write(fd, w.text.data() + done, w.text.size() - done);
        // A write interrupted by a signal is retried; a write that returns 0 is reported as EIO,
        // so the loop cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(temp, error);
        }
        done += static_cast<size_t>(n);
    }
    // EINVAL from fsync (a file that cannot be synced) is accepted as success; any other fsync
    // error fails the write.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        return fail(temp, error);
    }
    if (::close(fd) != 0)
        return fail(temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(path, errno);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Reading

namespace {

// Numbers are kept as a sign and a magnitude, so "-0" is negative with magnitude 0. Object members
// stay in document order, duplicates included; lookups take the first match.
struct JValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    bool negative = false;  // Number: sign and magnitude of a whole number
    uint64_t magnitude = 0;
    std::string s;
    std::vector<JValue> items;     // Array elements, or Object member values
    std::vector<std::string> keys; // Object member names, parallel to items
};

// A strict JSON parser for the subset a manifest uses: whole numbers only. Nesting is limited, so
// deeply nested garbage cannot exhaust the stack.
class CJsonParser {
public:
    explicit CJsonParser(const std::string& text) : m_text(text) {}

    // Only whitespace may follow the single top-level value; anything else fails with the byte
    // offset.
    bool ParseDocument(JValue& v)
    {
        SkipSpace();
        if (!ParseValue(v, 0))
            return false;
        SkipSpace();
        if (m_pos != m_text.size())
            return Fail("text after the end of the document");
        return true;
    }
    const std::string& Error() const { return m_error; }

private:
    // Each object or array adds one level of depth; a container at level 33 fails.
    static constexpr int kMaxDepth = 32;
    // Values in one document: a manifest of a million damaged frames has about as many; far more is
    // garbage, which must not take gigabytes of memory.
    static constexpr size_t kMaxValues = 4u << 20;

    // Only the first error is kept, because later failures are consequences of it; the message
    // includes the byte offset where parsing stopped.
    bool Fail(const std::string& what)
    {
        if (m_error.empty())
            m_error = "not valid JSON at byte " + std::to_string(m_pos) + ": " + what;
        return false;
    }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Every caller checks AtEnd before Peek.
    char Peek() const { return m_text[m_pos]; }
    void SkipSpace()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_pos;
    }
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        // compare clamps at the end of the text, so a cut-off word such as "tru" fails here rather
        // than reading past the end.
        if (m_text.compare(m_pos, n, word) != 0)
            return Fail("unknown word");
        m_pos += n;
        return true;
    }

    // The count covers every value in the document, containers and members alike, across all
    // nesting levels.
    bool ParseValue(JValue& v, int depth)
    {
        if (++m_nValues > kMaxValues)
            return Fail("too many values");
        if (AtEnd())
            return Fail("the text ends where a value should be");
        switch (Peek()) {
        case '{':
            return ParseObject(v, depth + 1);
        case '[':
            return ParseArray(v, depth + 1);
        case '"':
            v.kind = JValue::String;
            return ParseString(v.s);
        case 't':
            v.kind = JValue::Bool;
            v.b = true;
            return Literal("true");
        case 'f':
            v.kind = JValue::Bool;
            v.b = false;
            return Literal("false");
        case 'n':
            v.kind = JValue::Null;
            return Literal("null");
        default:
            return ParseNumber(v);
        }
    }

    // The list an object and an array share: the opening character under m_pos, items separated by
    // single commas, then the closing character (no comma before it). item parses one item, starting
    // at its first character.
    template <class ParseItem>
    bool ParseList(JValue& v, int depth, JValue::Kind kind, char close, const char* inside, ParseItem item)
    {
        // After a comma an item must follow: in an array, ']' reaches ParseNumber and fails with
        // "a value expected"; in an object it fails as a missing member name. Trailing commas are
        // therefore rejected.
        if (depth > kMaxDepth)
            return Fail("nested too deeply");
        v.kind = kind;
        ++m_pos;  // '{' or '['
        SkipSpace();
        if (!AtEnd() && Peek() == close) {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (!item())
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail(std::string("the text ends inside ") + inside);
            if (Peek() == close) {
                ++m_pos;
                return true;
            }
            if (Peek() != ',')
                return Fail(std::string("',' or '") + close + "' expected");
            ++m_pos;
        }
    }

    bool ParseObject(JValue& v, int depth)
    {
        // The key is pushed together with an empty value before the value is parsed, so keys and
        // items stay the same length even when parsing stops partway.
        return ParseList(v, depth, JValue::Object, '}', "an object", [&] {
            if (AtEnd())
                return Fail("the text ends inside an object");
            if (Peek() != '"')
                return Fail("a member name in quotes expected");
            std::string key;
            if (!ParseString(key))
                return false;
            SkipSpace();
            if (AtEnd() || Peek() != ':')
                return Fail("':' expected after a member name");
            ++m_pos;
            SkipSpace();
            v.keys.push_back(std::move(key));
            v.items.emplace_back();
            return ParseValue(v.items.back(), depth);
        });
    }

    bool ParseArray(JValue& v, int depth)
    {
        return ParseList(v, depth, JValue::Array, ']', "an array", [&] {
            v.items.emplace_back();
            return ParseValue(v.items.back(), depth);
        });
    }

    bool Hex4(uint32_t& out)
    {
        // m_pos never passes the text's size, so the subtraction cannot wrap.
        if (m_text.size() - m_pos < 4)
            return Fail("the text ends inside a \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0)
                return Fail("a \\u escape needs four hex digits");
            out = out * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Bytes of 0x20 and above are copied as they are, non-ASCII included; raw control characters
    // must be escaped.
    bool ParseString(std::string& out)
    {
        ++m_pos;  // opening quote
        for (;;) {
            if (AtEnd())
                return Fail("the text ends inside a string");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return Fail("a control character inside a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (AtEnd())
                return Fail("the text ends inside an escape");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!Hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return Fail("a low surrogate without a high one");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_text.compare(m_pos, 2, "\\u") != 0)
                        return Fail("a high surrogate without a low one");
                    m_pos += 2;
                    if (!Hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return Fail("a high surrogate without a low one");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                platform::AppendUtf8(out, cp);
                break;
            }
            default:
                return Fail("an unknown escape");
            }
        }
    }

    // Only whole numbers are accepted. An optional '-' is followed by digits with no leading zero,
    // and the value must fit in 64 bits. The bounds check tests magnitude > (UINT64_MAX - digit) /
    // 10 before multiplying, so the magnitude cannot wrap.
    bool ParseNumber(JValue& v)
    {
        v.kind = JValue::Number;
        if (Peek() == '-') {
            v.negative = true;
            ++m_pos;
        }
        if (AtEnd() || Peek() < '0' || Peek() > '9')
            return Fail("a value expected");
        // "0" alone is accepted and "01" is not; "0.5" passes this check but fails on the '.'
        // below.
        if (Peek() == '0' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] >= '0' && m_text[m_pos + 1] <= '9')
            return Fail("a number with a leading zero");
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            const unsigned digit = static_cast<unsigned>(Peek() - '0');
            if (v.magnitude > (UINT64_MAX - digit) / 10)
                return Fail("a number too large");
            v.magnitude = v.magnitude * 10 + digit;
            ++m_pos;
        }
        if (!AtEnd() && (Peek() == '.' || Peek() == 'e' || Peek() == 'E'))
            return Fail("a number that is not whole");
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    size_t m_nValues = 0;
    std::string m_error;
};

// Takes the fields of a manifest out of the parsed document; the first problem is kept with the path of
// the field it concerns ("exported.first.index").
class CManifestReader {
public:
    // Holds the first problem found; every reading method does nothing once it is set, so callers
    // can read many fields in a row and check error once.
    std::string error;

    // The first member with the given name is used. kNames follows the order of JValue::Kind, so a
    // wrong type is reported by the expected kind's name.
    const JValue* Member(const JValue& object, const std::string& where, const char* key, JValue::Kind kind)
    {
        if (!error.empty())
            return nullptr;
        const std::string path = where.empty() ? key : where + "." + key;
        for (size_t i = 0; i < object.keys.size(); ++i) {
            if (object.keys[i] != key)
                continue;
            if (object.items[i].kind != kind) {
                static const char* const kNames[] = {"null", "true or false", "a number", "a string", "an array",
                                                     "an object"};
                error = "\"" + path + "\" is not " + kNames[kind];
                return nullptr;
            }
            return &object.items[i];
        }
        error = "\"" + path + "\" is missing";
        return nullptr;
    }

    bool Whole(const JValue& v, const std::string& path, int64_t lo, int64_t hi, int64_t& out)
    {
        if (!error.empty())
            return false;
        // A negative number may reach INT64_MAX + 1, because INT64_MIN has that magnitude. For -5,
        // the magnitude 5 becomes 0 - 5 in unsigned arithmetic, and casting that to int64_t gives
        // -5.
        const bool fits = v.negative ? v.magnitude <= static_cast<uint64_t>(INT64_MAX) + 1
                                     : v.magnitude <= static_cast<uint64_t>(INT64_MAX);
        const int64_t n = !fits ? 0
                          : v.negative ? static_cast<int64_t>(0 - v.magnitude)
                                       : static_cast<int64_t>(v.magnitude);
        if (!fits || n < lo || n > hi) {
            error = "\"" + path + "\" is out of range";
            return false;
        }
        out = n;
        return true;
    }

    // out is left unchanged when the member is missing, has the wrong type or is out of range.
    void Int(const JValue& o, const std::string& where, const char* key, int64_t lo, int64_t hi, int& out)
    {
        int64_t n = 0;
        if (const JValue* v = Member(o, where, key, JValue::Number); v && Whole(*v, Path(where, key), lo, hi, n))
            out = static_cast<int>(n);
    }
    void Int64(const JValue& o, const std::string& where, const char* key, int64_t& out)
    {
        if (const JValue* v = Member(o, where, key, JValue::Number))
            Whole(*v, Path(where, key), INT64_MIN, INT64_MAX, out);
    }
    void Unsigned(const JValue& o, const std::string& where, const char* key, uint64_t& out)
    {
        if (const JValue* v = Member(o, where, key, JValue::Number)) {
            // "-0" passes as 0; any other negative number is out of range for an unsigned field.
            if (v->negative && v->magnitude != 0)
                error = "\"" + Path(where, key) + "\" is out of range";
            else
                out = v->magnitude;
        }
    }
    void String(const JValue& o, const std::string& where, const char* key, std::string& out)
    {
        if (const JValue* v = Member(o, where, key, JValue::String))
            out = v->s;
    }
    void Bool(const JValue& o, const std::string& where, const char* key, bool& out)
    {
        if (const JValue* v = Member(o, where, key, JValue::Bool))
            out = v->b;
    }
    // A SHA-256 in hex: 64 lower-case hex digits, or "" where emptyAllowed.
    void Hash(const JValue& o, const std::string& where, const char* key, bool emptyAllowed, std::string& out)
    {
        // An empty string is allowed only where emptyAllowed is true; otherwise the value must be
        // exactly 64 characters of 0-9 and a-f, so upper-case digits fail.
        String(o, where, key, out);
        if (!error.empty() || (emptyAllowed && out.empty()))
            return;
        bool ok = out.size() == 64;
        for (const char c : out)
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok)
            error = "\"" + Path(where, key) + "\" is not a SHA-256 (64 lower-case hex digits)";
    }
    // All three members must be present. An empty text is not checked, because the writer leaves
    // it empty when the time could not be formatted; a text that is present must parse and give
    // the epoch value exactly.
    void Time(const JValue& o, const std::string& where, const char* key, int64_t& out)
    {
        const JValue* t = Member(o, where, key, JValue::Object);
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
        if (!local.empty() && (!ParseTimeText(local, true, named) || named != out))
            error = "\"" + path + ".local\" does not name the time of \"" + path + ".epoch\"";
        else if (!utc.empty() && (!ParseTimeText(utc, false, named) || named != out))
            error = "\"" + path + ".utc\" does not name the time of \"" + path + ".epoch\"";
    }
    void File(const JValue& f, const std::string& path, ManifestFile& out)
    {
        if (f.kind != JValue::Object) {
            if (error.empty())
                error = "\"" + path + "\" is not an object";
            return;
        }
        String(f, path, "path", out.path);
        Unsigned(f, path, "size", out.size);
        Hash(f, path, "sha256", false, out.sha256);
    }
    void Files(const JValue& o, const std::string& where, const char* key, std::vector<ManifestFile>& out)
    {
        const JValue* a = Member(o, where, key, JValue::Array);
        if (!a)
            return;
        // out is sized before its entries are read, so after an error it may hold partly filled
        // entries; ParseManifest passes a result on only when there is no error.
        out.assign(a->items.size(), ManifestFile());
        for (size_t i = 0; i < a->items.size() && error.empty(); ++i)
            File(a->items[i], Path(where, key) + "[" + std::to_string(i) + "]", out[i]);
    }
    // Whether an object has a member: for the fields that manifests of earlier versions do not have.
    static bool Has(const JValue& o, const char* key)
    {
        return std::find(o.keys.begin(), o.keys.end(), key) != o.keys.end();
    }
    // Frames named on their own (index, time and, when bReason, why).
    void Notes(const JValue& o, const std::string& where, const char* key, bool bReason,
               std::vector<ManifestFrameNote>& out)
    {
        const JValue* a = Member(o, where, key, JValue::Array);
        if (!a)
            return;
        out.assign(a->items.size(), ManifestFrameNote());
        for (size_t i = 0; i < a->items.size() && error.empty(); ++i) {
            const std::string path = Path(where, key) + "[" + std::to_string(i) + "]";
            if (a->items[i].kind != JValue::Object) {
                error = "\"" + path + "\" is not an object";
                return;
            }
            // A note's index must be 0 or more, while a first or last frame may be -1.
            Int(a->items[i], path, "index", 0, INT_MAX, out[i].nIndex);
            Time(a->items[i], path, "time", out[i].tTime);
            if (bReason)
                String(a->items[i], path, "reason", out[i].reason);
        }
    }
    void Frame(const JValue& o, const std::string& where, const char* key, ManifestFrame& out)
    {
        const JValue* f = Member(o, where, key, JValue::Object);
        if (!f)
            return;
        const std::string path = Path(where, key);
        Int(*f, path, "index", -1, INT_MAX, out.nIndex);
        Int(*f, path, "subSecond", 0, 255, out.nSubSecond);
        Time(*f, path, "time", out.tTime);
    }

    static std::string Path(const std::string& where, const char* key)
    {
        return where.empty() ? key : where + "." + key;
    }
};

// The kind and version checks only set error; the calls after them then do nothing, so the first
// problem is the one reported.
bool ReadFields(const JValue& doc, ExportManifest& m, std::string& why)
{
    CManifestReader r;
    if (doc.kind != JValue::Object) {
        why = "the manifest is not a JSON object";
        return false;
    }
    std::string kind;
    int version = 0;
    r.String(doc, "", "manifest", kind);
    if (r.error.empty() && kind != kManifestKind)
        r.error = "not a Quorvin export manifest (\"manifest\" is \"" + kind + "\")";
    r.Int(doc, "", "manifestVersion", 0, INT_MAX, version);
    if (r.error.empty() && version != kManifestVersion)
        r.error = "manifest version " + std::to_string(version) + " is not known (only " +
                  std::to_string(kManifestVersion) + ")";
    r.String(doc, "", "program", m.programVersion);

    if (const JValue* s = r.Member(doc, "", "settings", JValue::Object)) {
        r.String(*s, "settings", "format", m.format);
        int channel = 0;
        // Channels 1 to 16 in the file become 0 to 15 in memory.
        r.Int(*s, "settings", "channel", 1, 16, channel);
        m.nChannel = channel - 1;
        r.Bool(*s, "settings", "wholeTime", m.bWholeTime);
        r.Time(*s, "settings", "requestedStart", m.tRequestedStart);
        r.Time(*s, "settings", "requestedEnd", m.tRequestedEnd);
        r.Int(*s, "settings", "rate", 0, INT_MAX, m.nRate);
        r.String(*s, "settings", "captions", m.captions);
    }
    if (const JValue* s = r.Member(doc, "", "source", JValue::Object)) {
        r.String(*s, "source", "recordingId", m.recordingId);
        r.Files(*s, "source", "files", m.sources);
    }
    if (const JValue* e = r.Member(doc, "", "exported", JValue::Object)) {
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
        if (const JValue* d = r.Member(*e, "exported", "damagedIndexes", JValue::Array)) {
            m.damagedIndexes.clear();
            for (size_t i = 0; i < d->items.size() && r.error.empty(); ++i) {
                const std::string path = "exported.damagedIndexes[" + std::to_string(i) + "]";
                int64_t n = 0;
                // Each element must be a whole number from 0 to INT_MAX.
                if (d->items[i].kind != JValue::Number)
                    r.error = "\"" + path + "\" is not a number";
                else if (r.Whole(d->items[i], path, 0, INT_MAX, n))
                    m.damagedIndexes.push_back(static_cast<int>(n));
            }
        }
        if (const JValue* g = r.Member(*e, "exported", "gaps", JValue::Array)) {
            m.gaps.assign(g->items.size(), ManifestGap());
            for (size_t i = 0; i < g->items.size() && r.error.empty(); ++i) {
                const std::string path = "exported.gaps[" + std::to_string(i) + "]";
                if (g->items[i].kind != JValue::Object) {
                    r.error = "\"" + path + "\" is not an object";
                    break;
                }
                r.Time(g->items[i], path, "from", m.gaps[i].tFrom);
                r.Time(g->items[i], path, "to", m.gaps[i].tTo);
            }
        }
        // An empty payload hash is accepted.
        r.Hash(*e, "exported", "payloadSha256", true, m.payloadSha256);
    }
    r.Files(doc, "", "outputs", m.outputs);
    why = r.error;
    return r.error.empty();
}

}  // namespace

// The result goes into a local manifest and is moved into out only on success, so out is untouched
// on failure; memory exhaustion while parsing becomes a returned reason instead of an exception.
bool ParseManifest(const std::string& text, ExportManifest& out, std::string* pWhy)
{
    std::string why;
    ExportManifest m;
    try {
        JValue doc;
        CJsonParser parser(text);
        if (!parser.ParseDocument(doc))
            why = parser.Error();
        else
            ReadFields(doc, m, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read the manifest";
    }
    if (!why.empty()) {
        if (pWhy)
            *pWhy = why;
        return false;
    }
    out = std::move(m);
    return true;
}

// The size is checked once from fstat and again while reading, so a file that grows after fstat
// still cannot exceed 32 MiB in memory.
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
    if (!ParseManifest(text, out, &why))
        return fail(why);
    return true;
}
