// quorvin-cli key: the examiner's signing key (manifest/signing.h) made, shown and its public part given
// out; and the loading of that key for the commands that write manifests.
#pragma once

#include <cstdio>
#include <memory>

class CExaminerKey;

// argv[1] is "key", argv[2] the key command:
//   new --name NAME          makes the key pair in the user's data folder (never replacing one);
//   show                     prints the examiner's name, the key's fingerprint and where it is kept;
//   export-public [--out F]  writes the public key file (to F, never over an existing file; else stdout).
// Exit codes: 0 done, 2 bad arguments, 3 no key or a key file that cannot be read (why on err), 7 the key
// or the public file cannot be written (or a key exists already).
int RunKey(int argc, char** argv, FILE* out, FILE* err);

// The key that signs the manifests a command writes: out unset when the user has none. False after saying
// on err why the key cannot be used (a damaged key file): the command then writes nothing, since it would
// hand over unsigned manifests its user expects signed. A key file others may read is warned of on err.
bool LoadExportSigner(std::shared_ptr<const CExaminerKey>& out, FILE* err);
