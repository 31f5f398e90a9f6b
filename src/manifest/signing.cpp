/*
 * Makes, loads and uses Ed25519 examiner keys through OpenSSL, and signs and checks export
 * manifests and detached file signatures. A key file is text: a first line naming its kind, "Name:
 * " and other header lines, then a PEM block. ReadHeader reads the lines before the PEM, and
 * OpenSSL's PEM reader parses the same text. CExaminerKey::Sign produces the raw 64-byte signature
 * that SignManifestText and SignFileDetached store. VerifySignature is the single check behind
 * CheckManifestSignature and VerifyFileDetached. A manifest's signature covers CanonicalBytes (the
 * document without signature.value, compact, members sorted), so signer and checker agree on the
 * bytes whatever the written member order or indentation.
 */
#include "manifest/signing.h"

#include "manifest/manifest.h"
#include "platform/file.h"
#include "platform/settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The exact first line of a private key file: Load refuses any other first line.
const char kPrivateHeader[] = "Quorvin examiner key";
// First line of the public key text FileText writes; ReadPublicKeyFile does not compare the first
// line, so a bare PEM public key file is read too.
const char kPublicHeader[] = "Quorvin examiner public key";
// The field prefixes are matched at the start of a line, and sizeof minus one skips the prefix to
// leave the value.
const char kNameField[] = "Name: ";
const char kFingerprintField[] = "Fingerprint: ";
// A key file is a few hundred bytes; anything larger is not one and is not read whole.
constexpr size_t kMostKeyFileBytes = 64 * 1024;
// A manifest nests six levels; deeper text is not one, and is not parsed into the stack.
constexpr int kMostDepth = 32;

// Deleters let unique_ptr free the OpenSSL objects on every early return of the functions below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's last error in words, its queue emptied ("" when it holds none).
std::string OpenSslError()
{
    // ERR_get_error pops one entry at a time until it returns zero, so the loop both empties the
    // queue and keeps the last text it saw.
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text = buf;  // the last one is the outermost
    }
    return text;
}

// A PEM key that asks for a passphrase is not ours: refuse it instead of prompting on the terminal.
int NoPassphrase(char*, int, int, void*)
{
    // Returning -1 from the passphrase callback makes PEM reading of an encrypted key fail, which
    // Load and ReadPublicKeyFile report as an unreadable key.
    return -1;
}

std::string Base64(const std::string& bytes)
{
    // Base64 needs 4 characters per started 3 bytes, plus one for the terminating zero
    // EVP_EncodeBlock writes: 32 bytes give 44 characters and 64 give 88. The resize below drops
    // the terminator.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Decodes text as base64 of exactly nBytes bytes; false for anything else.
bool FromBase64(const std::string& text, size_t nBytes, std::string& out)
{
    // The length must be exactly that of the encoding of nBytes: 44 characters for a 32-byte key
    // and 88 for a 64-byte signature, padding included.
    if (text.size() != 4 * ((nBytes + 2) / 3))
        return false;
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return false;
    // Decoding gives at most 3 bytes per 4 characters, so a buffer the size of the text is always
    // large enough.
    std::string bytes(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding's zero bytes too.
    if (n < 0 || static_cast<size_t>(n) < nBytes || static_cast<size_t>(n) > nBytes + 2)
        return false;
    // Cuts off the zero bytes that stand for the padding.
    bytes.resize(nBytes);
    // The text must be the one encoding of those bytes (no stray bits in the last character).
    if (Base64(bytes) != text)
        return false;
    out = std::move(bytes);
    return true;
}

std::string HexSha256(const std::string& bytes)
{
    // Empty when the digest cannot be made, since FinishHex then gives "".
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.FinishHex();
}

// The header lines before the PEM: the first line, and the values of "Name: " and "Fingerprint: ".
struct KeyHeader {
    std::string first;
    std::string name;
    std::string fingerprint;
    bool bHasName = false;
    bool bHasFingerprint = false;
};

// Lines are read up to the first "-----BEGIN" line. The first line is kept as it is, and a later
// line that repeats a field overwrites it. A trailing '\r' is dropped, so a file with CRLF line
// ends reads the same. Lines with no known prefix are passed over, and empty text gives an empty
// first line.
KeyHeader ReadHeader(const std::string& text)
{
    KeyHeader h;
    size_t at = 0;
    bool bFirst = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // After the last line, at can pass the end of the text by one, which simply ends the loop.
        at = end + 1;
        if (line.rfind("-----BEGIN", 0) == 0)
            break;
        if (bFirst) {
            h.first = line;
            bFirst = false;
        } else if (line.rfind(kNameField, 0) == 0) {
            h.name = line.substr(sizeof kNameField - 1);
            h.bHasName = true;
        } else if (line.rfind(kFingerprintField, 0) == 0) {
            h.fingerprint = line.substr(sizeof kFingerprintField - 1);
            h.bHasFingerprint = true;
        }
    }
    return h;
}

// The buffer holds 32 bytes; the call succeeds only when OpenSSL writes exactly that many, so a
// key with a public part of another length fails here.
bool RawPublic(EVP_PKEY* pkey, std::string& raw)
{
    size_t n = kEd25519PublicBytes;
    raw.assign(n, '\0');
    return EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(raw.data()), &n) == 1 &&
           n == kEd25519PublicBytes;
}

