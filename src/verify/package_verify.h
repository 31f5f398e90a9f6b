// Checking a package an examiner handed over (report/case_package.h) in one go: every file against
// SHA256SUMS, files the list does not name, the signature of SHA256SUMS and of the report's files with the
// package's public key (or the key given to trust), and every export's manifest as VerifyManifestFile
// checks it (its outputs, its signature, the source when it is found). One line per check on out, as
// "quorvin-cli verify" prints them; what failed on err with its prefix.
//
// SHA256SUMS is untrusted: a line that is no sum line, or that names a file outside the folder (an
// absolute name, a ".." part), is a failed check, and no file outside the folder is read.
//
// Threads: a free function, reentrant; it reads files only. No exception leaves it.
#pragma once

#include "verify/manifest_verify.h"

#include <cstdio>
#include <string>

// pTrusted (may be null): the key that must have signed the package and its manifests; without it the
// package's own examiner.pub is used and named, so that the reader compares its fingerprint.
VerifyOutcome VerifyPackageFolder(const std::string& folder, const ExaminerPublicKey* pTrusted, FILE* out, FILE* err,
                                  const char* pszPrefix, VerifySummary* pSummary = nullptr);

// One line of SHA256SUMS read back (GNU sha256sum's text and binary forms, and its escaped names):
// false for anything else.
bool ParseSha256SumsLine(const std::string& line, std::string& hex, std::string& name);
