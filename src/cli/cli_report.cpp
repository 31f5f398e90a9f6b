#include "cli/cli_report.h"
#include "cli/cli_common.h"
#include "cli/cli_key.h"
#include "cli/cli_options.h"

#include "app/texts.h"
#include "case/case.h"
#include "manifest/signing.h"
#include "platform/file.h"
#include "report/case_report.h"
#ifdef QUORVIN_REPORT_PDF
#include "report/report_pdf.h"
#endif

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kReportUsage[] =
    "usage: quorvin-cli case report CASE --out DIR [--paper a4|letter] [--yes]\n"
    "  writes the case report into DIR: report.html (one file, its pictures inside) and report.pdf (for\n"
    "  print on A4, the default, or Letter), each with a .sig file beside it holding its Ed25519 signature\n"
    "  when the examiner has a key (quorvin-cli key). --yes replaces an earlier report in DIR.\n";

struct ReportArgs {
    std::vector<std::string> files;
    std::string outDir;
    bool bLetter = false;
    bool bYes = false;
};

std::optional<bool> ParsePaper(std::string_view text)
{
    if (text == "a4")
        return false;
    if (text == "letter")
        return true;
    return std::nullopt;
}

}  // namespace

int RunCaseReport(int argc, char** argv, FILE* out, FILE* err)
{
    ReportArgs a;
    if (!ParseCommandLine(argc - 1, argv + 1, kReportUsage, err, [&](CommandLine& line) {
            line.Positionals(a.files, 1, 1, "report needs the case file", "report takes one case file");
            line.Require(line.Text("--out", a.outDir, "--out needs a folder"), "report needs --out DIR");
            line.Value("--paper", ParsePaper, Into(a.bLetter), SaysWithValue("--paper is a4 or letter, not "));
            line.Flag("--yes", a.bYes);
        }))
        return kExitUsage;

    std::shared_ptr<const CExaminerKey> key;
    if (!LoadExportSigner(key, err))
        return kExitOpen;
    std::unique_ptr<CCase> c;
    if (const CaseResult opened = CCase::Open(a.files[0], c); !opened) {
        std::fprintf(err, "%s%s\n", kCliPrefix, opened.why.c_str());
        return ExitForCase(opened);
    }

    const fs::path folder(a.outDir);
    const std::string html = (folder / "report.html").string();
    const std::string pdf = (folder / "report.pdf").string();
    std::error_code ec;
    if (!a.bYes) {
        for (const std::string& p : {html, pdf}) {
            if (fs::exists(p, ec)) {
                std::fprintf(err, "%s%s exists already (--yes replaces it)\n", kCliPrefix, p.c_str());
                return kExitOutput;
            }
        }
    }
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.outDir.c_str(), ec.message().c_str());
        return kExitOutput;
    }

    ReportSources sources;
    sources.program = get_text(74);
    if (key) {
        sources.examiner = key->GetName();
        sources.fingerprint = key->GetFingerprint();
    }
    const bool bTerminal = ::isatty(::fileno(err)) != 0;
    CaseReport report;
    const CaseResult gathered = GatherCaseReport(*c, sources, report, [&](int done, int total, const std::string&) {
        if (bTerminal)
            DrawProgress(err, done, total, "steps");
        return true;
    });
    if (bTerminal)
        std::fputc('\n', err);
    if (!gathered) {
        std::fprintf(err, "%s%s\n", kCliPrefix, gathered.why.c_str());
        return ExitForCase(gathered);
    }

    std::string why;
    const std::string page = CaseReportHtml(report);
    if (!WriteFileWhole(html, {{page.data(), page.size()}}, why)) {
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        return kExitOutput;
    }
    std::vector<std::string> written{html};
#ifdef QUORVIN_REPORT_PDF
    EnsureReportApplication();
    if (!WriteReportPdf(report, pdf, a.bLetter ? ReportPaper::Letter : ReportPaper::A4, why)) {
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        return kExitOutput;
    }
    written.push_back(pdf);
#else
    std::fprintf(err, "%sreport.pdf is not written: this quorvin-cli was built without Qt\n", kCliPrefix);
#endif
    for (const std::string& w : written) {
        if (key && !SignFileDetached(*key, w, why)) {
            std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
            return kExitOutput;
        }
        std::fprintf(out, "%s%s\n", w.c_str(), key ? " (signed: .sig beside it)" : "");
    }
    if (const CaseResult recorded = c->RecordReport(html); !recorded)
        std::fprintf(err, "%sthe case does not record the report: %s\n", kCliPrefix, recorded.why.c_str());
    if (!report.auditVerdict.bOk)
        std::fprintf(err, "%sthe case's audit log is broken: %s (said in the report)\n", kCliPrefix,
                     report.auditVerdict.why.c_str());
    return kExitOk;
}
