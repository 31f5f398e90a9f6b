/*
 * Carries out the key command and loads the signing key for the commands that write manifests.
 * RunKey reads the key command from argv[2], parses that command's options, and hands on to New,
 * Show or ExportPublic. Show and ExportPublic both load the key through LoadOwnKey, which turns a
 * missing or unreadable key file into a message and kExitOpen. WarnLoose adds a warning whenever a
 * loaded key reports loose file permissions. LoadExportSigner goes on without a key or with a
 * usable one, and stops the caller when the key file is damaged.
 */
#include "cli/cli_key.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"

#include "manifest/signing.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kKeyUsage[] =
    "usage: quorvin-cli key new --name \"NAME\"\n"
    "       quorvin-cli key show\n"
    "       quorvin-cli key export-public [--out FILE]\n"
    "  new makes the examiner's Ed25519 key pair, kept in the user's data folder (XDG_DATA_HOME or\n"
    "  ~/.local/share, quorvin/keys/examiner.key, readable by the user alone); with a key every manifest,\n"
    "  report and package is signed in NAME. An existing key is never replaced.\n"
    "  show prints the examiner's name and the key's fingerprint.\n"
    "  export-public writes the public key (to give to whoever checks the signatures) to FILE, else to the\n"
    "  standard output. The private key never leaves the data folder.\n";

void WarnLoose(const CExaminerKey& key, FILE* err)
{
    // A nonzero loose mode is printed as four octal digits, so permission bits of 0644 show as
    // "mode 0644" beside the chmod advice.
    if (key.GetLooseMode() != 0)
        std::fprintf(err, "%swarning: %s may be read by others (mode %04o): chmod 600 it\n", kCliPrefix,
                     key.GetPath().c_str(), key.GetLooseMode());
}

// The user's key; nullptr after saying why on err (exit code in exit).
std::unique_ptr<CExaminerKey> LoadOwnKey(FILE* err, int& exit)
{
    std::string why;
    bool bMissing = false;
    std::unique_ptr<CExaminerKey> key = CExaminerKey::Load(DefaultExaminerKeyPath(), why, &bMissing);
    if (!key) {
        // bMissing separates a key that was never made, which gets the hint to make one, from a
        // file that exists but cannot be read, whose reason Load puts in why.
        if (bMissing)
            std::fprintf(err, "%sno examiner key (%s); make one with: quorvin-cli key new --name \"NAME\"\n",
                         kCliPrefix, DefaultExaminerKeyPath().c_str());
        else
            std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        // Both kinds of failure end with the same exit code, 3.
        exit = kExitOpen;
        return nullptr;
    }
    WarnLoose(*key, err);
    return key;
}

int New(const std::string& name, FILE* out, FILE* err)
{
    std::string why;
    // The name is checked before the key path is touched, so a bad name leaves nothing behind and
    // exits as a usage error.
    if (const std::string bad = CheckExaminerName(name); !bad.empty())
        return UsageError(err, "--name: " + bad, kKeyUsage);
    // Create puts the reason for any failure in why, and every such failure exits with
    // kExitOutput.
    const std::unique_ptr<CExaminerKey> key = CExaminerKey::Create(name, DefaultExaminerKeyPath(), why);
    if (!key) {
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        return kExitOutput;
    }
    std::fprintf(out, "Examiner: %s\nFingerprint: %s\nKey file: %s\n", key->GetName().c_str(),
                 key->GetFingerprint().c_str(), key->GetPath().c_str());
    return kExitOk;
}

int Show(FILE* out, FILE* err)
{
    int exit = kExitOk;
    const std::unique_ptr<CExaminerKey> key = LoadOwnKey(err, exit);
    if (!key)
        return exit;
    std::fprintf(out, "Examiner: %s\nFingerprint: %s\nKey file: %s\n", key->GetName().c_str(),
                 key->GetFingerprint().c_str(), key->GetPath().c_str());
    return kExitOk;
}

