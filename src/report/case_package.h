// What an examiner hands over, written into a folder: the case report's files (WriteCaseReportFiles) and
// the whole package (MakeCasePackage): every export of the case with its manifest, the report, the audit
// log as JSON, the examiner's public key, a short text on how to check it all, and SHA256SUMS over every
// file of the folder (as `sha256sum -c SHA256SUMS` reads it), signed with the examiner's key
// (SHA256SUMS.sig, checkable with OpenSSL alone: see manifest/signing.h).
//
// Package layout:
//     exports/NNN/...            each export's outputs (a native clip's files in their folder) and manifest,
//                                copied byte for byte (a manifest keeps its signature)
//     report.html, report.pdf    with .sig files when signed
//     audit-log.json             every entry of the audit log and whether its chain is whole
//     examiner.pub               the public key (when there is a key)
//     HOW-TO-CHECK.txt
//     SHA256SUMS, SHA256SUMS.sig
//
// The PDF is laid out by Qt (report_pdf.h) in a library above this one: the caller passes the writer,
// or none to write the HTML alone.
//
// Threads: as CCase (one thread at a time); progress is called on the calling thread. No exception leaves
// this interface.
#pragma once

#include "case/case.h"
#include "report/case_report.h"

#include <functional>
#include <string>
#include <vector>

class CExaminerKey;

using ReportPdfWriter = std::function<bool(const CaseReport& report, const std::string& path, std::string& why)>;
using ReportProgress = std::function<bool(int done, int total, const std::string& what)>;

struct CaseFilesResult {
    bool bOk = false;
    std::string why;                   // when not ok: what failed, naming the file
    std::vector<std::string> written;  // every file written, in order
    bool bAuditBroken = false;         // the audit log's chain is broken (said in the report)
    std::string auditWhy;
    std::string notRecorded;           // why the case does not record what was made ("" when it does)
};

// report.html, report.pdf (when fnPdf is given) and their signatures (with a key) into folder, which
// exists; earlier report files there are replaced. The case records the report ("report made").
CaseFilesResult WriteCaseReportFiles(CCase& c, const CExaminerKey* pKey, const std::string& program,
                                     const std::string& folder, const ReportPdfWriter& fnPdf,
                                     const ReportProgress& progress = {});

// The package into folder, which must not exist or be empty (nothing is ever replaced in a package).
// Refused, with the folder removed again, when an export's output or manifest cannot be read: a package
// is complete or not made. The case records it ("package made").
CaseFilesResult MakeCasePackage(CCase& c, const CExaminerKey* pKey, const std::string& program, const std::string& folder,
                                const ReportPdfWriter& fnPdf, const ReportProgress& progress = {});

// One line of SHA256SUMS as GNU sha256sum writes it: "HASH  NAME", or, for a name holding a backslash or a
// newline, "\HASH  NAME" with those escaped ("\\", "\n").
std::string Sha256SumsLine(const std::string& hex, const std::string& name);
