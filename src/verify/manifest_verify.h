// Verifying an export against its manifest (manifest/manifest.h): every hash recomputed that can be, the
// pictures a player presents counted, one line per check. quorvin-cli verify is this with its exit codes.
//
// Threads: a free function, reentrant; it reads files only. No exception leaves it.
#pragma once

#include "manifest/signing.h"

#include <cstdio>
#include <string>
#include <vector>

enum class VerifyOutcome {
    Verified,    // every check made matched
    Failed,      // an output, a source file, the pictures or the payload differ, or an output is missing
    Unreadable,  // the manifest cannot be read or parsed
};

// Reads the manifest at manifestPath and prints one line per check on out ("output
// C01-20240514(100000-100029).avi: ok", "... DIFFERS (...)", "... missing", "... cannot be read (...)"):
//  - each output file, at its recorded path, else in the manifest's folder under its file name (or in
//    the folder there named like its own: a native clip moved with its manifest), and what a viewer gets
//    from it: the pictures a decoder presents from a video, the frames a native clip's index holds, each
//    against the manifest's frames;
//  - each source file found the same way; one found nowhere is reported as not checked;
//  - the recording identifier, when the data file opens;
//  - the payload hash: channel's frames first..last of the source recording, in index order, without
//    the frames the manifest lists as left out, hashed as the export hashes them (CPayloadHasher), and
//    their number against the manifest's frame count. Not checked when the data file is found nowhere or
//    the recording cannot be opened beside it. The source's times depend on the reading time zone for
//    recordings with a side file: all times are then off by the same amount, which is taken back (and
//    named) before hashing.
//  - the signature (manifest/signing.h): "signature: ok (signed by "NAME", key SHA256:...; ...)" says
//    whose key it is when it is known (the key given to trust, or the user's own), "signature: FAILS
//    (why)" when the manifest was changed after it was signed (hashes recomputed or not) or the signature
//    is damaged; an unsigned manifest gets "signature: none" (no check, no failure) unless a trusted key
//    is given, which requires a good signature of that key.
// What failed (or why the manifest is unreadable) goes on err, each line begun with pszPrefix.
// *pSummary (may be null) gets what was found, for a record of it (a case's).
struct VerifySummary {
    VerifyOutcome outcome = VerifyOutcome::Unreadable;
    int nPassed = 0;                  // checks that matched
    int nUnchecked = 0;               // files found nowhere, not checked
    std::vector<std::string> failed;  // each failed check's line as printed ("output X.avi: missing"), or
                                      // why the manifest cannot be read
    std::string signature;            // the signature's line as printed, without "signature: "
    bool bSigned = false;             // a good signature (of the trusted key, when one was given)
};
// The keys a verification knows: pTrusted, when set, must have signed the manifest; pOwn (the user's own
// key, may be null) only names itself when it signed.
struct VerifyKeys {
    const ExaminerPublicKey* pTrusted = nullptr;
    const ExaminerPublicKey* pOwn = nullptr;
    // The outputs are sought beside the manifest before their recorded paths (a package's copies, which
    // must be what is checked even while the originals still lie where they were written).
    bool bOutputsBeside = false;
};
VerifyOutcome VerifyManifestFile(const std::string& manifestPath, FILE* out, FILE* err, const char* pszPrefix,
                                 VerifySummary* pSummary = nullptr, const VerifyKeys& keys = {});

// The summary in one line: "verified: 6 checks passed" (", 1 not checked"), or "failed: " with the failed
// checks' lines joined by "; " (the first three, then how many more), or "failed: the manifest cannot be
// read: WHY".
std::string DescribeVerify(const VerifySummary& summary);
