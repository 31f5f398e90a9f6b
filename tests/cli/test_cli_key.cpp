#include "manifest/manifest.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A recording of one channel in a folder whose data folder (XDG_DATA_HOME) holds the examiner's key.
class CliKey : public ::testing::Test {
protected:
    TempDir dir;
    std::string vok;

    void SetUp() override
    {
        UseDataFolder("data");
        vok = dir.file("rec.vok");
        std::string why;
        ASSERT_TRUE(mkrec::WriteRecording(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 20}}), vok, &why))
            << why;
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    void UseDataFolder(const std::string& name) { setenv("XDG_DATA_HOME", dir.file(name).c_str(), 1); }
    std::string KeyPath(const std::string& data = "data") const { return dir.file(data + "/quorvin/keys/examiner.key"); }

    // Exports channel 1 into folder out; the manifest's path.
    std::string Export(const std::string& out)
    {
        fs::create_directories(dir.file(out));
        const CliResult r =
            RunCli({"export", vok, "--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--out", dir.file(out)});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(out + "/C01-20240514(100000-100019).mp4.manifest.json");
    }
};

TEST_F(CliKey, MadeShownAndItsPublicPartWrittenButNeverReplaced)
{
    const CliResult none = RunCli({"key", "show"});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("no examiner key"), std::string::npos) << none.err;

    const CliResult made = RunCli({"key", "new", "--name", "Jane Doe"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.rfind("Examiner: Jane Doe\nFingerprint: SHA256:", 0), 0u) << made.out;
    const std::string fingerprint = made.out.substr(made.out.find("SHA256:"), 7 + 64);
    const CliResult shown = RunCli({"key", "show"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, made.out);

    const CliResult again = RunCli({"key", "new", "--name", "Someone Else"});
    EXPECT_EQ(again.status, 7);
    EXPECT_NE(again.err.find("is there already"), std::string::npos) << again.err;
    EXPECT_EQ(RunCli({"key", "show"}).out, made.out);

    const CliResult exported = RunCli({"key", "export-public", "--out", dir.file("jane.pub")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string pub = ReadText(dir.file("jane.pub"));
    EXPECT_NE(pub.find("Name: Jane Doe\nFingerprint: " + fingerprint + "\n-----BEGIN PUBLIC KEY-----"), std::string::npos)
        << pub;
    EXPECT_EQ(pub.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(RunCli({"key", "export-public", "--out", dir.file("jane.pub")}).status, 7);
    EXPECT_EQ(RunCli({"key", "export-public"}).out, pub);

    const struct {
        std::vector<std::string> args;
        const char* said;
    } wrong[] = {
        {{"key"}, "no key command"},
        {{"key", "lose"}, "unknown key command"},
        {{"key", "new"}, "needs --name"},
        {{"key", "new", "--name", "two\nlines"}, "control character"},
        {{"key", "show", "extra"}, ""},
    };
    for (const auto& w : wrong) {
        const CliResult r = RunCli(w.args);
        EXPECT_EQ(r.status, 2) << w.args.back();
        EXPECT_NE(r.err.find(w.said), std::string::npos) << r.err;
    }
}

// A signed export verifies and names its signer; changed after signing it fails, even with its hashes
// made to match again; --trust tells whose key signed it.
TEST_F(CliKey, SignedManifestIsCheckedByVerify)
{
    ASSERT_EQ(RunCli({"key", "new", "--name", "Jane Doe"}).status, 0);
    ASSERT_EQ(RunCli({"key", "export-public", "--out", dir.file("jane.pub")}).status, 0);
    const std::string manifest = Export("out");
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(manifest, m, &why)) << why;
    ASSERT_EQ(m.signature.state, ManifestSignature::State::Good) << m.signature.why;
    EXPECT_EQ(m.signature.signer, "Jane Doe");

    const CliResult own = RunCli({"verify", manifest});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_NE(own.out.find("signature: ok (signed by \"Jane Doe\", key SHA256:"), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("; your own key)"), std::string::npos) << own.out;
    const CliResult trusted = RunCli({"verify", manifest, "--trust", dir.file("jane.pub")});
    EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
    EXPECT_NE(trusted.out.find("; the key given to trust)"), std::string::npos) << trusted.out;

    // Another examiner's key to trust: the signature is good but not theirs.
    UseDataFolder("mallory");
    ASSERT_EQ(RunCli({"key", "new", "--name", "Mallory"}).status, 0);
    ASSERT_EQ(RunCli({"key", "export-public", "--out", dir.file("mallory.pub")}).status, 0);
    const CliResult notTheirs = RunCli({"verify", manifest, "--trust", dir.file("mallory.pub")});
    EXPECT_EQ(notTheirs.status, 9);
    EXPECT_NE(notTheirs.out.find("signature: NOT TRUSTED (signed by \"Jane Doe\""), std::string::npos) << notTheirs.out;
    // Seen from Mallory's machine, Jane's key is not known: said, not failed.
    const CliResult elsewhere = RunCli({"verify", manifest});
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_NE(elsewhere.out.find("a key not known here"), std::string::npos) << elsewhere.out;
    UseDataFolder("data");

    const std::string signedText = ReadText(manifest);
    const auto failedOnlyBy = [&](const std::string& text, const char* line) {
        WriteText(manifest, text);
        const CliResult r = RunCli({"verify", manifest});
        EXPECT_EQ(r.status, 9) << r.out;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("verify failed: signature\n"), std::string::npos) << r.err;
        return r;
    };
    // One byte of the manifest: the signer's name.
    std::string oneByte = signedText;
    oneByte[oneByte.find("\"Jane Doe\"") + 1] = 'K';
    failedOnlyBy(oneByte, "signature: FAILS (the manifest was changed after it was signed)");

    // A clip changed and its hash and size in the manifest made to match: every other check passes.
    const std::string clip = dir.file("out/C01-20240514(100000-100019).mp4");
    std::string bytes = ReadText(clip);
    bytes[bytes.size() / 2] ^= 0x01;
    WriteText(clip, bytes);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(signedText);
    std::string hex;
    uint64_t size = 0;
    ASSERT_TRUE(HashFile(clip, hex, size, &why)) << why;
    doc["outputs"][0]["sha256"] = hex;
    const CliResult rehashed = failedOnlyBy(doc.dump(2) + "\n", "signature: FAILS");
    EXPECT_NE(rehashed.out.find("output C01-20240514(100000-100019).mp4: ok"), std::string::npos) << rehashed.out;

    // The signature taken away: plain verify has nothing to check, --trust asks for it.
    doc.erase("signature");
    WriteText(manifest, doc.dump(2) + "\n");
    const CliResult stripped = RunCli({"verify", manifest});
    EXPECT_NE(stripped.out.find("signature: none"), std::string::npos) << stripped.out;
    const CliResult strippedTrusted = RunCli({"verify", manifest, "--trust", dir.file("jane.pub")});
    EXPECT_EQ(strippedTrusted.status, 9);
    EXPECT_NE(strippedTrusted.out.find("signature: MISSING"), std::string::npos) << strippedTrusted.out;

    // A key to trust that cannot be read stops verify before it checks anything.
    WriteText(dir.file("junk.pub"), "not a key");
    const CliResult junk = RunCli({"verify", manifest, "--trust", dir.file("junk.pub")});
    EXPECT_EQ(junk.status, 3);
    EXPECT_NE(junk.err.find("junk.pub: not a public key"), std::string::npos) << junk.err;
    EXPECT_EQ(junk.out, "");
}

// An examiner whose key file is damaged gets no unsigned manifests in their name: the export stops
// before writing anything, and says which file and why. Verify still works.
TEST_F(CliKey, ADamagedKeyStopsTheExportAndSaysWhy)
{
    ASSERT_EQ(RunCli({"key", "new", "--name", "Jane Doe"}).status, 0);
    const std::string good = Export("before");
    std::string text = ReadText(KeyPath());
    WriteText(KeyPath(), text.substr(0, text.size() / 2));

    fs::create_directories(dir.file("out"));
    const CliResult r =
        RunCli({"export", vok, "--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--out", dir.file("out")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(KeyPath() + ": not an examiner key: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
    // The damaged key is left as it is.
    EXPECT_EQ(ReadText(KeyPath()), text.substr(0, text.size() / 2));
    EXPECT_EQ(RunCli({"key", "show"}).status, 3);

    const CliResult verified = RunCli({"verify", good});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("a key not known here"), std::string::npos) << verified.out;
}

}  // namespace
