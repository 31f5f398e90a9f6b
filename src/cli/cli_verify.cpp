#include "cli/cli_verify.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"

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
    // The option table of verify: the manifest alone.
    std::string manifest;
    if (!ParseCommandLine(argc, argv, kVerifyUsage, err, [&manifest](CommandLine& line) {
            line.Positional(manifest, "no manifest given", "more than one manifest given");
        }))
        return kExitUsage;
    switch (VerifyManifestFile(manifest, out, err, kCliPrefix)) {
    case VerifyOutcome::Verified:
        return kExitOk;
    case VerifyOutcome::Failed:
        return kExitVerifyFailed;
    case VerifyOutcome::Unreadable:
        break;
    }
    return kExitUsage;
}
