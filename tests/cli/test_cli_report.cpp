/*
 * Tests the command-line report and package commands end to end, plus the checksum-line writer and
 * parser. Each CLI test writes a synthetic recording into a temporary case folder and points
 * XDG_DATA_HOME at that folder, so the examiner key made by "key new" lands there. It then drives
 * the program through RunCli and reads back the files it wrote. The report test checks the HTML,
 * and the PDF text when built with Qt, then each file's detached signature. The package test
 * checks SHA256SUMS with both sha256sum and verify, then tampers with a copy and expects each
 * fault to be named.
 */
#include "case/case.h"
#include "manifest/manifest.h"
#include "platform/localtime.h"
#include "manifest/signing.h"
#include "support/case_fixture.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"
#include "report/case_package.h"
#include "verify/package_verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& path)
{
    std::string hex, why;
    uint64_t size = 0;
    // A failed hash records a non-fatal failure with its reason and still returns whatever hex
    // holds, so the test carries on.
    EXPECT_TRUE(HashFile(path, hex, size, &why)) << why;
    return hex;
}

// The text of a PDF as a reader copies it out (pdftotext, poppler-utils).
std::string PdfText(const std::string& pdf)
{
    // The path is single-quoted for the shell, and 2>&1 folds pdftotext's own errors into the
    // returned text instead of the test's output.
    const std::string command = "pdftotext -enc UTF-8 '" + pdf + "' - 2>&1";
    std::string text;
    // If popen fails, the result stays empty and every later find on it fails.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // Reads 4096-byte chunks until fread returns 0 at the end of the stream.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

// The PDF is laid out by Qt: a build without Qt writes the HTML alone.
#ifdef QUORVIN_REPORT_PDF
constexpr bool kPdf = true;
#else
// Decides whether the PDF joins the checked texts and signatures and whether the PDF-only
// expectations run.
constexpr bool kPdf = false;
#endif

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Each search restarts one past the last hit, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A case with a recording, a clock offset, a bookmark, a search and an export, reported by an examiner
// with a key: both files hold the recordings' hashes, the bookmark's picture and times, the export and
// the log's chain; both are signed; the case records the report.
TEST(CliReport, HoldsTheCaseAndIsSigned)
{
    CaseFolder f;
    // Set before "key new" so that the key, and the caches, are made inside the temporary folder.
    setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", f.dir.file("cache").c_str(), 1);
    const std::string vok = f.dir.file("recs/door.vok");
    fs::create_directories(f.dir.file("recs"));
    std::string made;
    ASSERT_TRUE(mkrec::WriteRecording(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 20}}), vok, &made))
        << made;
    const std::string c = f.CasePath();
    // The title holds angle brackets so the report's escaping of markup can be checked.
    ASSERT_EQ(RunCli({"case", "new", c, "--title", "Break-in <14 May>"}).status, 0);
    ASSERT_EQ(RunCli({"case", "add", c, vok}).status, 0);
    // Gives recorder 1 an offset of -12.25 s, which the report prints as "-12.250 s".
    ASSERT_EQ(RunCli({"case", "offset", c, "1", "-12.25"}).status, 0);
    ASSERT_EQ(RunCli({"key", "new", "--name", "Jane Doe"}).status, 0);
    {
        // The braces drop the opened case before the later CLI commands open the same file.
        std::unique_ptr<CCase> opened;
        ASSERT_TRUE(CCase::Open(c, opened));
        CaseBookmark b;
        b.nRecorder = 1;
        // Bit 0 set selects the first channel only.
        b.dwChannels = 0x1;
        // The recording starts at TestStart, shown as 10:00:00, so this bookmark runs from
        // 10:00:05 to 10:00:08, in microseconds.
        b.tStartUs = (TestStart() + 5) * 1'000'000;
        b.tEndUs = (TestStart() + 8) * 1'000'000;
        b.title = "van at the gate";
        b.note = "white, no plates";
        ASSERT_TRUE(opened->AddBookmark(b));
    }
    fs::create_directories(f.dir.file("out"));
    ASSERT_EQ(RunCli({"export", c, "--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--out", f.dir.file("out")})
                  .status,
              0);

    // The report's output folder must not exist yet; the second run further down relies on this.
    const CliResult reported = RunCli({"case", "report", c, "--out", f.dir.file("report")});
    ASSERT_EQ(reported.status, 0) << reported.err;
    const std::string html = Bytes(f.dir.file("report/report.html"));
    // Both the recording's data file and its index file must appear by hash.
    const std::string dataHash = Sha256Of(vok), indexHash = Sha256Of(IndexOf(vok));
    std::vector<std::string> texts{html};
    // Without Qt there is no PDF, and the CLI must say so on stderr instead.
    if (kPdf)
        texts.push_back(PdfText(f.dir.file("report/report.pdf")));
    else
        EXPECT_NE(reported.err.find("report.pdf is not written: this quorvin-cli was built without Qt"), std::string::npos);
    for (const std::string& text : texts) {
        EXPECT_NE(text.find(dataHash), std::string::npos);
        EXPECT_NE(text.find(indexHash), std::string::npos);
        EXPECT_NE(text.find("van at the gate"), std::string::npos);
        EXPECT_NE(text.find("-12.250 s"), std::string::npos);
        EXPECT_NE(text.find("typed on the command line"), std::string::npos);
        EXPECT_NE(text.find("Jane Doe"), std::string::npos);
        EXPECT_NE(text.find("chain of the log is whole"), std::string::npos);
        EXPECT_NE(text.find("good: signed by"), std::string::npos);
    }
    // The title is text, not markup; the picture is inside the page.
    EXPECT_NE(html.find("Break-in &lt;14 May&gt;"), std::string::npos);
    // Exactly one inline base64 JPEG, the bookmark's picture, and no http source, so the page
    // fetches nothing.
    EXPECT_EQ(Count(html, "src=\"data:image/jpeg;base64,"), 1u);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    // The recorded and the corrected start of the bookmark.
    EXPECT_NE(html.find("recorded 2024-05-14 10:00:05.000"), std::string::npos);
    // 10:00:05.000 corrected by -12.250 s gives 09:59:52.750.
    EXPECT_NE(html.find("corrected 2024-05-14 09:59:52.750"), std::string::npos);
    // Every page of the PDF names the case and its number.
    if (kPdf) {
        // rfind at position 0 tests only for the PDF magic as a prefix.
        EXPECT_EQ(Bytes(f.dir.file("report/report.pdf")).rfind("%PDF-", 0), 0u);
        const std::string pdfText = PdfText(f.dir.file("report/report.pdf"));
        // At least two headers means the PDF ran past one page and each page repeats the title.
        EXPECT_GE(Count(pdfText, "Case report: Break-in <14 May>"), 2u);
        EXPECT_NE(pdfText.find("Page 1 of "), std::string::npos);
    }

    ExaminerPublicKey key;
    std::string why;
    std::shared_ptr<const CExaminerKey> own;
    // Loads the key "key new" made under XDG_DATA_HOME; its public half checks each detached
    // signature.
    ASSERT_EQ(LoadSigningKey(own, why), SigningKeyState::Ready);
    for (const char* name : {"report/report.html", "report/report.pdf"}) {
        if (kPdf || std::string(name).find(".pdf") == std::string::npos) {
            EXPECT_TRUE(VerifyFileDetached(own->GetPublic(), f.dir.file(name), why)) << name << ": " << why;
        }
    }

    const CliResult audit = RunCli({"case", "audit", c});
    EXPECT_NE(audit.out.find("report made"), std::string::npos) << audit.out;
    // Made again only when asked.
    const CliResult again = RunCli({"case", "report", c, "--out", f.dir.file("report")});
    // An existing output folder gives status 7 unless --yes is given; an unknown paper size gives
    // status 2.
    EXPECT_EQ(again.status, 7);
    EXPECT_NE(again.err.find("exists already"), std::string::npos);
    EXPECT_EQ(RunCli({"case", "report", c, "--out", f.dir.file("report"), "--yes", "--paper", "letter"}).status, 0);
    EXPECT_EQ(RunCli({"case", "report", c, "--out", f.dir.file("r2"), "--paper", "a3"}).status, 2);
    // Cleared so later tests do not inherit the temporary folders.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
}

