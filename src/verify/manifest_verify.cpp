#include "verify/manifest_verify.h"

#include "verify/picture_count.h"
#include "export/export_manifest.h"
#include "manifest/manifest.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Where a file of the manifest is now: its recorded path, else the manifest's folder under its file name,
// else under the name of its own folder and its file name there (the files of a native clip, whose
// folder lies beside the manifest); "" when none holds it. *pMoved tells that it was not found at its
// recorded path.
std::string Locate(const std::string& recorded, const fs::path& manifestFolder, bool* pMoved, bool bBesideFirst)
{
    *pMoved = false;
    if (!bBesideFirst && IsRegularFile(recorded))
        return recorded;
    const fs::path path(recorded);
    if (path.filename().empty())
        return "";
    *pMoved = true;
    const std::string beside = (manifestFolder / path.filename()).string();
    if (IsRegularFile(beside))
        return beside;
    const fs::path folder = path.parent_path().filename();
    const std::string inFolder = folder.empty() ? "" : (manifestFolder / folder / path.filename()).string();
    if (IsRegularFile(inFolder))
        return inFolder;
    *pMoved = false;
    if (bBesideFirst && IsRegularFile(recorded))
        return recorded;
    return "";
}

std::string FileName(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

bool IsDataFile(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".vok";
}

class CVerifier {
public:
    CVerifier(const ExportManifest& m, const fs::path& folder, FILE* out, bool bOutputsBeside)
        : m_m(m), m_folder(folder), m_out(out), m_bOutputsBeside(bOutputsBeside)
    {
    }

    // Compares a file with its manifest entry; returns the path it was found at ("" when not found).
    std::string CheckFile(const char* kind, const ManifestFile& f, bool bRequired)
    {
        const std::string name = FileName(f.path);
        bool bMoved = false;
        // A package's outputs are its own copies beside the manifest; sources are sought where recorded.
        const std::string path = Locate(f.path, m_folder, &bMoved, m_bOutputsBeside && std::string(kind) == "output");
        if (path.empty()) {
            if (bRequired) {
                Line(kind, name, "missing", true);
            } else {
                std::fprintf(m_out, "%s %s: not found, not checked\n", kind, name.c_str());
                ++m_nUnchecked;
            }
            return "";
        }
        std::string hex, why;
        uint64_t size = 0;
        if (!HashFile(path, hex, size, &why)) {
            Line(kind, name, "cannot be read (" + why + ")", true);
            return path;
        }
        const std::string where = bMoved ? " (found beside the manifest)" : "";
        if (size != f.size)
            Line(kind, name,
                 "DIFFERS (" + std::to_string(size) + " bytes, the manifest has " + std::to_string(f.size) + ")" +
                     where,
                 true);
        else if (hex != f.sha256)
            Line(kind, name, "DIFFERS (SHA-256 " + hex + ", the manifest has " + f.sha256 + ")" + where, true);
        else
            Line(kind, name, "ok" + where, false);
        return path;
    }

    // What a viewer gets from the output: the pictures a decoder presents from a video (an edit list or
    // discarded packets can hide pictures the file holds), the frames a native clip's index holds; both
    // must be the manifest's frames.
    void CheckPictures(const std::string& outputPath)
    {
        if (outputPath.empty())
            return;  // reported missing already
        const std::string name = FileName(outputPath);
        int nPictures = 0;
        std::string why;
        const char* what = "pictures presented";
        if (m_m.format == "native") {
            if (!IsDataFile(outputPath))
                return;  // the clip's index and side file: its data file opens it
            what = "frames held";
            CRecordFile clip;
            if (!clip.Open(outputPath.c_str())) {
                Line("pictures of", name, "cannot be opened as a recording (code " + std::to_string(clip.m_nStatus) + ")",
                     true);
                return;
            }
            nPictures = static_cast<int>(clip.GetEntryCount());
        } else if (!CountPresentedPictures(outputPath, nPictures, &why)) {
            Line("pictures of", name, "cannot be decoded (" + why + ")", true);
            return;
        }
        const std::string counted = std::to_string(nPictures) + " " + what;
        if (nPictures == m_m.nFrames)
            Line("pictures of", name, "ok (" + counted + ")", false);
        else
            Line("pictures of", name, "DIFFERS (" + counted + ", the manifest has " + std::to_string(m_m.nFrames) + ")",
                 true);
    }

    // dataPaths: the source's data files (several for a recording of several file pairs, read as one).
    void CheckSourceRecording(const std::vector<std::string>& dataPaths)
    {
        if (dataPaths.empty() || std::find(dataPaths.begin(), dataPaths.end(), "") != dataPaths.end()) {
            std::fprintf(m_out, "payload: not checked (the source recording was not found)\n");
            ++m_nUnchecked;
            return;
        }
        CRecordFile rec;
        if (!rec.OpenJoined(dataPaths)) {
            const std::string named = rec.GetOpenFailure().empty() ? dataPaths[0] : rec.GetOpenFailure();
            std::fprintf(m_out, "payload: not checked (%s cannot be opened as a recording, code %d)\n",
                         named.c_str(), rec.m_nStatus);
            ++m_nUnchecked;
            return;
        }
        if (!m_m.parts.empty() || rec.GetIndex()->GetPartCount() > 1) {
            // Which frames each file pair holds, as the recording joined again gives them.
            ExportManifest again = m_m;
            DescribeParts(rec, again);
            bool bSame = again.parts.size() == m_m.parts.size();
            for (size_t k = 0; bSame && k < again.parts.size(); ++k)
                bSame = FileName(again.parts[k].dataFile) == FileName(m_m.parts[k].dataFile) &&
                        again.parts[k].nFirstIndex == m_m.parts[k].nFirstIndex &&
                        again.parts[k].nLastIndex == m_m.parts[k].nLastIndex && again.parts[k].nFrames == m_m.parts[k].nFrames;
            const std::string count = std::to_string(again.parts.size()) + " file pairs";
            if (bSame)
                Line("recording", "parts", "ok (" + count + ")", false);
            else
                Line("recording", "parts", "DIFFERS (the " + count + " hold other frames than the manifest says)", true);
        }
        if (!m_m.recordingId.empty()) {
            const std::string id = rec.GetRecordingIdHex();
            if (id == m_m.recordingId)
                Line("recording", "identifier", "ok", false);
            else
                Line("recording", "identifier", "DIFFERS (" + id + ", the manifest has " + m_m.recordingId + ")", true);
        }
        CheckPayload(rec);
    }

    // The bookmarks the manifest carries against their hash.
    void CheckBookmarks()
    {
        if (m_m.bookmarks.empty())
            return;
        const std::string hex = BookmarksSha256(m_m.bookmarks);
        const std::string count = std::to_string(m_m.bookmarks.size()) + (m_m.bookmarks.size() == 1 ? " bookmark" : " bookmarks");
        if (hex == m_m.bookmarksSha256)
            Line("bookmarks", "", "ok (" + count + ")", false);
        else
            Line("bookmarks", "", "DIFFERS (" + count + " hash to " + hex + ", the manifest has " + m_m.bookmarksSha256 + ")",
                 true);
    }

    void CheckPayload(CRecordFile& rec)
    {
        if (m_m.nFrames == 0 || m_m.first.nIndex < 0) {
            // Nothing was exported: nothing to hash, and the manifest must agree.
            if (m_m.nFrames == 0 && m_m.first.nIndex < 0)
                Line("payload", "(no frames exported)", "ok", false);
            else
                Line("payload", "", "DIFFERS (the manifest's frame count and first frame disagree)", true);
            return;
        }
        const unsigned int nEntries = rec.GetEntryCount();
        if (static_cast<unsigned int>(m_m.first.nIndex) >= nEntries ||
            static_cast<unsigned int>(m_m.last.nIndex) >= nEntries || m_m.last.nIndex < m_m.first.nIndex) {
            Line("payload", "", "DIFFERS (the source holds no frames " + std::to_string(m_m.first.nIndex) + " to " +
                                    std::to_string(m_m.last.nIndex) + ")", true);
            return;
        }
        std::vector<int> damaged = m_m.damagedIndexes;
        std::sort(damaged.begin(), damaged.end());
        const auto isDamaged = [&](int nIndex) { return std::binary_search(damaged.begin(), damaged.end(), nIndex); };

        // A recording with a side file reads at other calendar times in another time zone: every time is
        // off by the same difference between the two zones' midnights of its day zero. The times are
        // hashed as the export read them, moved back by how far the first exported frame is off.
        FrameInfo firstEntry;
        rec.GetFrameInfo(m_m.first.nIndex, firstEntry);
        const int64_t tShift = static_cast<int64_t>(firstEntry.tTime) - m_m.first.tTime;
        std::string shifted;
        if (tShift != 0)
            shifted = "; read " + std::to_string(tShift) + " seconds off the manifest's times, as in another time zone";

        // Every entry of the channel from the first exported frame to the last, in table order and
        // whatever its time, as the export met them: a walk bounded by time would stop early in an index
        // whose times run out of order (its last entry earlier than the one before), and so count fewer
        // frames than the export wrote.
        CPayloadHasher hasher;
        CFrameProblems& unreadable = m_unreadable;
        const IndexEntry* entries = rec.GetEntries();
        std::vector<BYTE> buffer(kFrameBufferSize);
        for (int i = m_m.first.nIndex; i <= m_m.last.nIndex; ++i) {
            if (entries[i].byChannel != m_m.nChannel)
                continue;
            FrameInfo info;
            StoredFrame stored;
            const char* pszWhy = "";
            const BYTE* pPayload = rec.ReadStoredFrame(i, buffer.data(), info, stored, &pszWhy);
            if (!pPayload) {
                if (!isDamaged(i))
                    unreadable.Add(i, entries[i].tTime, std::string("cannot read: ") + pszWhy);
                continue;
            }
            if (!isDamaged(i))
                hasher.Add(i, static_cast<int32_t>(info.tTime - tShift), info.nSubSecond, pPayload,
                           static_cast<size_t>(info.nLength));
        }
        const std::string hex = hasher.FinishHex();
        const std::string what = "of " + std::to_string(m_m.nFrames) + " frames (" + std::to_string(m_m.first.nIndex) +
                                 " to " + std::to_string(m_m.last.nIndex) + " of channel " +
                                 std::to_string(m_m.nChannel + 1) + ")";
        std::string problem;
        if (unreadable.GetCount() > 0)
            problem = std::to_string(unreadable.GetCount()) + " frame" + (unreadable.GetCount() == 1 ? "" : "s") +
                      " of the source cannot be read";
        else if (hasher.Count() != m_m.nFrames)
            problem = std::to_string(hasher.Count()) + " frames in the source, the manifest has " +
                      std::to_string(m_m.nFrames);
        else if (hex != m_m.payloadSha256)
            problem = "SHA-256 " + hex + ", the manifest has " + m_m.payloadSha256;
        if (problem.empty())
            Line("payload", what, shifted.empty() ? "ok" : "ok (" + shifted.substr(2) + ")", false);
        else
            Line("payload", what, "DIFFERS (" + problem + shifted + ")", true);
    }

    void CheckSignature(const VerifyKeys& keys)
    {
        const ManifestSignature& s = m_m.signature;
        const char* kind = "signature";
        switch (s.state) {
        case ManifestSignature::State::Unsigned:
            if (keys.pTrusted) {
                m_signature = "MISSING (the manifest is not signed; " + keys.pTrusted->Fingerprint() +
                              " was to have signed it)";
                Line(kind, "", m_signature, true);
            } else {
                m_signature = "none (the manifest is not signed)";
                std::fprintf(m_out, "%s: %s\n", kind, m_signature.c_str());
            }
            return;
        case ManifestSignature::State::Bad:
            m_signature = "FAILS (" + s.why + ")";
            Line(kind, "", m_signature, true);
            return;
        case ManifestSignature::State::Good:
            break;
        }
        const std::string by = "signed by \"" + s.signer + "\", key " + s.fingerprint;
        if (keys.pTrusted && keys.pTrusted->raw != s.key.raw) {
            m_signature = "NOT TRUSTED (" + by + ", not the key given to trust, " + keys.pTrusted->Fingerprint() + ")";
            Line(kind, "", m_signature, true);
            return;
        }
        std::string whose;
        if (keys.pTrusted)
            whose = "the key given to trust";
        else if (keys.pOwn && keys.pOwn->raw == s.key.raw)
            whose = "your own key";
        else
            whose = "a key not known here: compare its fingerprint with the examiner's, or give --trust KEY.pub";
        m_signature = "ok (" + by + "; " + whose + ")";
        m_bSigned = true;
        Line(kind, "", m_signature, false);
    }

    VerifyOutcome Finish(FILE* err, const char* pszPrefix, VerifySummary* pSummary)
    {
        if (pSummary) {
            pSummary->signature = m_signature;
            pSummary->bSigned = m_bSigned;
            pSummary->outcome = m_failed.empty() ? VerifyOutcome::Verified : VerifyOutcome::Failed;
            pSummary->nPassed = m_nPassed;
            pSummary->nUnchecked = m_nUnchecked;
            pSummary->failed = m_failedLines;
        }
        std::fputs(m_unreadable.Lines(pszPrefix).c_str(), err);
        if (m_failed.empty()) {
            std::fprintf(m_out, "verified: %d check%s passed", m_nPassed, m_nPassed == 1 ? "" : "s");
            if (m_nUnchecked > 0)
                std::fprintf(m_out, ", %d not checked", m_nUnchecked);
            std::fputc('\n', m_out);
            return VerifyOutcome::Verified;
        }
        std::string list;
        for (const std::string& f : m_failed)
            list += (list.empty() ? "" : ", ") + f;
        std::fprintf(err, "%sverify failed: %s\n", pszPrefix, list.c_str());
        return VerifyOutcome::Failed;
    }

private:
    void Line(const char* kind, const std::string& name, const std::string& result, bool bFailed)
    {
        const std::string label = name.empty() ? kind : std::string(kind) + " " + name;
        std::fprintf(m_out, "%s: %s\n", label.c_str(), result.c_str());
        // The summary names a file by its label, the payload by its kind alone.
        if (bFailed) {
            m_failed.push_back(std::string(kind) == "payload" ? kind : label);
            m_failedLines.push_back(label + ": " + result);
        } else
            ++m_nPassed;
    }

    const ExportManifest& m_m;
    fs::path m_folder;
    FILE* m_out;
    int m_nPassed = 0;
    int m_nUnchecked = 0;
    std::vector<std::string> m_failed;
    std::vector<std::string> m_failedLines;  // as printed
    CFrameProblems m_unreadable;  // source frames first..last that cannot be read, named on err
    bool m_bOutputsBeside = false;
    std::string m_signature;      // the signature's line, without its kind
    bool m_bSigned = false;
};

}  // namespace

