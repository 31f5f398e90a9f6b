/*
 * For each recorder of a case, lists the recordings whose data files may be read now and those
 * left out, with the reason. Recorders and recordings are read once, then each recording's files
 * are compared on disk by size and modification time against what the case recorded.
 * DescribeCaseRecorder turns one result into a short line for choosing among recorders.
 */
#include "case/case_sources.h"

#include "store/recorder_clock.h"

#include <filesystem>

#include <sys/stat.h>

namespace {

// True only when the file exists and both its size and its nanosecond modification time match.
// Seconds times 1e9 plus st_mtim's nanoseconds gives the scale the case stores.
bool SameFile(const std::string& path, int64_t size, int64_t mtimeNs)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return st.st_size == size && int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec == mtimeNs;
}

}  // namespace

CaseResult ReadCaseRecorderFiles(CCase& c, std::vector<CaseRecorderFiles>& out)
{
    // Cleared first, so on a read failure the caller gets an empty list.
    out.clear();
    std::vector<CaseRecorder> recorders;
    std::vector<CaseRecording> recordings;
    CaseResult r = c.GetRecorders(recorders);
    if (r)
        r = c.GetRecordings(recordings);
    if (!r)
        return r;
    for (const CaseRecorder& recorder : recorders) {
        CaseRecorderFiles files;
        files.recorder = recorder;
        for (const CaseRecording& rec : recordings) {
            if (rec.nRecorder != recorder.nId)
                continue;
            const std::string data = c.DataPathOf(rec), index = c.IndexPathOf(rec);
            std::error_code ec;
            // What is gone or changed since it was added is not read: the case says what it was. An
            // accepted change is taken as the files are now.
            const bool bMissing = rec.state == RecordingState::Missing || !std::filesystem::exists(data, ec);
            // A data file that matches but an index file that was touched still makes the pair
            // changed.
            const bool bChanged = !bMissing && (rec.state == RecordingState::Changed ||
                                                !SameFile(data, rec.nDataSize, rec.nDataMtimeNs) ||
                                                !SameFile(index, rec.nIndexSize, rec.nIndexMtimeNs));
            if (bMissing || bChanged) {
                files.leftOut.push_back(
                    {rec, bMissing, bMissing ? "missing" : "changed since it was added to the case"});
                continue;
            }
            files.dataFiles.push_back(data);
        }
        out.push_back(std::move(files));
    }
    return {};
}

std::string DescribeCaseRecorder(const CaseRecorderFiles& r)
{
    std::string text = r.recorder.name + " (";
    if (r.recorder.nOffsetMs != 0)
        text += "offset " + FormatClockOffset(r.recorder.nOffsetMs) + "; ";
    text += std::to_string(r.dataFiles.size()) + (r.dataFiles.size() == 1 ? " file pair" : " file pairs");
    // At most three names are listed; with five pairs the text ends ": a, b, c, ...".
    for (size_t i = 0; i < r.dataFiles.size() && i < 3; ++i)
        text += (i ? ", " : ": ") + std::filesystem::path(r.dataFiles[i]).filename().string();
    if (r.dataFiles.size() > 3)
        text += ", ...";
    if (!r.leftOut.empty())
        text += "; " + std::to_string(r.leftOut.size()) + " left out";
    return text + ")";
}
