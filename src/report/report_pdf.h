// The case report (case_report.h) as a PDF laid out for print with Qt's PDF writer: A4 or Letter, the
// case's title at the head and "Page N of M" at the foot of every page, the pictures inside.
//
// Threads: Qt's text layout needs a QGuiApplication (an offscreen one does) and runs on its thread.
// No exception leaves this interface.
#pragma once

#include "report/case_report.h"

#include <string>

enum class ReportPaper { A4, Letter };

// Writes the PDF to path (beside it first, renamed over it once whole: a failed write leaves no half
// file); false with why.
bool WriteReportPdf(const CaseReport& report, const std::string& path, ReportPaper paper, std::string& why);

// Makes a QGuiApplication on the offscreen platform when the process has none (quorvin-cli), so that the
// PDF can be laid out without a display; kept until the process ends.
void EnsureReportApplication();
