// The examiner's key and the signatures made with it: an Ed25519 key pair (OpenSSL's libcrypto) that
// vouches for what the examiner hands over. A manifest carries its signature inside it (SignManifestText,
// CheckManifestSignature); other files (a report, a package's SHA256SUMS) get a detached signature file
// beside them holding the 64 bytes of the Ed25519 signature of the file's bytes, so that anyone can check
// one with OpenSSL alone:
//     openssl pkeyutl -verify -pubin -inkey examiner.pub -rawin -in SHA256SUMS -sigfile SHA256SUMS.sig
//
// Files:
//  - the private key: DataFolder()/quorvin/keys/examiner.key (the folder 0700, the file 0600, made with
//    O_EXCL so an existing key is never overwritten), a few header lines naming the examiner, then the
//    PKCS#8 PEM of the private key:
//        Quorvin examiner key
//        Name: Jane Doe
//        Created: 2026-12-14T21:00:00Z
//        -----BEGIN PRIVATE KEY----- ...
//  - a public key (ExaminerPublicText, "key export-public"): the same header lines ("Quorvin examiner
//    public key", "Name:", "Fingerprint:") and the SubjectPublicKeyInfo PEM, which OpenSSL reads as it is
//    (text before the PEM is passed over).
// The fingerprint is "SHA256:" and the hex SHA-256 of the raw 32-byte public key.
//
// Every file read here is untrusted: any bytes give a result or a reason naming the file, never a crash.
// Threads: a CExaminerKey is immutable after Load/Create and may be used by several threads at once
// (each signature makes its own OpenSSL context). The free functions are reentrant. No exception leaves
// this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

constexpr size_t kEd25519PublicBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;

// A public key with the name it came with ("" when its file names none).
struct ExaminerPublicKey {
    std::string name;
    std::string raw;  // kEd25519PublicBytes bytes
    std::string Fingerprint() const;  // "SHA256:" + 64 hex digits
    // The public key file's text: header lines and PEM ("" when OpenSSL fails, out of memory).
    std::string FileText() const;
};

// bytes in base64 (RFC 4648, with padding).
std::string Base64Encode(const std::string& bytes);

// The SHA-256 fingerprint of a raw public key: "SHA256:" + 64 lower-case hex digits.
std::string KeyFingerprint(const std::string& rawPublic);

// Where the examiner's private key is kept: DataFolder()/quorvin/keys/examiner.key.
std::string DefaultExaminerKeyPath();

// What a name may be: 1..200 bytes of UTF-8 without control characters (it is written on a line of the
// key files and into every signature). "" when it may, else why not.
std::string CheckExaminerName(const std::string& name);

class CExaminerKey {
public:
    ~CExaminerKey();
    CExaminerKey(const CExaminerKey&) = delete;
    CExaminerKey& operator=(const CExaminerKey&) = delete;

    // Makes a new key pair for name and writes it to path (its folder made 0700 when missing, the file
    // 0600). Never replaces a file: a key already at path is an error naming it. nullptr with why.
    static std::unique_ptr<CExaminerKey> Create(const std::string& name, const std::string& path, std::string& why);
    // Reads the key at path. nullptr with why ("PATH: not an examiner key: ..."), also when there is no
    // file (bMissing then true, so that a caller can tell "no key" from "a damaged key").
    static std::unique_ptr<CExaminerKey> Load(const std::string& path, std::string& why, bool* pbMissing = nullptr);

    const std::string& GetName() const { return m_public.name; }
    const std::string& GetPath() const { return m_path; }
    const ExaminerPublicKey& GetPublic() const { return m_public; }
    std::string GetFingerprint() const { return m_public.Fingerprint(); }
    // The file's mode when it may be read or written by others than its owner (e.g. 0644), else 0: the
    // caller warns.
    unsigned GetLooseMode() const { return m_nLooseMode; }

    // The Ed25519 signature (kEd25519SignatureBytes raw bytes) of bytes; "" with why when OpenSSL fails.
    std::string Sign(const std::string& bytes, std::string& why) const;

private:
    CExaminerKey() = default;
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    ExaminerPublicKey m_public;
    std::string m_path;
    unsigned m_nLooseMode = 0;
};

// The key that signs what this user exports, at path (DefaultExaminerKeyPath when empty): None when there
// is no key file (nothing is signed), Ready with out set, Damaged with why (a key file that cannot be read
// or is no key: the caller refuses to make unsigned manifests in its name and says why).
enum class SigningKeyState { None, Ready, Damaged };
SigningKeyState LoadSigningKey(std::shared_ptr<const CExaminerKey>& out, std::string& why,
                               const std::string& path = {});

// Reads a public key file (ExaminerPublicKey::FileText, or any PEM of an Ed25519 public key); false with
// why naming the file. A "Fingerprint:" line that does not match the key is an error.
bool ReadPublicKeyFile(const std::string& path, ExaminerPublicKey& out, std::string& why);

// Whether signature (raw bytes) is key's Ed25519 signature of bytes. False for a signature of the wrong
// size or any failure.
bool VerifySignature(const ExaminerPublicKey& key, const std::string& bytes, const std::string& signature);

// Writes path + ".sig": the raw signature of the file's current bytes. False with why.
bool SignFileDetached(const CExaminerKey& key, const std::string& path, std::string& why);
// Checks path against path + ".sig" with key. False with why ("... .sig: missing", "the signature does not
// match the file").
bool VerifyFileDetached(const ExaminerPublicKey& key, const std::string& path, std::string& why);

// ---------------------------------------------------------------------------------------------------
// Signed manifests
//
// A signed manifest holds, as its last member, "signature": {"algorithm": "Ed25519", "signer": NAME,
// "keyFingerprint": "SHA256:...", "publicKey": BASE64 of the raw key, "value": BASE64 of the signature}.
// The signature covers the manifest's canonical bytes: the whole document without "signature.value"
// (so the signer's name and key are covered too), as compact JSON with every object's members sorted by
// name and text as UTF-8 (nlohmann-json's dump of its sorted object). Reformatting the file or reordering
// its members keeps the signature; changing any value breaks it, hashes recomputed or not.

// text (a manifest as WriteManifest makes it: valid UTF-8 JSON, one object) with the signature added as
// its last member, written with the same indentation. False with why.
bool SignManifestText(const std::string& text, const CExaminerKey& key, std::string& signedText, std::string& why);

struct ManifestSignature {
    enum class State {
        Unsigned,  // no "signature" member
        Good,      // the signature matches the canonical bytes and the key it names
        Bad,       // a signature that does not match (why says what)
    };
    State state = State::Unsigned;
    std::string signer;       // as the signature names them (set for Good, and for Bad when readable)
    std::string fingerprint;
    ExaminerPublicKey key;    // the key the manifest carries (Good only)
    std::string why;          // Bad: "the manifest was changed after it was signed", "no valid public key", ...
};
// Checks the signature of a manifest's text. Any text gives a result.
ManifestSignature CheckManifestSignature(const std::string& text);
