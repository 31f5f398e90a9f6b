// The case report: everything a court needs to read about a case, gathered once (GatherCaseReport) and
// written as one self-contained HTML page (CaseReportHtml: pictures inside it as JPEG data) and, by
// report_pdf.h, as a PDF laid out for print. The content: the case and the examiner (the signing key's
// name and fingerprint); the recordings with sizes, hashes and state; the recorders with their clock
// offsets and how and when each was set; the bookmarks and the events of the searches the case keeps,
// each with a captioned picture at its start and its recorded and corrected times; the exports with
// their manifests, masks, signatures and a verification made now; the notes; the audit log with its
// chain checked.
//
// Threads: GatherCaseReport uses the case (one thread at a time, as CCase) and reads recordings and
// exports; its progress callback is called on the calling thread. The rest are free, reentrant
// functions. No exception leaves this interface.
#pragma once

#include "case/audit.h"
#include "case/case.h"
#include "manifest/manifest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A picture of the report: a JPEG, or why there is none.
struct ReportPicture {
    std::string jpeg;    // the JPEG file's bytes; empty when there is no picture
    int nWidth = 0, nHeight = 0;
    std::string why;     // "channel 2 shows no picture at 10:00:05: ..."
};

struct ReportRecorder {
    CaseRecorder recorder;
    int nRecordings = 0;
    // How the offset was set: the last "offset set" entry of the audit log for this recorder.
    std::string offsetSetAt, offsetSetBy, offsetHow;  // "" when never set
};

struct ReportRecording {
    CaseRecording recording;
    std::string recorderName;
};

// A bookmark or an event: a span of a recorder's channels with a picture at its start.
struct ReportMoment {
    std::string title;           // a bookmark's title; an event's "motion, peak K blocks"
    std::string recorderName;
    int64_t nOffsetMs = 0;       // the recorder's clock offset
    std::vector<int> channels;   // one-based
    int64_t tStartUs = 0, tEndUs = 0;  // recorded instants
    std::string note;
    std::vector<std::string> tags;
    std::vector<ReportPicture> pictures;  // one per channel, at the start (up to kMostPicturesPerMoment)
};

struct ReportSearch {
    CaseSearch search;
    std::string recorderName;
    std::string query;                // the query in words
    std::vector<ReportMoment> events;
    int nEventsLeftOut = 0;           // events beyond the report's limit, counted only
};

struct ReportExport {
    CaseExport exported;
    bool bManifestRead = false;
    ExportManifest manifest;          // when read
    std::string manifestWhy;          // why it cannot be read
    std::string verifiedNow;          // DescribeVerify's line of a verification made for the report
    std::string signature;            // the signature as verify says it ("ok (signed by ...)", "none ...")
};

struct CaseReport {
    std::string caseName;             // the case file or database, as the case names itself
    CaseInfo info;
    std::string madeAtUtc, madeAtLocal;
    std::string program;              // "Quorvin 0.1"
    std::string examiner;             // the signing key's name, "" without a key
    std::string fingerprint;
    std::vector<ReportRecorder> recorders;
    std::vector<ReportRecording> recordings;
    std::vector<ReportMoment> bookmarks;
    std::vector<ReportSearch> searches;
    std::vector<ReportExport> exports;
    std::vector<CaseNote> notes;
    std::vector<AuditEntry> audit;
    AuditVerdict auditVerdict;
};

constexpr int kMostPicturesPerMoment = 4;
// Events pictured per search; the rest are counted. 200 pictures make an HTML file of about 6 MB.
constexpr int kMostEventsPerSearch = 50;

struct ReportSources {
    std::string examiner, fingerprint;  // of the signing key, when there is one
    std::string program;
};

// Reads everything of the case the report shows and makes its pictures; verifies each export now.
// progress (may be empty) hears (done, total, what) between steps and may return false to stop (the
// result is then Refused with "stopped"). Fails only when the case cannot be read; a picture or a
// manifest that cannot be had is said in the report.
CaseResult GatherCaseReport(CCase& c, const ReportSources& sources, CaseReport& out,
                            const std::function<bool(int done, int total, const std::string& what)>& progress = {});

// Where a picture's data comes from in the HTML: a data: URL of its JPEG (the self-contained page), or
// a name a PDF writer resolves (report_pdf.h).
using PictureSource = std::function<std::string(const ReportPicture& picture, int nIndex)>;
// The report as one HTML page (UTF-8, its styles inside, print styles for A4 and Letter). bForPrint
// leaves out what Qt's rich text cannot lay out (the page's own header, which the PDF writer draws
// on every page). pictureSource null: data: URLs.
std::string CaseReportHtml(const CaseReport& report, bool bForPrint = false, const PictureSource& pictureSource = {});

// The JPEG of a picture as a data: URL.
std::string JpegDataUrl(const std::string& jpeg);

// Text made safe inside HTML (&, <, >, ", ').
std::string HtmlEscape(const std::string& text);