// Only used for the "Created: " line of a new private key file. The 20-character ISO 8601 UTC text
// fits the 32-byte buffer.
std::string UtcNowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Writes text to path as a new file of mode 0600 that nobody else can have opened meanwhile: into a
// temporary name with O_EXCL, then linked to path, which fails when path exists (no key is replaced).
bool WriteNewPrivateFile(const std::string& path, const std::string& text, std::string& why)
{
    // The process id keeps two processes from sharing a temporary name; O_EXCL still refuses a
    // name that exists, so an existing file is never reused or written into.
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    int error = 0;
    // Retries writes interrupted by a signal and continues after partial writes; a write of zero
    // bytes counts as EIO so the loop cannot spin.
    while (done < text.size() && !error) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // EINVAL from fsync is passed over: it is returned when the file cannot be synced at all.
    if (!error && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    // link fails with EEXIST when path exists, which keeps an existing key from being replaced.
    // The temporary name is removed in every case, so on success the key is left under path only.
    if (!error && ::link(temp.c_str(), path.c_str()) != 0)
        error = errno;
    ::unlink(temp.c_str());
    if (error) {
        why = path + ": " + (error == EEXIST ? std::string("an examiner key is there already; it is not replaced")
                                             : std::string(std::strerror(error)));
        return false;
    }
    return true;
}

using Json = nlohmann::json;  // members sorted by name: the canonical form
using OrderedJson = nlohmann::ordered_json;

// The canonical bytes of a manifest document: without signature.value, compact, members sorted.
std::string CanonicalBytes(Json doc)
{
    if (doc.is_object() && doc.contains("signature") && doc["signature"].is_object())
        doc["signature"].erase("value");
    return doc.dump();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

std::string Base64Encode(const std::string& bytes)
{
    return Base64(bytes);
}

std::string KeyFingerprint(const std::string& rawPublic)
{
    // "SHA256:" followed by the 64 hex digits of the raw public key's digest.
    return "SHA256:" + HexSha256(rawPublic);
}

std::string ExaminerPublicKey::Fingerprint() const
{
    return KeyFingerprint(raw);
}

std::string ExaminerPublicKey::FileText() const
{
    // Rebuilds an OpenSSL key from the 32 raw bytes; "" when they are not a usable Ed25519 key or
    // the PEM cannot be written, with OpenSSL's queue emptied. The text has the header line, an
    // optional Name line, the Fingerprint line and then the PEM, the form ReadPublicKeyFile
    // accepts.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) {
        OpenSslError();
        return "";
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    std::string text = std::string(kPublicHeader) + "\n";
    if (!name.empty())
        text += kNameField + name + "\n";
    text += kFingerprintField + Fingerprint() + "\n";
    text.append(data, n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string DefaultExaminerKeyPath()
{
    return platform::DataFolder() + "/quorvin/keys/examiner.key";
}

// Returns "" for an acceptable name, otherwise the first rule it breaks. The 200-character limit
// counts bytes, not characters. nlohmann's dump throws on invalid UTF-8 by default, which the
// catch turns into a reason. Bytes of 0x80 and above pass the control check because of the
// unsigned cast.
std::string CheckExaminerName(const std::string& name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() > 200)
        return "the name is longer than 200 bytes";
    try {
        (void)Json(name).dump();  // the strict dump refuses bytes that are not UTF-8
    } catch (const std::exception&) {
        return "the name is not UTF-8 text";
    }
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the name holds a control character";
    if (name.front() == ' ' || name.back() == ' ')
        return "the name begins or ends with a space";
    return "";
}

struct CExaminerKey::Impl {
    PkeyPtr pkey;
};

CExaminerKey::~CExaminerKey() = default;

std::unique_ptr<CExaminerKey> CExaminerKey::Create(const std::string& name, const std::string& path, std::string& why)
{
    if (const std::string bad = CheckExaminerName(name); !bad.empty()) {
        why = bad;
        return nullptr;
    }
    std::error_code ec;
    // is_symlink also catches a dangling link, which exists does not see. This check only gives an
    // early answer before a key is made; the link in WriteNewPrivateFile refuses a file that
    // appears meanwhile.
    if (fs::exists(path, ec) || fs::is_symlink(path, ec)) {
        why = path + ": an examiner key is there already; it is not replaced";
        return nullptr;
    }
    const fs::path folder = fs::path(path).parent_path();
    // The folder is made and limited to its owner only when it did not exist; the mode of an
    // existing folder is left as it is.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            why = folder.string() + ": " + ec.message();
            return nullptr;
        }
        // Only the user may list the keys' folder.
        ::chmod(folder.c_str(), 0700);
    }

    // The private key PEM is written with no cipher, so the file is unencrypted and Load can read
    // it without a passphrase.
    PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    BioPtr bio(BIO_new(BIO_s_mem()));
    std::unique_ptr<CExaminerKey> key(new (std::nothrow) CExaminerKey);
    if (!pkey || !bio || !key || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        why = "cannot make an Ed25519 key: " + OpenSslError();
        return nullptr;
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // Header lines come before the PEM block: ReadHeader stops at the block, and the PEM reader
    // finds it after them.
    std::string text = std::string(kPrivateHeader) + "\n" + kNameField + name + "\nCreated: " + UtcNowText() + "\n";
    text.append(data, n > 0 ? static_cast<size_t>(n) : 0);
    // m_pImpl is made before the public part is read; on any failure below, key and pkey are freed
    // together.
    key->m_pImpl = std::make_unique<Impl>();
    if (!RawPublic(pkey.get(), key->m_public.raw)) {
        why = "cannot read the new key's public part: " + OpenSslError();
        return nullptr;
    }
    key->m_pImpl->pkey = std::move(pkey);
    key->m_public.name = name;
    key->m_path = path;
    // The file is written last: a failure before it leaves no file, and a returned key always
    // exists on disk under path.
    if (!WriteNewPrivateFile(path, text, why))
        return nullptr;
    return key;
}

std::unique_ptr<CExaminerKey> CExaminerKey::Load(const std::string& path, std::string& why, bool* pbMissing)
{
    // *pbMissing becomes true only when stat reports ENOENT; every other failure leaves it false.
    if (pbMissing)
        *pbMissing = false;
    auto fail = [&](const std::string& what) {
        why = path + ": not an examiner key: " + what;
        return nullptr;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && pbMissing)
            *pbMissing = true;
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string text, readWhy;
    // More than 64 KiB is refused rather than read.
    if (!ReadFileWhole(path, text, readWhy, kMostKeyFileBytes)) {
        why = path + ": " + readWhy;
        return nullptr;
    }
    const KeyHeader header = ReadHeader(text);
    if (header.first != kPrivateHeader)
        return fail("its first line is not \"" + std::string(kPrivateHeader) + "\"");
    if (!header.bHasName)
        return fail("it names no examiner");
    if (const std::string bad = CheckExaminerName(header.name); !bad.empty())
        return fail(bad);
    // The PEM reader passes over the header lines before the BEGIN line, so the whole file text
    // can be given to it.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    PkeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!pkey) {
        const std::string e = OpenSslError();
        return fail("no readable private key in it" + (e.empty() ? std::string() : " (" + e + ")"));
    }
    if (EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
        return fail("the key is not an Ed25519 key");
    std::unique_ptr<CExaminerKey> key(new (std::nothrow) CExaminerKey);
    if (!key)
        return fail("out of memory");
    key->m_pImpl = std::make_unique<Impl>();
    if (!RawPublic(pkey.get(), key->m_public.raw))
        return fail("its public part cannot be read");
    key->m_pImpl->pkey = std::move(pkey);
    key->m_public.name = header.name;
    key->m_path = path;
    // Zero when group and others have no permission bits; otherwise the file's permission bits,
    // e.g. 0644 for such a file and 0 for one of 0600.
    key->m_nLooseMode = (st.st_mode & 077) ? (st.st_mode & 0777) : 0;
    return key;
}

// Gives the 64 raw signature bytes, or "" with why. It relies on m_pImpl->pkey, which Create and
// Load set before they return a key.
std::string CExaminerKey::Sign(const std::string& bytes, std::string& why) const
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::string sig(kEd25519SignatureBytes, '\0');
    size_t n = sig.size();
    // Ed25519 signs the message itself (no digest is named).
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_pImpl->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        n != kEd25519SignatureBytes) {
        why = "cannot sign: " + OpenSslError();
        return "";
    }
    return sig;
}

