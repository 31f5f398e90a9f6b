#include "manifest/signing.h"

#include "manifest/manifest.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::unique_ptr<CExaminerKey> MakeKey(const std::string& path, const std::string& name = "Jane Doe")
{
    std::string why;
    std::unique_ptr<CExaminerKey> key = CExaminerKey::Create(name, path, why);
    EXPECT_TRUE(key) << why;
    return key;
}

// A small manifest as WriteManifest makes it.
std::string ManifestText(const TempDir& dir)
{
    ExportManifest m;
    m.programVersion = "Quorvin 0.1";
    m.format = "mp4";
    m.nChannel = 1;
    m.captions = "burn";
    m.recordingId = "51756f7276696e2d7465737400000001";
    m.sources = {{"rec.vok", 1234, std::string(64, 'a')}};
    m.outputs = {{"out.mp4", 99, std::string(64, 'b')}};
    m.payloadSha256 = std::string(64, 'c');
    m.nFrames = 2;
    m.first = {0, 1715680800, 0};
    m.last = {1, 1715680801, 0};
    const std::string path = dir.file("plain.manifest.json");
    std::string why;
    EXPECT_TRUE(WriteManifest(m, path, &why)) << why;
    return ReadText(path);
}

TEST(ExaminerKey, IsMadeForTheUserAloneAndReadBackWithItsName)
{
    TempDir dir;
    const std::string path = dir.file("keys/examiner.key");
    const std::unique_ptr<CExaminerKey> made = MakeKey(path, "Jane Doe, Forensic Unit");
    ASSERT_TRUE(made);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir.file("keys")), 0700u);
    EXPECT_EQ(made->GetFingerprint().rfind("SHA256:", 0), 0u);
    EXPECT_EQ(made->GetFingerprint().size(), 7u + 64u);

    std::string why;
    const std::unique_ptr<CExaminerKey> read = CExaminerKey::Load(path, why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->GetName(), "Jane Doe, Forensic Unit");
    EXPECT_EQ(read->GetFingerprint(), made->GetFingerprint());
    EXPECT_EQ(read->GetLooseMode(), 0u);

    // A second key never replaces the first.
    EXPECT_FALSE(CExaminerKey::Create("Someone Else", path, why));
    EXPECT_NE(why.find("is there already"), std::string::npos) << why;
    const std::unique_ptr<CExaminerKey> still = CExaminerKey::Load(path, why);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->GetFingerprint(), made->GetFingerprint());

    // A key others may read still signs, but says so.
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(CExaminerKey::Load(path, why)->GetLooseMode(), 0644u);

    // Names that cannot stand on a line of the key file are refused before anything is made.
    for (const std::string& bad : {std::string(), std::string("two\nlines"), std::string(201, 'x'), std::string("\xff\xfe"),
                                  std::string(" padded")}) {
        EXPECT_FALSE(CExaminerKey::Create(bad, dir.file("other.key"), why)) << bad;
        EXPECT_FALSE(std::filesystem::exists(dir.file("other.key")));
    }
}

