/*
 * Writes a case's report files into a folder and builds a complete case package around them.
 * WriteCaseReportFiles gathers the report, then writes report.html, the optional PDF and, given a
 * key, their detached signatures, and records the report in the case. MakeCasePackage requires a
 * new or empty folder. It copies every export under exports/NNN, then writes the report files, the
 * audit log as JSON, examiner.pub and HOW-TO-CHECK.txt, and last of all SHA256SUMS with its
 * signature, so that the sums cover everything written before them. Any failure removes what was
 * written. A failure to record in the case leaves the result successful, with the reason in
 * notRecorded.
 */
#include "report/case_package.h"

#include "manifest/manifest.h"
#include "manifest/signing.h"
#include "platform/file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// r is taken by value, so whatever it already holds, such as written, is kept in the returned
// failure.
CaseFilesResult Fail(CaseFilesResult r, std::string why)
{
    r.bOk = false;
    r.why = std::move(why);
    return r;
}

bool WriteText(const std::string& path, const std::string& text, std::string& why)
{
    return WriteFileWhole(path, {{text.data(), text.size()}}, why);
}

// Written verbatim as HOW-TO-CHECK.txt; the file names it mentions must match the ones
// MakeCasePackage writes.
const char kHowToCheck[] =
    "How to check this package\n"
    "=========================\n"
    "\n"
    "SHA256SUMS lists the SHA-256 of every other file of this folder. On any machine with GNU coreutils:\n"
    "\n"
    "    sha256sum -c SHA256SUMS\n"
    "\n"
    "SHA256SUMS.sig is the examiner's Ed25519 signature of SHA256SUMS, made with the key whose public part is\n"
    "examiner.pub (its fingerprint is written in it; compare it with the one the examiner gave you). With\n"
    "OpenSSL 3:\n"
    "\n"
    "    openssl pkeyutl -verify -pubin -inkey examiner.pub -rawin -in SHA256SUMS -sigfile SHA256SUMS.sig\n"
    "\n"
    "report.html.sig and report.pdf.sig are the signatures of the report's files, checked the same way.\n"
    "Each export's manifest (exports/NNN/*.manifest.json) carries its own signature and the SHA-256 of the\n"
    "exported files, of the source recording's files and of the source frames exported. With Quorvin:\n"
    "\n"
    "    quorvin-cli verify THIS-FOLDER [--trust examiner.pub]\n"
    "\n"
    "checks all of it in one go and says what differs.\n";

