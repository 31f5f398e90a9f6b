#include "cli/cli_verify.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"

#include "case/case.h"
#include "verify/export_verifier.h"
#include "verify/manifest_verify.h"
#include "verify/package_verify.h"

#include <cinttypes>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kVerifyUsage[] =
    "usage: quorvin-cli verify MANIFEST.json [--case CASE] [--trust KEY.pub]\n"
    "       quorvin-cli verify PACKAGE-FOLDER [--trust KEY.pub]\n"
    "  checks an export against its manifest: its signature, the output files, the source recording's\n"
    "  files when they are found (at their recorded paths or beside the manifest) and the exported\n"
    "  frames' payloads. --trust KEY.pub: the manifest must be signed with that public key.\n"
    "  --case CASE records the result as the verification of the case's export of that manifest.\n"
    "  A folder made by quorvin-cli case package is checked whole: every file against SHA256SUMS, files\n"
    "  it does not list, the signatures (with the package's examiner.pub, or the key given to trust) and\n"
    "  every export's manifest.\n";

// path made absolute (a relative one from base when base is given, else from the working folder), its
// links and dot folders resolved as far as it exists.
std::string Canonical(const std::string& path, const std::string& base = {})
{
    fs::path p(path);
    if (p.is_relative() && !base.empty())
        p = fs::path(base) / p;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec)
        return p.lexically_normal().string();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

// The case's latest export whose manifest is the file at manifestPath into found; false when there is
// none. A kept relative path is tried from the working folder and from the case's folder.
CaseResult FindExport(CCase& c, const std::string& manifestPath, CaseExport& found, bool& bFound)
{
    bFound = false;
    std::vector<CaseExport> exports;
    const CaseResult r = c.GetExports(exports);
    if (!r)
        return r;
    const std::string wanted = Canonical(manifestPath);
    const std::string folder = c.Store().GetFolder();
    for (const CaseExport& e : exports) {
        if (e.manifestPath.empty())
            continue;
        if (Canonical(e.manifestPath) == wanted || (!folder.empty() && Canonical(e.manifestPath, folder) == wanted)) {
            found = e;
            bFound = true;
        }
    }
    return {};
}

}  // namespace

std::string VerifyExportQuietly(const std::string& manifestPath, bool* pbVerified)
{
    // Its lines go nowhere: the summary is the outcome.
    const ExportVerification v = VerifyExport(manifestPath);
    if (pbVerified)
        *pbVerified = v.outcome == VerifyOutcome::Verified;
    return v.summary;
}

int RunVerify(int argc, char** argv, FILE* out, FILE* err)
{
    // The option table of verify: the manifest, and the case that records the result.
    std::string manifest, casePath, trustPath;
    if (!ParseCommandLine(argc, argv, kVerifyUsage, err, [&](CommandLine& line) {
            line.Positional(manifest, "no manifest given", "more than one manifest given");
            line.Text("--case", casePath, "--case needs a case file or a postgresql:// case");
            line.Text("--trust", trustPath, "--trust needs a public key file");
        }))
        return kExitUsage;

    // The key to trust must be read before anything is checked against it.
    ExaminerPublicKey trusted, own;
    VerifyKeys keys;
    if (!trustPath.empty()) {
        std::string why;
        if (!ReadPublicKeyFile(trustPath, trusted, why)) {
            std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
            return kExitOpen;
        }
        keys.pTrusted = &trusted;
    }
    // The user's own key only names itself; one that cannot be read plays no part here.
    std::shared_ptr<const CExaminerKey> mine;
    std::string ownWhy;
    if (LoadSigningKey(mine, ownWhy) == SigningKeyState::Ready) {
        own = mine->GetPublic();
        keys.pOwn = &own;
    }

    std::error_code ec;
    if (fs::is_directory(manifest, ec)) {
        if (!casePath.empty())
            return UsageError(err, "--case takes a manifest, not a package's folder", kVerifyUsage);
        switch (VerifyPackageFolder(manifest, keys.pTrusted, out, err, kCliPrefix)) {
        case VerifyOutcome::Verified: return kExitOk;
        case VerifyOutcome::Failed: return kExitVerifyFailed;
        case VerifyOutcome::Unreadable: return kExitUsage;
        }
    }

    // The case first: one that cannot be opened is said before the verification takes its time.
    std::unique_ptr<CCase> c;
    CaseExport kept;
    bool bKept = false;
    if (!casePath.empty()) {
        CaseResult r = CCase::Open(casePath, c);
        if (r)
            r = FindExport(*c, manifest, kept, bKept);
        if (!r) {
            std::fprintf(err, "%s%s\n", kCliPrefix, r.why.c_str());
            return ExitForCase(r);
        }
    }

    VerifySummary summary;
    int exit = kExitUsage;
    switch (VerifyManifestFile(manifest, out, err, kCliPrefix, &summary, keys)) {
    case VerifyOutcome::Verified:
        exit = kExitOk;
        break;
    case VerifyOutcome::Failed:
        exit = kExitVerifyFailed;
        break;
    case VerifyOutcome::Unreadable:
        break;
    }
    if (!c)
        return exit;
    if (!bKept) {
        std::fprintf(err, "%s%s holds no export with the manifest %s: the result is not recorded\n", kCliPrefix,
                     c->GetName().c_str(), Canonical(manifest).c_str());
        return kExitNotInCase;
    }
    const std::string verdict = DescribeVerify(summary);
    const CaseResult recorded = c->SetExportVerified(kept.nId, verdict);
    if (!recorded) {
        std::fprintf(err, "%s%s\n", kCliPrefix, recorded.why.c_str());
        return ExitForCase(recorded);
    }
    std::fprintf(out, "recorded in %s as the verification of export #%" PRId64 ": %s\n", c->GetName().c_str(),
                 kept.nId, verdict.c_str());
    return exit;
}