// Runs a shell command; its exit status.
int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // system returns a wait status; a child killed by a signal maps to -1 rather than an exit
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A case with one recording and one signed MP4 export, packaged: sha256sum and verify take the package,
// and both find one byte changed in a clip; what the list names outside the folder is not read; a package
// is made whole into a new folder or not at all.
TEST(CliPackage, IsCheckedWholeAndFailsOnOneByte)
{
    CaseFolder f;
    setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);
    const std::string vok = f.dir.file("recs/door.vok");
    fs::create_directories(f.dir.file("recs"));
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 20}}), vok, &why))
        << why;
    const std::string c = f.CasePath();
    ASSERT_EQ(RunCli({"case", "new", c}).status, 0);
    ASSERT_EQ(RunCli({"case", "add", c, vok}).status, 0);
    ASSERT_EQ(RunCli({"key", "new", "--name", "Jane Doe"}).status, 0);
    // The public key written here is what verify is later told to trust.
    ASSERT_EQ(RunCli({"key", "export-public", "--out", f.dir.file("jane.pub")}).status, 0);
    fs::create_directories(f.dir.file("out"));
    ASSERT_EQ(RunCli({"export", c, "--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--out", f.dir.file("out")})
                  .status,
              0);

    const std::string pkg = f.dir.file("package");
    const CliResult made = RunCli({"case", "package", c, "--out", pkg});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("SHA256SUMS signed by Jane Doe"), std::string::npos) << made.out;
    // The clip name carries the channel, the day and the first and last recorded times of the
    // export.
    const std::string clip = pkg + "/exports/001/C01-20240514(100000-100019).mp4";
    for (const std::string& name : {clip, clip + ".manifest.json", pkg + "/report.html", pkg + "/report.html.sig",
                                    pkg + "/audit-log.json", pkg + "/examiner.pub",
                                    pkg + "/HOW-TO-CHECK.txt", pkg + "/SHA256SUMS", pkg + "/SHA256SUMS.sig"})
        EXPECT_TRUE(fs::is_regular_file(name)) << name;
    // The PDF's signature exists only in a build that writes the PDF.
    EXPECT_EQ(fs::is_regular_file(pkg + "/report.pdf.sig"), kPdf);
    EXPECT_NE(Bytes(pkg + "/audit-log.json").find("\"whole\": true"), std::string::npos);
    EXPECT_NE(RunCli({"case", "audit", c}).out.find("package made"), std::string::npos);

    // Run inside the package so the relative names resolve; --strict makes any malformed line fail
    // as well.
    EXPECT_EQ(Shell("cd '" + pkg + "' && sha256sum --quiet --strict -c SHA256SUMS"), 0);
    const CliResult checked = RunCli({"verify", pkg, "--trust", f.dir.file("jane.pub")});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("signature of SHA256SUMS: ok"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("output C01-20240514(100000-100019).mp4: ok (found beside the manifest)"),
              std::string::npos)
        << checked.out;

    // One byte of the clip: both lists fail, and verify names the clip.
    const fs::path copy = f.dir.file("changed");
    // Tampering happens on a copy, so the original package stays good for the trust check below.
    fs::copy(pkg, copy, fs::copy_options::recursive);
    const std::string changedClip = (copy / "exports/001/C01-20240514(100000-100019).mp4").string();
    std::string bytes = Bytes(changedClip);
    // Flips bit 0x20 of the byte a third of the way in; any one changed byte must change the
    // clip's hash.
    bytes[bytes.size() / 3] ^= 0x20;
    WriteBytes(changedClip, bytes);
    EXPECT_NE(Shell("cd '" + copy.string() + "' && sha256sum --quiet --strict -c SHA256SUMS >/dev/null 2>&1"), 0);
    const CliResult changed = RunCli({"verify", copy.string()});
    // Status 9 is the failed-verification exit.
    EXPECT_EQ(changed.status, 9);
    EXPECT_NE(changed.out.find("file exports/001/C01-20240514(100000-100019).mp4: DIFFERS"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.err.find("package verify failed: file exports/001/C01-20240514(100000-100019).mp4"),
              std::string::npos)
        << changed.err;

    // The list rewritten to match the changed clip: its signature fails.
    WriteBytes(changedClip, Bytes(clip));
    std::string sums = Bytes((copy / "SHA256SUMS").string());
    // A line reaching outside the package through "..": verify must refuse to read it.
    sums += Sha256Of(f.dir.file("jane.pub")) + "  ../jane.pub\n";
    fs::create_symlink(f.dir.file("jane.pub"), copy / "linked.pub");
    sums += Sha256Of(f.dir.file("jane.pub")) + "  linked.pub\n";
    WriteBytes((copy / "SHA256SUMS").string(), sums);
    // A file present but absent from the list must be reported as not listed.
    WriteBytes((copy / "extra.txt").string(), "added later");
    const CliResult rewritten = RunCli({"verify", copy.string()});
    EXPECT_EQ(rewritten.status, 9);
    EXPECT_NE(rewritten.out.find("signature of SHA256SUMS: FAILS"), std::string::npos) << rewritten.out;
    EXPECT_NE(rewritten.out.find("names a file outside the package, not read"), std::string::npos) << rewritten.out;
    EXPECT_NE(rewritten.out.find("file extra.txt: NOT LISTED"), std::string::npos) << rewritten.out;
    EXPECT_NE(rewritten.out.find("file linked.pub: is a link or lies outside the package, not read"), std::string::npos)
        << rewritten.out;

    // Another examiner's key to trust.
    setenv("XDG_DATA_HOME", f.dir.file("other").c_str(), 1);
    ASSERT_EQ(RunCli({"key", "new", "--name", "Mallory"}).status, 0);
    ASSERT_EQ(RunCli({"key", "export-public", "--out", f.dir.file("mallory.pub")}).status, 0);
    // The untouched package checked against the wrong examiner's key fails on examiner.pub alone.
    const CliResult other = RunCli({"verify", pkg, "--trust", f.dir.file("mallory.pub")});
    EXPECT_EQ(other.status, 9);
    EXPECT_NE(other.out.find("examiner.pub: NOT TRUSTED"), std::string::npos) << other.out;
    // Back to the first examiner's key for the packaging runs below.
    setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);

    // Never into a folder that holds something; a missing clip leaves no half package.
    EXPECT_EQ(RunCli({"case", "package", c, "--out", pkg}).status, 7);
    // With an export's output gone, packaging must fail before it leaves anything at p2.
    fs::remove(f.dir.file("out/C01-20240514(100000-100019).mp4"));
    const CliResult incomplete = RunCli({"case", "package", c, "--out", f.dir.file("p2")});
    EXPECT_EQ(incomplete.status, 7);
    EXPECT_NE(incomplete.err.find("cannot be found: the package is not made"), std::string::npos) << incomplete.err;
    EXPECT_FALSE(fs::exists(f.dir.file("p2")));
    // A folder that is not a package is refused with usage status 2.
    EXPECT_EQ(RunCli({"verify", f.dir.file("recs")}).status, 2);
    unsetenv("XDG_DATA_HOME");
}