// The audit log as JSON: the entries with their details as JSON where they are, and the chain's verdict.
std::string AuditJson(const std::vector<AuditEntry>& audit, const AuditVerdict& verdict, const std::string& caseName)
{
    Json entries = Json::array();
    for (const AuditEntry& e : audit) {
        // Parsed without exceptions: details that are not valid JSON, such as plain words, stay a
        // JSON string, while text such as {"n":1} becomes an object.
        Json details = Json::parse(e.details, nullptr, false);
        if (details.is_discarded())
            details = e.details;
        entries.push_back(Json{{"seq", e.nSeq},
                               {"time", e.time},
                               {"user", e.user},
                               {"version", e.version},
                               {"action", e.action},
                               {"details", details},
                               {"prevHash", e.prevHash},
                               {"hash", e.hash}});
    }
    const Json doc{{"auditLog", caseName},
                   {"chain", Json{{"whole", verdict.bOk}, {"entries", verdict.nEntries}, {"why", verdict.why}}},
                   {"entries", entries}};
    // Indent of 2, non-ASCII left as is, and invalid UTF-8 replaced rather than throwing.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Every regular file below folder, as paths relative to it with '/' between their parts, sorted.
std::vector<std::string> FilesBelow(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // The walk stops at the first error and keeps whatever was found up to that point.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path().lexically_relative(folder).generic_string());
    // Sorting makes SHA256SUMS, and so its hash and signature, the same for the same files.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::string Sha256SumsLine(const std::string& hex, const std::string& name)
{
    if (name.find_first_of("\\\n") == std::string::npos)
        return hex + "  " + name + "\n";
    std::string escaped;
    for (const char c : name) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return "\\" + hex + "  " + escaped + "\n";
}

CaseFilesResult WriteCaseReportFiles(CCase& c, const CExaminerKey* pKey, const std::string& program,
                                     const std::string& folderPath, const ReportPdfWriter& fnPdf,
                                     const ReportProgress& progress)
{
    CaseFilesResult r;
    const fs::path folder(folderPath);
    const std::string html = (folder / "report.html").string();
    const std::string pdf = (folder / "report.pdf").string();
    ReportSources sources;
    sources.program = program;
    // Without a key the report carries no examiner name or fingerprint, and nothing is signed.
    if (pKey) {
        sources.examiner = pKey->GetName();
        sources.fingerprint = pKey->GetFingerprint();
    }
    CaseReport report;
    // Gathering fails before any file is written.
    if (const CaseResult gathered = GatherCaseReport(c, sources, report, progress); !gathered)
        return Fail(r, gathered.why);

    std::string why;
    if (!WriteText(html, CaseReportHtml(report), why))
        return Fail(r, why);
    std::vector<std::string> made{html};
    if (fnPdf) {
        if (!fnPdf(report, pdf, why))
            return Fail(r, why);
        made.push_back(pdf);
    }
    // Each file is signed only after all the files are written, and written lists each file
    // followed by its .sig.
    for (const std::string& w : made) {
        r.written.push_back(w);
        if (pKey) {
            if (!SignFileDetached(*pKey, w, why))
                return Fail(r, why);
            r.written.push_back(w + ".sig");
        }
    }
    // A failure to record the report does not undo the files; the reason is kept in notRecorded.
    if (const CaseResult recorded = c.RecordReport(html); !recorded)
        r.notRecorded = recorded.why;
    // A broken audit chain still yields a written report; the caller learns of it through
    // bAuditBroken and auditWhy.
    r.bAuditBroken = !report.auditVerdict.bOk;
    r.auditWhy = report.auditVerdict.why;
    r.bOk = true;
    return r;
}

CaseFilesResult MakeCasePackage(CCase& c, const CExaminerKey* pKey, const std::string& program,
                                const std::string& folderPath, const ReportPdfWriter& fnPdf,
                                const ReportProgress& progress)
{
    CaseFilesResult r;
    const fs::path folder(folderPath);
    std::error_code ec;
    // An existing empty folder is accepted; a non-empty folder or an existing file is refused.
    if (fs::exists(folder, ec) && !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec)))
        return Fail(r, folderPath + ": not an empty folder (a package is made into a new one)");
    // Decides how undo cleans up: a folder made here is removed whole, while one given empty is
    // emptied and left in place.
    const bool bMadeFolder = !fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (ec)
        return Fail(r, folderPath + ": " + ec.message());
    // A package is complete or not made: whatever was written goes again on failure.
    const auto undo = [&](std::string why) {
        std::error_code ignored;
        if (bMadeFolder) {
            fs::remove_all(folder, ignored);
        } else {
            for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
                fs::remove_all(it->path(), ignored);
        }
        return Fail(r, std::move(why));
    };

    std::vector<CaseExport> exports;
    if (const CaseResult read = c.GetExports(exports); !read)
        return undo(read.why);
    const std::string caseFolder = c.Store().GetFolder();
    // A relative path that does not exist from the working directory is resolved against the
    // case's folder; absolute or existing paths are used as kept.
    const auto located = [&](const std::string& kept) {
        if (fs::path(kept).is_relative() && !caseFolder.empty() && !fs::exists(kept))
            return (fs::path(caseFolder) / kept).string();
        return kept;
    };
    for (const CaseExport& e : exports) {
        char number[16];
        // Export id 7 gives exports/007; ids of four digits or more keep every digit, for example
        // 1234.
        std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(e.nId));
        const fs::path into = folder / "exports" / number;
        fs::create_directories(into, ec);
        if (ec)
            return undo(into.string() + ": " + ec.message());
        std::vector<std::string> files = e.outputs;
        if (!e.manifestPath.empty())
            files.push_back(e.manifestPath);
        // Each file to copy and where it goes: a native clip is a folder of files, which keep that folder
        // (verify looks for them there, beside the manifest).
        std::vector<std::pair<fs::path, fs::path>> copies;
        for (const std::string& kept : files) {
            const fs::path from = located(kept);
            // Only the regular files directly in a folder output are copied, into a subfolder of
            // the same name; for example, clip1/a.bin goes to exports/007/clip1/a.bin.
            if (fs::is_directory(from, ec)) {
                for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
                    if (it->is_regular_file(ec))
                        copies.emplace_back(it->path(), into / from.filename() / it->path().filename());
            } else if (fs::is_regular_file(from, ec)) {
                copies.emplace_back(from, into / from.filename());
            } else {
                // One missing file of any export abandons the whole package.
                return undo("export " + std::to_string(e.nId) + ": " + from.string() +
                            " cannot be found: the package is not made (a package holds every export whole)");
            }
        }
        // Copying starts only after every source of this export has been found.
        for (const auto& [from, to] : copies) {
            fs::create_directories(to.parent_path(), ec);
            // Two sources with the same file name would land on one target; this is refused rather
            // than overwritten.
            if (fs::exists(to, ec))
                return undo("export " + std::to_string(e.nId) + ": two of its files are named " + to.filename().string());
            fs::copy_file(from, to, ec);
            if (ec)
                return undo("export " + std::to_string(e.nId) + ": " + from.string() + ": " + ec.message());
            r.written.push_back(to.string());
        }
    }

    // The report files go into the package folder's root, beside exports.
    const CaseFilesResult report = WriteCaseReportFiles(c, pKey, program, folderPath, fnPdf, progress);
    if (!report.bOk)
        return undo(report.why);
    r.written.insert(r.written.end(), report.written.begin(), report.written.end());
    r.bAuditBroken = report.bAuditBroken;
    r.auditWhy = report.auditWhy;

    // The log as it stands after the report was recorded.
    std::vector<AuditEntry> audit;
    AuditVerdict verdict;
    // Verification runs only if the log could be read; a failure of either step undoes the
    // package.
    CaseResult read = c.GetAudit(audit);
    if (read)
        read = c.VerifyAudit(verdict);
    if (!read)
        return undo(read.why);
    std::string why;
    const std::string auditPath = (folder / "audit-log.json").string();
    if (!WriteText(auditPath, AuditJson(audit, verdict, c.GetName()), why))
        return undo(why);
    r.written.push_back(auditPath);
    if (pKey) {
        const std::string pubPath = (folder / "examiner.pub").string();
        const std::string pub = pKey->GetPublic().FileText();
        // An empty public key text counts as a failure, like a failed write.
        if (pub.empty() || !WriteText(pubPath, pub, why))
            return undo(pub.empty() ? "the public key cannot be written" : why);
        r.written.push_back(pubPath);
    }
    const std::string howPath = (folder / "HOW-TO-CHECK.txt").string();
    if (!WriteText(howPath, kHowToCheck, why))
        return undo(why);
    r.written.push_back(howPath);

    // Every file of the folder, as it now is.
    std::string sums;
    // The list is taken before SHA256SUMS is written, so it covers every other file, including the
    // report's signatures, but neither SHA256SUMS nor its .sig.
    for (const std::string& name : FilesBelow(folder)) {
        std::string hex;
        uint64_t size = 0;
        // The size HashFile reports is not used here.
        if (!HashFile((folder / name).string(), hex, size, &why))
            return undo(why);
        sums += Sha256SumsLine(hex, name);
    }
    const std::string sumsPath = (folder / "SHA256SUMS").string();
    if (!WriteText(sumsPath, sums, why))
        return undo(why);
    r.written.push_back(sumsPath);
    if (pKey) {
        if (!SignFileDetached(*pKey, sumsPath, why))
            return undo(why);
        r.written.push_back(sumsPath + ".sig");
    }
    // Hashing the text in memory gives the same digest as the SHA256SUMS file just written; the
    // case records it together with the folder's absolute path.
    CSha256 sha;
    sha.Update(sums.data(), sums.size());
    if (const CaseResult recorded = c.RecordPackage(fs::absolute(folder, ec).string(), sha.FinishHex()); !recorded)
        r.notRecorded = recorded.why;
    r.bOk = true;
    return r;
}
