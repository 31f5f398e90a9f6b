// quorvin-cli case report and case package (report/case_package.h): the case report written into a folder
// as report.html and report.pdf, each signed when the examiner has a key; the whole package to hand over.
#pragma once

#include <cstdio>

// argv[1] is "case", argv[2] "report" or "package", then CASE --out DIR [--paper a4|letter] [--yes (report)].
// Exit codes: 0 written, 2 bad arguments, 3 the case or the examiner key cannot be read, 7 a report file
// exists (without --yes), the package's folder is not empty, an export's file cannot be read, or a file
// cannot be written (a package is then removed again).
int RunCaseReport(int argc, char** argv, FILE* out, FILE* err);