// An empty path means the default key path. None is given only when the key file does not exist;
// any other failure, unreadable or malformed, gives Damaged with why. out is reset first, so it is
// empty unless Ready.
SigningKeyState LoadSigningKey(std::shared_ptr<const CExaminerKey>& out, std::string& why, const std::string& path)
{
    out.reset();
    bool bMissing = false;
    std::unique_ptr<CExaminerKey> key = CExaminerKey::Load(path.empty() ? DefaultExaminerKeyPath() : path, why, &bMissing);
    if (!key)
        return bMissing ? SigningKeyState::None : SigningKeyState::Damaged;
    out = std::move(key);
    return SigningKeyState::Ready;
}

// The header lines are optional here. A Name, when given, must pass CheckExaminerName, and a
// Fingerprint, when given, must equal the one computed from the key itself.
bool ReadPublicKeyFile(const std::string& path, ExaminerPublicKey& out, std::string& why)
{
    std::string text, readWhy;
    if (!ReadFileWhole(path, text, readWhy, kMostKeyFileBytes)) {
        why = path + ": " + readWhy;
        return false;
    }
    auto fail = [&](const std::string& what) {
        why = path + ": not a public key: " + what;
        return false;
    };
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    PkeyPtr pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!pkey) {
        const std::string e = OpenSslError();
        return fail("no readable PEM public key in it" + (e.empty() ? std::string() : " (" + e + ")"));
    }
    if (EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
        return fail("the key is not an Ed25519 key");
    ExaminerPublicKey key;
    if (!RawPublic(pkey.get(), key.raw))
        return fail("its key cannot be read");
    const KeyHeader header = ReadHeader(text);
    if (header.bHasName) {
        if (const std::string bad = CheckExaminerName(header.name); !bad.empty())
            return fail(bad);
        key.name = header.name;
    }
    if (header.bHasFingerprint && header.fingerprint != key.Fingerprint())
        return fail("the fingerprint written in it (" + header.fingerprint + ") is not its key's (" +
                    key.Fingerprint() + ")");
    out = std::move(key);
    return true;
}