int ExportPublic(const std::string& outPath, FILE* out, FILE* err)
{
    int exit = kExitOk;
    const std::unique_ptr<CExaminerKey> key = LoadOwnKey(err, exit);
    if (!key)
        return exit;
    const std::string text = key->GetPublic().FileText();
    // An empty text is taken to mean that the key could not be turned into file text.
    if (text.empty()) {
        std::fprintf(err, "%scannot write the public key (OpenSSL failed)\n", kCliPrefix);
        return kExitOutput;
    }
    if (outPath.empty()) {
        std::fputs(text.c_str(), out);
        return kExitOk;
    }
    // A new file only: whatever is at that name stays as it is.
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // ok follows the whole open, write and close sequence, and error keeps the first errno so that
    // is the one reported.
    bool ok = fd >= 0;
    int error = ok ? 0 : errno;
    // write may take fewer bytes than asked, so the loop goes on from done until every byte is
    // out; an interrupted write is tried again.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns zero is reported as EIO, which stops the loop from spinning
            // without progress.
            error = n < 0 ? errno : EIO;
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // A failed close counts only if the writes went well, so an earlier write error is the one
    // reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        std::fprintf(err, "%s%s: %s\n", kCliPrefix, outPath.c_str(),
                     error == EEXIST ? "exists already; it is not replaced" : std::strerror(error));
        // The file is removed only when this call created it. When open fails with EEXIST, fd is
        // negative and the existing file is left as it was.
        if (fd >= 0)
            ::unlink(outPath.c_str());
        return kExitOutput;
    }
    std::fprintf(out, "public key of %s (%s) written to %s\n", key->GetName().c_str(), key->GetFingerprint().c_str(),
                 outPath.c_str());
    return kExitOk;
}

}  // namespace

int RunKey(int argc, char** argv, FILE* out, FILE* err)
{
    // Without argv[2] there is no key command to run.
    if (argc < 3)
        return UsageError(err, "no key command given", kKeyUsage);
    const std::string command = argv[2];
    std::string name, outPath;
    // The key command stands where a command's name does: its options follow it.
    auto parse = [&](const std::function<void(CommandLine&)>& declare) {
        // Shifting by one makes "quorvin-cli key show --x" parse as if "key" were the program and
        // "show" the command name, so the options after the key command are read.
        return ParseCommandLine(argc - 1, argv + 1, kKeyUsage, err, [&](CommandLine& line) {
            declare(line);
        });
    };
    if (command == "new") {
        if (!parse([&](CommandLine& line) {
                line.Require(line.Text("--name", name, "--name needs the examiner's name"),
                             "key new needs --name \"NAME\"");
            }))
            return kExitUsage;
        return New(name, out, err);
    }
    if (command == "show") {
        // show declares no options, so ParseCommandLine alone decides what happens to any extra
        // words.
        if (!parse([](CommandLine&) {}))
            return kExitUsage;
        return Show(out, err);
    }
    if (command == "export-public") {
        if (!parse([&](CommandLine& line) { line.Text("--out", outPath, "--out needs a file"); }))
            return kExitUsage;
        return ExportPublic(outPath, out, err);
    }
    return UsageError(err, "unknown key command " + command, kKeyUsage);
}

bool LoadExportSigner(std::shared_ptr<const CExaminerKey>& out, FILE* err)
{
    std::string why;
    // Only Damaged reaches the message below. No key at all, or a ready key, lets the command go
    // on.
    switch (LoadSigningKey(out, why)) {
    case SigningKeyState::None:
        return true;
    case SigningKeyState::Ready:
        WarnLoose(*out, err);
        return true;
    case SigningKeyState::Damaged:
        break;
    }
    // The second line tells the user that the command stopped before writing anything.
    std::fprintf(err, "%s%s\n%sthe manifests would be signed with this key: mend it or move it away (nothing was "
                      "written)\n",
                 kCliPrefix, why.c_str(), kCliPrefix);
    return false;
}