TEST(ExaminerKey, ADamagedKeyFileGivesAReasonNamingIt)
{
    TempDir dir;
    const std::unique_ptr<CExaminerKey> good = MakeKey(dir.file("good.key"));
    const std::string text = ReadText(dir.file("good.key"));
    const std::string pemAt = text.substr(text.find("-----BEGIN"));
    const struct {
        const char* what;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"empty", "", "first line"},
        {"random bytes", std::string("\x00\x01\x02\xff garbage", 13), "first line"},
        {"no name", "Quorvin examiner key\n" + pemAt, "names no examiner"},
        {"cut short", text.substr(0, text.size() - 30), "no readable private key"},
        {"its DER's length changed", [&] {
             std::string t = text;
             t.replace(t.find("MC4C"), 4, "MC5C");
             return t;
         }(), "no readable private key"},
        {"an X25519 key",
         "Quorvin examiner key\nName: X\n-----BEGIN PRIVATE KEY-----\n"
         "MC4CAQAwBQYDK2VuBCIEIEA9gfLpcYnsguwqhARDQ+BCWdvQR+4OrBVyb7BRK2VM\n-----END PRIVATE KEY-----\n",
         "not an Ed25519 key"},
        // A key that asks for a passphrase is refused, never prompted for on the terminal.
        {"a key with a passphrase",
         "Quorvin examiner key\nName: X\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
         "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhI27M7US4DNQICCAAw\n"
         "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEABtky1/IbCD0WsE9rXid/8EQD1/\n"
         "otFBqCtvFJUWtNN3byAVLTAEHjT0mhmqTKWrD3MxJgw5aSJByy/Jv9VeJxyUBd8K\n"
         "XYzvNIcGFDHLgUL3j9I=\n-----END ENCRYPTED PRIVATE KEY-----\n",
         "no readable private key"},
        {"far too large", std::string(1 << 20, 'Q'), "larger than"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("bad.key");
        WriteText(path, c.bytes);
        std::string why;
        bool bMissing = true;
        EXPECT_FALSE(CExaminerKey::Load(path, why, &bMissing)) << c.what;
        EXPECT_FALSE(bMissing) << c.what;
        EXPECT_EQ(why.rfind(path, 0), 0u) << c.what << ": " << why;
        EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
        std::shared_ptr<const CExaminerKey> signer;
        EXPECT_EQ(LoadSigningKey(signer, why, path), SigningKeyState::Damaged) << c.what;
    }
    std::string why;
    std::shared_ptr<const CExaminerKey> signer;
    EXPECT_EQ(LoadSigningKey(signer, why, dir.file("none/examiner.key")), SigningKeyState::None);
    EXPECT_EQ(LoadSigningKey(signer, why, dir.file("good.key")), SigningKeyState::Ready);
    ASSERT_TRUE(signer);
    // A folder where the key should be is no key either.
    std::filesystem::create_directory(dir.file("folder.key"));
    EXPECT_EQ(LoadSigningKey(signer, why, dir.file("folder.key")), SigningKeyState::Damaged);
}

TEST(ExaminerKey, PublicFileRoundTripsAndAWrongFingerprintLineIsRefused)
{
    TempDir dir;
    const std::unique_ptr<CExaminerKey> key = MakeKey(dir.file("k.key"));
    const std::string text = key->GetPublic().FileText();
    WriteText(dir.file("k.pub"), text);
    ExaminerPublicKey pub;
    std::string why;
    ASSERT_TRUE(ReadPublicKeyFile(dir.file("k.pub"), pub, why)) << why;
    EXPECT_EQ(pub.name, "Jane Doe");
    EXPECT_EQ(pub.raw, key->GetPublic().raw);

    // The PEM alone (as OpenSSL writes it) is a public key without a name.
    WriteText(dir.file("bare.pub"), text.substr(text.find("-----BEGIN")));
    ASSERT_TRUE(ReadPublicKeyFile(dir.file("bare.pub"), pub, why)) << why;
    EXPECT_EQ(pub.name, "");
    EXPECT_EQ(pub.Fingerprint(), key->GetFingerprint());

    std::string lying = text;
    lying.replace(lying.find("SHA256:") + 7, 1, lying[lying.find("SHA256:") + 7] == '0' ? "1" : "0");
    WriteText(dir.file("lying.pub"), lying);
    EXPECT_FALSE(ReadPublicKeyFile(dir.file("lying.pub"), pub, why));
    EXPECT_NE(why.find("is not its key's"), std::string::npos) << why;
    // The private key file is not a public key file.
    EXPECT_FALSE(ReadPublicKeyFile(dir.file("k.key"), pub, why));
}

