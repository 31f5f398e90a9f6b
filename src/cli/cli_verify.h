// quorvin-cli verify: checks an export against its manifest (manifest/manifest.h), and records the
// result in a case that holds the export.
#pragma once

#include <cstdio>
#include <string>

// Exit status of verify when an output, a source file or the payload differs from the manifest, or an
// output is missing.
constexpr int kExitVerifyFailed = 9;
// Exit status of verify --case when the case holds no export with that manifest.
constexpr int kExitNotInCase = 13;

// argv[1] is "verify", argv[2] the manifest: VerifyManifestFile (verify/manifest_verify.h), which
// says what is checked and how. With --case CASE, the case's export whose manifest is that file (paths
// compared once made absolute and canonical; the latest such export, when a file was exported again over
// it) gets the result as its verification (CCase::SetExportVerified, DescribeVerify's line). Exit codes:
// 0 every check made matched, 9 anything differs or an output is missing (the failed checks are named on
// err; also a signature that fails, or with --trust KEY.pub one missing or of another key), 2 bad arguments
// or a manifest that cannot be read or parsed (why, on err); 3 the key given to trust cannot be read; with
// --case, 3 the case cannot be opened (nothing verified), 12 the case cannot be changed, 13 the case holds no export with that
// manifest (the verification's result printed as ever, nothing recorded).
int RunVerify(int argc, char** argv, FILE* out, FILE* err);

// Verifies the export of the manifest at manifestPath as verify does, printing nothing: the outcome as
// one line for a record of it (DescribeVerify: "verified: 7 checks passed", "failed: ..."). *pbVerified
// (may be null): whether every check made matched.
std::string VerifyExportQuietly(const std::string& manifestPath, bool* pbVerified = nullptr);
