#include "cli/cli_verify.h"
#include "cli/cli_common.h"

#include "verify/manifest_verify.h"

#include <string>

namespace {

const char kVerifyUsage[] =
    "usage: quorvin-cli verify MANIFEST.json\n"
    "  checks an export against its manifest: the output files, the source recording's files when they\n"
    "  are found (at their recorded paths or beside the manifest) and the exported frames' payloads.\n";

}  // namespace

int RunVerify(int argc, char** argv, FILE* out, FILE* err)
{
    if (argc < 3)
        return UsageError(err, "no manifest given", kVerifyUsage);
    if (argv[2][0] == '-')
        return UsageError(err, "unknown option " + std::string(argv[2]), kVerifyUsage);
    if (argc > 3)
        return UsageError(err, "more than one manifest given", kVerifyUsage);
    switch (VerifyManifestFile(argv[2], out, err, kCliPrefix)) {
    case VerifyOutcome::Verified:
        return kExitOk;
    case VerifyOutcome::Failed:
        return kExitVerifyFailed;
    case VerifyOutcome::Unreadable:
        break;
    }
    return kExitUsage;
}
