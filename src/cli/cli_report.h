// quorvin-cli case report: the case report (report/case_report.h) written into a folder as report.html
// and report.pdf, each signed when the examiner has a key.
#pragma once

#include <cstdio>

// argv[1] is "case", argv[2] "report", then CASE --out DIR [--paper a4|letter] [--yes]. Exit codes: 0
// written, 2 bad arguments, 3 the case or the examiner key cannot be read, 7 a report file exists (without
// --yes) or cannot be written.
int RunCaseReport(int argc, char** argv, FILE* out, FILE* err);