TEST(SignedManifest, HoldsUntilAnyValueChanges)
{
    TempDir dir;
    const std::unique_ptr<CExaminerKey> key = MakeKey(dir.file("k.key"));
    const std::unique_ptr<CExaminerKey> other = MakeKey(dir.file("o.key"), "Mallory");
    const std::string text = ManifestText(dir);
    EXPECT_EQ(CheckManifestSignature(text).state, ManifestSignature::State::Unsigned);

    std::string signedText, why;
    ASSERT_TRUE(SignManifestText(text, *key, signedText, why)) << why;
    const ManifestSignature good = CheckManifestSignature(signedText);
    EXPECT_EQ(good.state, ManifestSignature::State::Good) << good.why;
    EXPECT_EQ(good.signer, "Jane Doe");
    EXPECT_EQ(good.fingerprint, key->GetFingerprint());
    EXPECT_EQ(good.key.raw, key->GetPublic().raw);
    // The signed manifest is the manifest with the signature as its last member: it still reads.
    ExportManifest m;
    ASSERT_TRUE(ParseManifest(signedText, m, &why)) << why;
    EXPECT_EQ(m.signature.state, ManifestSignature::State::Good);
    EXPECT_EQ(signedText.compare(0, text.size() - 3, text, 0, text.size() - 3), 0);

    // The same document written otherwise (indentation, member order) keeps its signature.
    const nlohmann::json doc = nlohmann::json::parse(signedText);
    EXPECT_EQ(CheckManifestSignature(doc.dump(4)).state, ManifestSignature::State::Good);

    std::string otherSigned;
    ASSERT_TRUE(SignManifestText(text, *other, otherSigned, why)) << why;
    const std::string otherKey = nlohmann::json::parse(otherSigned)["signature"]["publicKey"];
    ASSERT_NE(otherKey, nlohmann::json::parse(signedText)["signature"]["publicKey"]);
    // Signed by the other key as it is, the manifest holds: only the key tells whose it is.
    EXPECT_EQ(CheckManifestSignature(otherSigned).signer, "Mallory");

    using Json = nlohmann::ordered_json;
    const auto edited = [&](const std::function<void(Json&)>& edit) {
        Json d = Json::parse(signedText);
        edit(d);
        return CheckManifestSignature(d.dump(2));
    };
    const struct {
        const char* what;
        std::function<void(Json&)> edit;
        const char* said;
    } cases[] = {
        {"a hash", [](Json& d) { d["outputs"][0]["sha256"] = std::string(64, 'd'); }, "changed after it was signed"},
        {"a size", [](Json& d) { d["outputs"][0]["size"] = 100; }, "changed after it was signed"},
        {"a member added", [](Json& d) { d["note"] = "x"; }, "changed after it was signed"},
        {"the signer's name", [](Json& d) { d["signature"]["signer"] = "John Doe"; }, "changed after it was signed"},
        {"another key put in", [&](Json& d) { d["signature"]["publicKey"] = otherKey; }, "not the fingerprint"},
        {"the value cut", [](Json& d) { d["signature"]["value"] = d["signature"]["value"].get<std::string>().substr(4); },
         "not 64 bytes"},
        {"no value", [](Json& d) { d["signature"].erase("value"); }, "not 64 bytes"},
        {"another algorithm", [](Json& d) { d["signature"]["algorithm"] = "RSA"; }, "not Ed25519"},
        {"signature not an object", [](Json& d) { d["signature"] = 7; }, "not an object"},
    };
    for (const auto& c : cases) {
        const ManifestSignature s = edited(c.edit);
        EXPECT_EQ(s.state, ManifestSignature::State::Bad) << c.what;
        EXPECT_NE(s.why.find(c.said), std::string::npos) << c.what << ": " << s.why;
    }
    // One byte of the file: a digit of a size.
    std::string oneByte = signedText;
    const size_t at = oneByte.find("\"size\": 99");
    ASSERT_NE(at, std::string::npos);
    oneByte[at + 9] = '8';
    EXPECT_EQ(CheckManifestSignature(oneByte).state, ManifestSignature::State::Bad);

    // Whatever the bytes, an answer.
    for (const std::string& junk : {std::string(""), std::string("{"), std::string(100000, '['), std::string("[1,2]")})
        EXPECT_NE(CheckManifestSignature(junk).state, ManifestSignature::State::Good);
}

TEST(DetachedSignature, ChecksTheFileItWasMadeFor)
{
    TempDir dir;
    const std::unique_ptr<CExaminerKey> key = MakeKey(dir.file("k.key"));
    const std::unique_ptr<CExaminerKey> other = MakeKey(dir.file("o.key"), "Mallory");
    const std::string path = dir.file("SHA256SUMS");
    WriteText(path, "0123  a.mp4\n");
    std::string why;
    ASSERT_TRUE(SignFileDetached(*key, path, why)) << why;
    EXPECT_EQ(ReadText(path + ".sig").size(), kEd25519SignatureBytes);
    EXPECT_TRUE(VerifyFileDetached(key->GetPublic(), path, why)) << why;
    EXPECT_FALSE(VerifyFileDetached(other->GetPublic(), path, why));
    WriteText(path, "0124  a.mp4\n");
    EXPECT_FALSE(VerifyFileDetached(key->GetPublic(), path, why));
    EXPECT_NE(why.find("does not match"), std::string::npos) << why;
    WriteText(path + ".sig", "short");
    EXPECT_FALSE(VerifyFileDetached(key->GetPublic(), path, why));
    EXPECT_NE(why.find("not an Ed25519 signature"), std::string::npos) << why;
}

}  // namespace