// Every line written by Sha256SumsLine must parse back to the same hash and name, including names
// with a backslash, a newline or a space.
TEST(CliPackage, Sha256SumsLinesReadAsSha256sumWritesThem)
{
    const std::string hex(64, 'a');
    const struct {
        std::string name;
    } names[] = {{"a.mp4"}, {"exports/001/C01(1).mp4"}, {"back\\slash"}, {"new\nline"}, {"sp ace"}};
    for (const auto& n : names) {
        const std::string line = Sha256SumsLine(hex, n.name);
        // The writer ends each line in a newline, and the parser is given the line without it.
        ASSERT_EQ(line.back(), '\n');
        std::string h, name;
        ASSERT_TRUE(ParseSha256SumsLine(line.substr(0, line.size() - 1), h, name)) << line;
        EXPECT_EQ(h, hex);
        EXPECT_EQ(name, n.name);
    }
    std::string h, name;
    // Rejected: empty, a short hash, non-hex digits, one space before a name with no '*', an empty
    // name, and an escaped line with an unknown escape.
    for (const std::string& bad : {std::string(""), std::string("abc  x"), std::string(64, 'g') + "  x",
                                  hex + " x", hex + "  ", "\\" + hex + "  a\\q"})
        EXPECT_FALSE(ParseSha256SumsLine(bad, h, name)) << bad;
    // One space followed by '*' is the binary-mode form; the marker is dropped from the name.
    EXPECT_TRUE(ParseSha256SumsLine(hex + " *binary", h, name));
    EXPECT_EQ(name, "binary");
}

}  // namespace
