#include "case/case.h"
#include "manifest/manifest.h"
#include "platform/localtime.h"
#include "manifest/signing.h"
#include "support/case_fixture.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& path)
{
    std::string hex, why;
    uint64_t size = 0;
    EXPECT_TRUE(HashFile(path, hex, size, &why)) << why;
    return hex;
}

// The text of a PDF as a reader copies it out (pdftotext, poppler-utils).
std::string PdfText(const std::string& pdf)
{
    const std::string command = "pdftotext -enc UTF-8 '" + pdf + "' - 2>&1";
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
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
    setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", f.dir.file("cache").c_str(), 1);
    const std::string vok = f.dir.file("recs/door.vok");
    fs::create_directories(f.dir.file("recs"));
    std::string made;
    ASSERT_TRUE(mkrec::WriteRecording(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 20}}), vok, &made))
        << made;
    const std::string c = f.CasePath();
    ASSERT_EQ(RunCli({"case", "new", c, "--title", "Break-in <14 May>"}).status, 0);
    ASSERT_EQ(RunCli({"case", "add", c, vok}).status, 0);
    ASSERT_EQ(RunCli({"case", "offset", c, "1", "-12.25"}).status, 0);
    ASSERT_EQ(RunCli({"key", "new", "--name", "Jane Doe"}).status, 0);
    {
        std::unique_ptr<CCase> opened;
        ASSERT_TRUE(CCase::Open(c, opened));
        CaseBookmark b;
        b.nRecorder = 1;
        b.dwChannels = 0x1;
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

    const CliResult reported = RunCli({"case", "report", c, "--out", f.dir.file("report")});
    ASSERT_EQ(reported.status, 0) << reported.err;
    const std::string html = Bytes(f.dir.file("report/report.html"));
    const std::string dataHash = Sha256Of(vok), indexHash = Sha256Of(IndexOf(vok));
    for (const std::string& text : {html, PdfText(f.dir.file("report/report.pdf"))}) {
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
    EXPECT_EQ(Count(html, "src=\"data:image/jpeg;base64,"), 1u);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    // The recorded and the corrected start of the bookmark.
    EXPECT_NE(html.find("recorded 2024-05-14 10:00:05.000"), std::string::npos);
    EXPECT_NE(html.find("corrected 2024-05-14 09:59:52.750"), std::string::npos);
    // Every page of the PDF names the case and its number.
    const std::string pdfText = PdfText(f.dir.file("report/report.pdf"));
    EXPECT_EQ(pdfText.rfind("%PDF", 0), std::string::npos);
    EXPECT_GE(Count(pdfText, "Case report: Break-in <14 May>"), 2u);
    EXPECT_NE(pdfText.find("Page 1 of "), std::string::npos);

    ExaminerPublicKey key;
    std::string why;
    std::shared_ptr<const CExaminerKey> own;
    ASSERT_EQ(LoadSigningKey(own, why), SigningKeyState::Ready);
    for (const char* name : {"report/report.html", "report/report.pdf"})
        EXPECT_TRUE(VerifyFileDetached(own->GetPublic(), f.dir.file(name), why)) << name << ": " << why;

    const CliResult audit = RunCli({"case", "audit", c});
    EXPECT_NE(audit.out.find("report made"), std::string::npos) << audit.out;
    // Made again only when asked.
    const CliResult again = RunCli({"case", "report", c, "--out", f.dir.file("report")});
    EXPECT_EQ(again.status, 7);
    EXPECT_NE(again.err.find("exists already"), std::string::npos);
    EXPECT_EQ(RunCli({"case", "report", c, "--out", f.dir.file("report"), "--yes", "--paper", "letter"}).status, 0);
    EXPECT_EQ(RunCli({"case", "report", c, "--out", f.dir.file("r2"), "--paper", "a3"}).status, 2);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