VerifyOutcome VerifyManifestFile(const std::string& manifestPath, FILE* out, FILE* err, const char* pszPrefix,
                                 VerifySummary* pSummary, const VerifyKeys& keys)
{
    ExportManifest m;
    std::string why;
    if (!ReadManifest(manifestPath, m, &why)) {
        std::fprintf(err, "%s%s\n", pszPrefix, why.c_str());
        if (pSummary) {
            *pSummary = VerifySummary();
            pSummary->failed = {why};
        }
        return VerifyOutcome::Unreadable;
    }
    fs::path folder = fs::path(manifestPath).parent_path();
    if (folder.empty())
        folder = ".";

    CVerifier v(m, folder, out, keys.bOutputsBeside);
    // The signature first: whether the manifest itself can be believed comes before what it says.
    v.CheckSignature(keys);
    for (const ManifestFile& f : m.outputs)
        v.CheckPictures(v.CheckFile("output", f, true));
    // The data file (.vok) opens the recording; a manifest that names none by its extension lists the
    // data file first.
    // Several data files: a recording of several file pairs, opened as one again.
    std::vector<std::string> dataPaths;
    std::string firstPath;
    for (size_t i = 0; i < m.sources.size(); ++i) {
        const std::string found = v.CheckFile("source", m.sources[i], false);
        if (i == 0)
            firstPath = found;
        if (IsDataFile(m.sources[i].path))
            dataPaths.push_back(found);
    }
    if (dataPaths.empty() && !m.sources.empty())
        dataPaths.push_back(firstPath);
    v.CheckSourceRecording(dataPaths);
    v.CheckBookmarks();
    return v.Finish(err, pszPrefix, pSummary);
}

std::string DescribeVerify(const VerifySummary& summary)
{
    switch (summary.outcome) {
    case VerifyOutcome::Verified: {
        std::string text = "verified: " + std::to_string(summary.nPassed) +
                           (summary.nPassed == 1 ? " check passed" : " checks passed");
        if (summary.nUnchecked > 0)
            text += ", " + std::to_string(summary.nUnchecked) + " not checked";
        return text;
    }
    case VerifyOutcome::Unreadable:
        return "failed: the manifest cannot be read: " + (summary.failed.empty() ? std::string() : summary.failed[0]);
    case VerifyOutcome::Failed:
        break;
    }
    constexpr size_t kShown = 3;
    std::string text = "failed: ";
    for (size_t i = 0; i < summary.failed.size() && i < kShown; ++i)
        text += (i ? "; " : "") + summary.failed[i];
    if (summary.failed.size() > kShown)
        text += "; and " + std::to_string(summary.failed.size() - kShown) + " more";
    return text;
}
