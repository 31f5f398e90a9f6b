/*
 * Runs "case report" and "case package": the command line is parsed, the examiner's signing key is
 * loaded and the case opened, then the case, key, a PDF writer and a progress callback go to
 * WriteCaseReportFiles or MakeCasePackage. For a report, an existing report.html or report.pdf
 * stops the run before anything is written unless --yes is given, and the folder is created; for a
 * package this code neither checks nor creates the folder. The result goes to out as the written
 * files, or as the package's file count and signer, while gaps in the case record and a broken
 * audit log are named on err.
 */
#include "cli/cli_report.h"
#include "cli/cli_common.h"
#include "cli/cli_key.h"
#include "cli/cli_options.h"

#include "app/texts.h"
#include "case/case.h"
#include "manifest/signing.h"
#include "report/case_package.h"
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
    "       quorvin-cli case package CASE --out DIR [--paper a4|letter]\n"
    "  report writes the case report into DIR: report.html (one file, its pictures inside) and report.pdf\n"
    "  (for print on A4, the default, or Letter), each with a .sig file beside it holding its Ed25519\n"
    "  signature when the examiner has a key (quorvin-cli key). --yes replaces an earlier report in DIR.\n"
    "  package makes DIR (new, or empty) the folder to hand over: every export of the case with its\n"
    "  manifest, the report, the audit log as JSON, the examiner's public key, HOW-TO-CHECK.txt and\n"
    "  SHA256SUMS over every file (sha256sum -c SHA256SUMS), signed. quorvin-cli verify DIR checks it.\n";

// files holds exactly one case file after a good parse, since Positionals takes one to one;
// bLetter is true only for "--paper letter".
struct ReportArgs {
    std::vector<std::string> files;
    std::string outDir;
    bool bLetter = false;
    bool bYes = false;
};

// An empty optional is the refusal and stays distinct from false (A4); matching is exact, so "A4"
// is refused.
std::optional<bool> ParsePaper(std::string_view text)
{
    if (text == "a4")
        return false;
    if (text == "letter")
        return true;
    return std::nullopt;
}

// Without QUORVIN_REPORT_PDF the writer is empty and a warning goes to err; otherwise the report
// application is prepared first, and bLetter is captured by value because the writer outlives this
// call.
ReportPdfWriter PdfWriter(bool bLetter, FILE* err)
{
#ifdef QUORVIN_REPORT_PDF
    (void)err;
    EnsureReportApplication();
    return [bLetter](const CaseReport& report, const std::string& path, std::string& why) {
        return WriteReportPdf(report, path, bLetter ? ReportPaper::Letter : ReportPaper::A4, why);
    };
#else
    (void)bLetter;
    std::fprintf(err, "%sreport.pdf is not written: this quorvin-cli was built without Qt\n", kCliPrefix);
    return {};
#endif
}

}  // namespace

int RunCaseReport(int argc, char** argv, FILE* out, FILE* err)
{
    // argv[2] is the subcommand; handing argv + 1 to ParseCommandLine puts "case" where it expects
    // the command, so parsing starts at CASE.
    const bool bPackage = std::string(argv[2]) == "package";
    ReportArgs a;
    if (!ParseCommandLine(argc - 1, argv + 1, kReportUsage, err, [&](CommandLine& line) {
            // The words name the subcommand, e.g. "package takes one case file".
            line.Positionals(a.files, 1, 1, std::string(argv[2]) + " needs the case file",
                             std::string(argv[2]) + " takes one case file");
            // The whyEmpty text answers both "--out=" and "--out" at the very end; no --out at all
            // says "report needs --out DIR".
            line.Require(line.Text("--out", a.outDir, "--out needs a folder"), std::string(argv[2]) + " needs --out DIR");
            line.Value("--paper", ParsePaper, Into(a.bLetter), SaysWithValue("--paper is a4 or letter, not "));
            // --yes exists only for report, so "package --yes" is an unknown option.
            if (!bPackage)
                line.Flag("--yes", a.bYes);
        }))
        return kExitUsage;

    std::shared_ptr<const CExaminerKey> key;
    // On success the key may still be empty; the package message below then says the output is not
    // signed.
    if (!LoadExportSigner(key, err))
        return kExitOpen;
    std::unique_ptr<CCase> c;
    if (const CaseResult opened = CCase::Open(a.files[0], c); !opened) {
        std::fprintf(err, "%s%s\n", kCliPrefix, opened.why.c_str());
        return ExitForCase(opened);
    }

    const fs::path folder(a.outDir);
    std::error_code ec;
    if (!bPackage) {
        // Both names are checked before anything is made, so an existing report.pdf stops the run
        // even when report.html is free; an error from exists leaves the name counted as absent.
        for (const char* name : {"report.html", "report.pdf"}) {
            const std::string p = (folder / name).string();
            if (!a.bYes && fs::exists(p, ec)) {
                std::fprintf(err, "%s%s exists already (--yes replaces it)\n", kCliPrefix, p.c_str());
                return kExitOutput;
            }
        }
        // An existing folder is no error here, so a report may go into a folder already in use.
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.outDir.c_str(), ec.message().c_str());
            return kExitOutput;
        }
    }
    // The bar is drawn only when err is a terminal; the callback returns true in every case.
    const bool bTerminal = ::isatty(::fileno(err)) != 0;
    const ReportProgress progress = [&](int done, int total, const std::string&) {
        if (bTerminal)
            DrawProgress(err, done, total, "steps");
        return true;
    };
    const ReportPdfWriter pdf = PdfWriter(a.bLetter, err);
    const CaseFilesResult r = bPackage ? MakeCasePackage(*c, key.get(), get_text(74), a.outDir, pdf, progress)
                                       : WriteCaseReportFiles(*c, key.get(), get_text(74), a.outDir, pdf, progress);
    // Ends the progress bar's line before any message follows.
    if (bTerminal)
        std::fputc('\n', err);
    if (!r.bOk) {
        std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
        return kExitOutput;
    }
    if (bPackage) {
        const std::string signedBy = key ? ", SHA256SUMS signed by " + key->GetName() + " (" + key->GetFingerprint() + ")"
                                         : std::string(", not signed (no examiner key)");
        std::fprintf(out, "package %s: %zu files%s\n", a.outDir.c_str(), r.written.size(), signedBy.c_str());
    } else
        for (const std::string& w : r.written)
            std::fprintf(out, "%s\n", w.c_str());
    // These notes follow a successful write, and the exit code stays 0.
    if (!r.notRecorded.empty())
        std::fprintf(err, "%sthe case does not record it: %s\n", kCliPrefix, r.notRecorded.c_str());
    if (r.bAuditBroken)
        std::fprintf(err, "%sthe case's audit log is broken: %s (said in the report)\n", kCliPrefix, r.auditWhy.c_str());
    return kExitOk;
}
