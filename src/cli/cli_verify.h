// quorvin-cli verify: checks an export against its manifest (manifest/manifest.h).
#pragma once

#include <cstdio>

// Exit status of verify when an output, a source file or the payload differs from the manifest, or an
// output is missing.
constexpr int kExitVerifyFailed = 9;

// argv[1] is "verify", argv[2] the manifest: VerifyManifestFile (verify/manifest_verify.h), which
// says what is checked and how. Exit codes: 0 every check made matched, 9 anything differs or an output is
// missing (the failed checks are named on err), 2 bad arguments or a manifest that cannot be read or
// parsed (why, on err).
int RunVerify(int argc, char** argv, FILE* out, FILE* err);
