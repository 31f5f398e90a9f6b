// Reads bookmarks from fuzzed JSON, as a recording's bookmarks file (CBookmarks::Load) or as a text to
// import (CBookmarks::ImportJson), and, when they are taken, works with them as the player and the
// export do: writes them out and reads them back (JSON and file: nothing may be lost), finds them by
// time, range and id, lists them for an export's manifest, and adds, changes and removes some.
//
// Input: byte 0, then the text:
//   byte 0  bit 0: the text is the recording's bookmarks file, read by Load (else it is imported);
//           bit 1: imported into a list that already holds bookmarks (ids 1 to 3), so that an imported
//           id can replace one of them
// The recording is small_recording.h's, written once into the process's own folder; XDG_DATA_HOME points
// at a folder of that one, where the bookmarks file lies.
#include "fuzz_files.h"
#include "small_recording.h"
#include "search/bookmarks.h"
#include "store/record_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace {

// The recording, opened once: its identity names the bookmarks file.
const CRecordFile& Recording()
{
    static CRecordFile* rec = [] {
        const std::string& folder = FuzzFolder();
        if (setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1) != 0)
            std::abort();
        std::string err;
        if (!mkrec::WriteRecording(small_recording::Make(), folder + "/rec.vok", &err))
            std::abort();
        auto* r = new CRecordFile;
        std::error_code ec;
        if (!r->Open((folder + "/rec.vok").c_str()) ||
            !std::filesystem::create_directories(std::filesystem::path(CBookmarks::PathFor(*r)).parent_path(), ec))
            std::abort();
        return r;
    }();
    return *rec;
}

Bookmark Make(int64_t from, int64_t to, uint32_t channels, std::string title)
{
    Bookmark b;
    b.tStart = (small_recording::kStart + from) * 1'000'000;
    b.tEnd = (small_recording::kStart + to) * 1'000'000;
    b.dwChannels = channels;
    b.title = std::move(title);
    return b;
}

// Calendar seconds as an export asks for them (the recording's seconds are 32-bit), near an instant.
int64_t SecondNear(int64_t micros)
{
    return std::clamp<int64_t>(micros / 1'000'000, INT32_MIN, INT32_MAX);
}

// The bookmarks found by time, range and id, and listed for exports, as the player and the export ask.
void Query(const CBookmarks& marks, const CRecordReader& rec)
{
    for (const Bookmark& b : marks.List()) {
        if (marks.Find(b.nId) == nullptr)
            std::abort();
        if (marks.InRange(b.tStart, b.tEnd, b.dwChannels).empty() && b.dwChannels != 0)
            std::abort();  // a bookmark with a channel meets its own range
        (void)marks.InRange(b.tEnd, b.tEnd, 0xFFFFu);
        (void)marks.Next(b.tStart);
        (void)marks.Previous(b.tEnd);
        (void)marks.ForExport(SecondNear(b.tStart), SecondNear(b.tEnd));
    }
    (void)marks.Next(INT64_MIN);
    (void)marks.Previous(INT64_MAX);
    (void)marks.ForExport(rec.GetFirstTime(), rec.GetFirstTime() + small_recording::kSeconds);
    (void)marks.ForExport(INT32_MIN, INT32_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const CRecordFile& rec = Recording();
    const uint8_t options = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    CBookmarks marks;
    if (options & 1) {
        WriteAll(CBookmarks::PathFor(rec), data + 1, size - 1);
        std::string why;
        if (!marks.Load(rec, &why)) {
            if (why.empty() || !marks.List().empty())
                std::abort();  // a file turned down says why and leaves no bookmarks
            return 0;
        }
    } else {
        if (options & 2) {
            marks.Add(Make(1, 3, 0x1, "car"));
            marks.Add(Make(0, 6, 0x24, "door"));
            marks.Add(Make(5, 4, 0x4, "reversed"));
        }
        const std::vector<Bookmark> before = marks.List();
        std::string why;
        if (!marks.ImportJson(text, &why)) {
            if (why.empty() || marks.List() != before)
                std::abort();  // a text turned down says why and changes nothing
            return 0;
        }
    }

    // Out as JSON and in again, into an empty list: the same bookmarks, and the same next id.
    CBookmarks again;
    std::string why;
    if (!again.ImportJson(marks.ExportJson(rec), &why) || again.List() != marks.List())
        std::abort();
    // Through the recording's file: the same again.
    CBookmarks loaded;
    if (!marks.Save(rec, &why) || !loaded.Load(rec, &why) || loaded.List() != marks.List())
        std::abort();
    Query(marks, rec);

    // Added, changed and removed beside the imported ones.
    const int added = marks.Add(Make(7, 2, 0x8000, "added"));
    if (added != again.Add(Make(7, 2, 0x8000, "added")) || marks.Find(added) == nullptr)
        std::abort();  // the next id came through the JSON
    if (!marks.List().empty()) {
        Bookmark first = marks.List().front();
        std::swap(first.tStart, first.tEnd);  // reversed ends: Update puts them in order
        first.tags.push_back("changed");
        if (!marks.Update(first))
            std::abort();
    }
    Query(marks, rec);
    if (!marks.Remove(added) || marks.Remove(added))
        std::abort();
    return 0;
}
