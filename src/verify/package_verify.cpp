/*
 * Checks a package folder against its SHA256SUMS list and reports one line per check.
 * VerifyPackageFolder reads the list, settles on a key (one given to trust overrides the folder's
 * examiner.pub), and checks the list's signature. It then checks each listed file's hash, the
 * files present but not listed, the report signatures and each manifest, in that order. Every
 * check goes through one CPackageChecks object, which prints the line at once and tallies passes,
 * notes and failures. Its Finish call turns the tally into the outcome and summary, so it comes
 * last. ParseSha256SumsLine splits a list line into a lowercase hash and a name, undoing
 * sha256sum's backslash escapes.
 */
#include "verify/package_verify.h"

#include "manifest/manifest.h"
#include "manifest/signing.h"
#include "platform/file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// True only for exactly 64 hex digits in either case; the caller lowercases the hash afterwards.
bool IsHex64(const std::string& s)
{
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A name of the list that stays inside the folder: relative, no "." or ".." part, no empty part.
bool IsInside(const std::string& name)
{
    // An empty name or one starting with '/' is refused before any splitting, so an absolute path
    // never reaches the part loop.
    if (name.empty() || name.front() == '/')
        return false;
    size_t at = 0;
    // The condition allows at == size, so a name ending in '/' yields one more, empty part and is
    // refused: "a/" fails on its second part. "a/../b" splits into "a", "..", "b" and fails on
    // "..".
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        at = end + 1;
    }
    // Every part may pass and the name still be refused if it holds a NUL byte.
    return name.find('\0') == std::string::npos;
}

// Tallies the checks as the package is walked. A failed line keeps its bare label for the one-line
// summary on err and its full text for the caller's summary. A passed line only counts, and a note
// counts as not checked.
class CPackageChecks {
public:
    // out must stay open until Finish, since each line is written when its check is made rather
    // than at the end.
    CPackageChecks(FILE* out) : m_out(out) {}

    // bFailed decides only the tally; the line is printed the same way either way.
    void Line(const std::string& label, const std::string& result, bool bFailed)
    {
        std::fprintf(m_out, "%s: %s\n", label.c_str(), result.c_str());
        if (bFailed) {
            m_failed.push_back(label);
            m_failedLines.push_back(label + ": " + result);
        } else {
            ++m_nPassed;
        }
    }
    // For a check that could not be made but is not a failure, such as a package with no
    // signature; it neither passes nor fails.
    void Note(const std::string& label, const std::string& result)
    {
        std::fprintf(m_out, "%s: %s\n", label.c_str(), result.c_str());
        ++m_nUnchecked;
    }
    // A manifest's own verification, its lines indented under it.
    void Manifest(const std::string& name, const std::string& path, const ExaminerPublicKey* pKey, const char* pszPrefix)
    {
        // VerifyManifestFile writes to a memory stream first, for both its normal and its error
        // lines, so that every line can be indented two spaces before it reaches out.
        char* text = nullptr;
        size_t size = 0;
        FILE* lines = open_memstream(&text, &size);
        VerifySummary summary;
        VerifyKeys keys;
        keys.pTrusted = pKey;
        keys.bOutputsBeside = true;
        if (lines) {
            VerifyManifestFile(path, lines, lines, pszPrefix, &summary, keys);
            // The buffer pointer and size from open_memstream are only settled once the stream is
            // closed, so the copy below must come after this.
            std::fclose(lines);
        } else {
            // Without a stream the manifest is not verified at all; only its reason is set.
            summary.failed = {"not enough memory"};
        }
        std::fprintf(m_out, "manifest %s:\n", name.c_str());
        // text may be null when the stream never opened; size bounds the copy, so the buffer is
        // not read as a C string.
        const std::string all(text ? text : "", size);
        std::free(text);
        // A trailing newline ends the loop with at == size, so no empty indented line is printed
        // after the last one.
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            std::fprintf(m_out, "  %s\n", all.substr(at, end - at).c_str());
            at = end + 1;
        }
        // The manifest counts as one check in the package tally, however many checks it made
        // inside.
        const bool bFailed = summary.outcome != VerifyOutcome::Verified;
        Line("manifest " + name, bFailed ? "FAILED (" + DescribeVerify(summary) + ")" : DescribeVerify(summary), bFailed);
    }

    // pSummary is filled before anything is printed, with failures in the order they were found.
    // On success one total goes to out; on failure only the failed labels go to err after the
    // prefix.
    VerifyOutcome Finish(FILE* err, const char* pszPrefix, VerifySummary* pSummary)
    {
        if (pSummary) {
            pSummary->outcome = m_failed.empty() ? VerifyOutcome::Verified : VerifyOutcome::Failed;
            pSummary->nPassed = m_nPassed;
            pSummary->nUnchecked = m_nUnchecked;
            pSummary->failed = m_failedLines;
        }
        if (m_failed.empty()) {
            // Five passes and one note print "package verified: 5 checks passed, 1 not checked"; a
            // single pass drops the plural s.
            std::fprintf(m_out, "package verified: %d check%s passed", m_nPassed, m_nPassed == 1 ? "" : "s");
            if (m_nUnchecked > 0)
                std::fprintf(m_out, ", %d not checked", m_nUnchecked);
            std::fputc('\n', m_out);
            return VerifyOutcome::Verified;
        }
        std::string list;
        for (const std::string& f : m_failed)
            list += (list.empty() ? "" : ", ") + f;
        std::fprintf(err, "%spackage verify failed: %s\n", pszPrefix, list.c_str());
        return VerifyOutcome::Failed;
    }

