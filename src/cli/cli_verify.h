// quorvin-cli verify: checks an export against its manifest (export/manifest.h).
#pragma once

#include <cstdio>

// Exit status of verify when an output, a source file or the payload differs from the manifest, or an
// output is missing.
constexpr int kExitVerifyFailed = 9;

// argv[1] is "verify", argv[2] the manifest. Recomputes every hash it can and prints one line per check
// on out ("output C01-20240514(100000-100029).avi: ok", "... DIFFERS (...)", "... missing", "... cannot be
// read (...)"):
//  - each output file, at its recorded path, else in the manifest's folder under its file name (or in
//    the folder there named like its own: a native clip moved with its manifest);
//  - each source file found the same way; one found nowhere is reported as not checked;
//  - the recording identifier, when the data file opens;
//  - the payload hash: channel's frames first..last of the source recording, in index order, without
//    the damaged frames the manifest lists, hashed as the export hashes them (CPayloadHasher), and
//    their number against the manifest's frame count. Not checked when the data file is found nowhere or
//    the recording cannot be opened beside it. The source's times depend on the reading time zone for
//    recordings with a side file: all times are then off by the same amount, which is taken back (and
//    named) before hashing.
// Exit codes: 0 every check made matched, 9 anything differs or an output is missing (the failed checks
// are named on err), 2 bad arguments or a manifest that cannot be read or parsed (why, on err).
int RunVerify(int argc, char** argv, FILE* out, FILE* err);