// Any failure gives false, including a key OpenSSL cannot build, so a broken key and a wrong
// signature look alike to the caller.
bool VerifySignature(const ExaminerPublicKey& key, const std::string& bytes, const std::string& signature)
{
    if (key.raw.size() != kEd25519PublicBytes || signature.size() != kEd25519SignatureBytes)
        return false;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.raw.data()), key.raw.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                     signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size()) == 1;
    OpenSslError();  // a failed check leaves its reason queued: not ours to keep
    return ok;
}

// Reads up to 1 GiB and writes the 64 raw signature bytes, not base64, to path + ".sig".
bool SignFileDetached(const CExaminerKey& key, const std::string& path, std::string& why)
{
    std::string bytes, readWhy;
    // A report with its pictures inside may be large; a package's SHA256SUMS is small.
    if (!ReadFileWhole(path, bytes, readWhy, size_t{1} << 30)) {
        why = path + ": " + readWhy;
        return false;
    }
    const std::string sig = key.Sign(bytes, why);
    if (sig.empty())
        return false;
    return WriteFileWhole(path + ".sig", {{sig.data(), sig.size()}}, why);
}

// The signature file is read first, with a 4096-byte limit; its size is checked before verifying
// so that a wrong length gets its own reason.
bool VerifyFileDetached(const ExaminerPublicKey& key, const std::string& path, std::string& why)
{
    std::string bytes, sig, readWhy;
    if (!ReadFileWhole(path + ".sig", sig, readWhy, 4096)) {
        why = path + ".sig: " + readWhy;
        return false;
    }
    if (!ReadFileWhole(path, bytes, readWhy, size_t{1} << 30)) {
        why = path + ": " + readWhy;
        return false;
    }
    if (sig.size() != kEd25519SignatureBytes) {
        why = path + ".sig: not an Ed25519 signature (" + std::to_string(sig.size()) + " bytes, not 64)";
        return false;
    }
    if (!VerifySignature(key, bytes, sig)) {
        why = "the signature does not match the file (changed after it was signed, or signed by another key)";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------

bool SignManifestText(const std::string& text, const CExaminerKey& key, std::string& signedText, std::string& why)
{
    try {
        // ordered_json keeps the manifest's written member order in the output; sorting happens
        // only for the signed bytes.
        OrderedJson doc = OrderedJson::parse(text);
        if (!doc.is_object()) {
            why = "the manifest is not a JSON object";
            return false;
        }
        // Erasing first means the new signature is inserted last, so it is the final member even
        // when the text already carried one.
        doc.erase("signature");
        doc["signature"] = OrderedJson{{"algorithm", "Ed25519"},
                                       {"signer", key.GetName()},
                                       {"keyFingerprint", key.GetFingerprint()},
                                       {"publicKey", Base64(key.GetPublic().raw)}};
        // Dumping and parsing again as Json sorts the members. The signed bytes include algorithm,
        // signer, keyFingerprint and publicKey, since CanonicalBytes drops only "value".
        const std::string sig = key.Sign(CanonicalBytes(Json::parse(doc.dump())), why);
        if (sig.empty())
            return false;
        doc["signature"]["value"] = Base64(sig);
        // Written indented with a final newline; the check rebuilds the canonical bytes, so layout
        // does not affect it.
        signedText = doc.dump(2) + "\n";
        return true;
    } catch (const std::bad_alloc&) {
        why = "not enough memory to sign the manifest";
    } catch (const std::exception& e) {
        why = std::string("cannot sign the manifest: ") + e.what();
    }
    return false;
}

// Gives the default ManifestSignature when the text is not an object or has no "signature" member.
// Otherwise each field is checked in turn and the first failure is reported as Bad, and Good comes
// only when the signature matches the canonical bytes. The result carries the signer, fingerprint
// and key so the caller can compare them with a key it knows.
ManifestSignature CheckManifestSignature(const std::string& text)
{
    ManifestSignature r;
    auto bad = [&](const std::string& what) {
        r.state = ManifestSignature::State::Bad;
        r.why = what;
        return r;
    };
    try {
        // The manifest's reader limits nesting and size; a text that got this far has passed it, but this
        // may be called on its own, so a parse failure is an answer too.
        const Json doc = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            // Deeper nesting throws from the parse callback; the catch below turns it into a Bad
            // result instead of a deep recursion.
            if (depth > kMostDepth)
                throw std::length_error("nested too deeply");
            return true;
        });
        if (!doc.is_object() || !doc.contains("signature"))
            return r;
        const Json& s = doc["signature"];
        if (!s.is_object())
            return bad("\"signature\" is not an object");
        auto field = [&](const char* name, std::string& out) {
            if (!s.contains(name) || !s[name].is_string())
                return false;
            out = s[name].get<std::string>();
            return true;
        };
        std::string algorithm, publicKey, value;
        if (!field("algorithm", algorithm) || algorithm != "Ed25519")
            return bad("the signature's algorithm is not Ed25519");
        if (!field("signer", r.signer) || !field("keyFingerprint", r.fingerprint))
            return bad("the signature names no signer or no key fingerprint");
        if (!field("publicKey", publicKey) || !FromBase64(publicKey, kEd25519PublicBytes, r.key.raw))
            return bad("the signature's public key is not 32 bytes of base64");
        // This only proves the fingerprint belongs to the key carried in the manifest; a manifest
        // signed by any key passes it.
        if (r.key.Fingerprint() != r.fingerprint)
            return bad("the signature's key fingerprint is not the fingerprint of the key it carries");
        std::string sig;
        if (!field("value", value) || !FromBase64(value, kEd25519SignatureBytes, sig))
            return bad("the signature's value is not 64 bytes of base64");
        r.key.name = r.signer;
        // CanonicalBytes works on a copy with "value" removed, so it rebuilds the bytes
        // SignManifestText signed, provided no other member changed.
        if (!VerifySignature(r.key, CanonicalBytes(doc), sig))
            return bad("the manifest was changed after it was signed");
        r.state = ManifestSignature::State::Good;
        return r;
    } catch (const std::bad_alloc&) {
        return bad("not enough memory to check the signature");
    } catch (const std::exception& e) {
        return bad(std::string("the manifest cannot be read to check its signature: ") + e.what());
    }
}