private:
    FILE* m_out;
    int m_nPassed = 0;
    int m_nUnchecked = 0;
    // Bare labels, joined with ", " for the err line.
    std::vector<std::string> m_failed;
    // "label: result" texts, as handed to the caller's summary.
    std::vector<std::string> m_failedLines;
};

}  // namespace

// A leading backslash marks a line whose name holds escapes. It is dropped first, so the hash
// always begins at index 0 of what remains.
bool ParseSha256SumsLine(const std::string& line, std::string& hex, std::string& name)
{
    std::string l = line;
    const bool bEscaped = !l.empty() && l.front() == '\\';
    if (bEscaped)
        l.erase(0, 1);
    // "HASH  NAME" (text) or "HASH *NAME" (binary).
    if (l.size() < 67 || l[64] != ' ' || (l[65] != ' ' && l[65] != '*'))
        return false;
    hex = l.substr(0, 64);
    if (!IsHex64(hex))
        return false;
    // The hash is handed back in lowercase, whatever case the list used.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string raw = l.substr(66);
    // Without the escape mark the name is taken verbatim, backslashes included.
    if (!bEscaped) {
        name = raw;
        return true;
    }
    name.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            name += raw[i];
            continue;
        }
        // A backslash as the last character of the name has nothing to escape, so the line is
        // malformed.
        if (i + 1 >= raw.size())
            return false;
        // Only "\\" and "\n" are accepted: an escaped name "a\nb" becomes a, newline, b, and any
        // other escape rejects the line.
        const char next = raw[++i];
        if (next == '\\')
            name += '\\';
        else if (next == 'n')
            name += '\n';
        else
            return false;
    }
    return true;
}

VerifyOutcome VerifyPackageFolder(const std::string& folderPath, const ExaminerPublicKey* pTrusted, FILE* out, FILE* err,
                                  const char* pszPrefix, VerifySummary* pSummary)
{
    const fs::path folder(folderPath);
    const std::string sumsPath = (folder / "SHA256SUMS").string();
    std::string sums, why;
    // A list of a million files is some 100 MB; a package holds a few dozen.
    if (!ReadFileWhole(sumsPath, sums, why, 64u << 20)) {
        // Without a readable list the folder is not a package. The summary is reset so nothing
        // earlier remains in it, and no other check runs.
        std::fprintf(err, "%s%s: not a package: %s\n", pszPrefix, sumsPath.c_str(), why.c_str());
        if (pSummary) {
            *pSummary = VerifySummary();
            pSummary->failed = {sumsPath + ": " + why};
        }
        return VerifyOutcome::Unreadable;
    }
    CPackageChecks checks(out);

    // The key: the one given to trust, else the package's own.
    ExaminerPublicKey packaged, key;
    const std::string pubPath = (folder / "examiner.pub").string();
    std::error_code ec;
    bool bHasKey = false;
    // An error while asking whether the key file exists is treated as if there were no key file.
    if (fs::exists(pubPath, ec)) {
        if (ReadPublicKeyFile(pubPath, packaged, why)) {
            bHasKey = true;
            key = packaged;
        } else {
            // An unreadable key file is a failed check, but verification goes on, with a trusted
            // key if one was given.
            checks.Line("examiner.pub", "cannot be read (" + why + ")", true);
        }
    }
    if (pTrusted) {
        // The packaged key is still compared when a trusted key is given, so a package holding
        // another key fails, even though the trusted key then checks every signature.
        if (bHasKey && packaged.raw != pTrusted->raw)
            checks.Line("examiner.pub", "NOT TRUSTED (" + packaged.Fingerprint() + ", not the key given to trust, " +
                                            pTrusted->Fingerprint() + ")",
                        true);
        key = *pTrusted;
        bHasKey = true;
    } else if (bHasKey) {
        // Without a trusted key, the folder's own key is used but named, so that the reader can
        // compare its fingerprint.
        std::fprintf(out, "key: \"%s\" %s (the package's examiner.pub: compare its fingerprint with the examiner's, or "
                          "give --trust KEY.pub)\n",
                     key.name.c_str(), key.Fingerprint().c_str());
    }
    // With no key, a .sig file beside the named file is a failure, since it cannot be checked; no
    // .sig at all is only a note. With a key, VerifyFileDetached decides.
    const auto signature = [&](const std::string& name) {
        const std::string path = (folder / name).string();
        if (!bHasKey) {
            if (fs::exists(path + ".sig", ec))
                checks.Line("signature of " + name, "not checked (the package holds no readable public key)", true);
            else
                checks.Note("signature of " + name, "none (the package is not signed)");
            return;
        }
        std::string sigWhy;
        if (VerifyFileDetached(key, path, sigWhy))
            checks.Line("signature of " + name, "ok (key " + key.Fingerprint() + ")", false);
        else
            checks.Line("signature of " + name, "FAILS (" + sigWhy + ")", true);
    };
    signature("SHA256SUMS");

    // Every line of the list.
    const fs::path realFolder = fs::weakly_canonical(folder, ec);
    std::set<std::string> listed;
    size_t nLine = 0;
    // nLine counts empty lines too, so the number in a report matches the line of the file.
    for (size_t at = 0; at < sums.size();) {
        size_t end = sums.find('\n', at);
        if (end == std::string::npos)
            end = sums.size();
        const std::string line = sums.substr(at, end - at);
        at = end + 1;
        ++nLine;
        if (line.empty())
            continue;
        std::string hex, name;
        if (!ParseSha256SumsLine(line, hex, name)) {
            checks.Line("SHA256SUMS line " + std::to_string(nLine), "not a line of sums", true);
            continue;
        }
        if (!IsInside(name)) {
            checks.Line("SHA256SUMS line " + std::to_string(nLine), "names a file outside the package, not read", true);
            continue;
        }
        // Inserted before the file checks, so a listed file that proves missing or a link is not
        // reported a second time as unlisted.
        listed.insert(name);
        const std::string path = (folder / name).string();
        // A link could lead the check outside the folder: what a package holds are files of its own.
        const fs::path real = fs::weakly_canonical(path, ec);
        // The trailing separator keeps a sibling folder such as "pkg2" from passing as inside
        // "pkg".
        const std::string inside = (realFolder / "").string();
        // ec is the result of is_symlink, checked just before; an error while asking refuses the
        // file as well.
        if (fs::is_symlink(path, ec) || ec || real.string().compare(0, inside.size(), inside) != 0) {
            checks.Line("file " + name, "is a link or lies outside the package, not read", true);
            continue;
        }
        if (!fs::is_regular_file(path, ec)) {
            checks.Line("file " + name, "missing", true);
            continue;
        }
        std::string actual;
        uint64_t size = 0;
        // The hash is only computed for a regular file inside the folder, and the computed hash is
        // compared with the list's lowercased one.
        if (!HashFile(path, actual, size, &why))
            checks.Line("file " + name, "cannot be read (" + why + ")", true);
        else if (actual != hex)
            checks.Line("file " + name, "DIFFERS (SHA-256 " + actual + ", SHA256SUMS has " + hex + ")", true);
        else
            checks.Line("file " + name, "ok", false);
    }
    // Files the list does not name (besides itself and its signature).
    std::vector<std::string> present;
    // Links count as present (and as no file of the package), named by their own place, not their target.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_symlink(ec) || it->is_regular_file(ec))
            present.push_back(it->path().lexically_relative(folder).generic_string());
    // Sorted so that unlisted files, and the manifests below, come out in name order.
    std::sort(present.begin(), present.end());
    for (const std::string& name : present)
        if (name != "SHA256SUMS" && name != "SHA256SUMS.sig" && !listed.count(name))
            checks.Line("file " + name, "NOT LISTED in SHA256SUMS", true);

    // Only report files that the list names get a signature check; an unlisted report has already
    // failed above.
    for (const char* report : {"report.html", "report.pdf"})
        if (listed.count(report))
            signature(report);
    // Every manifest of the package, against the package's key.
    for (const std::string& name : present) {
        // The name must be longer than the suffix, so a file called only ".manifest.json" is not
        // taken. A manifest that is a link is skipped here; it has already failed as unlisted or
        // as a link.
        const std::string suffix = ".manifest.json";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            !fs::is_symlink(folder / name, ec))
            checks.Manifest(name, (folder / name).string(), bHasKey ? &key : nullptr, pszPrefix);
    }
    // Must be the last step: it reads the whole tally.
    return checks.Finish(err, pszPrefix, pSummary);
}
