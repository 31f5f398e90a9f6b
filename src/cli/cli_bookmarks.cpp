#include "cli/cli_bookmarks.h"
#include "cli/cli_common.h"

#include "platform/file.h"
#include "platform/localtime.h"
#include "search/bookmarks.h"
#include "store/record_file.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kBookmarksUsage[] =
    "usage: quorvin-cli bookmarks FILE.vok [--json] [--export OUT.json] [--import IN.json]\n"
    "  lists the bookmarks kept for the recording (in the user's data folder), writes them to a JSON file\n"
    "  or takes those of one in.\n";

struct BookmarkArgs {
    std::string file;
    bool json = false;
    std::string exportPath, importPath;
};

bool ParseBookmarkArgs(int argc, char** argv, BookmarkArgs& a, std::string& why)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            a.json = true;
        } else if (arg == "--export" || arg == "--import") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                why = arg + " needs a file";
                return false;
            }
            (arg == "--export" ? a.exportPath : a.importPath) = argv[++i];
        } else if (!TakeFileArgument(arg, a.file, why)) {
            return false;
        }
    }
    if (a.file.empty())
        why = "no recording given";
    return why.empty();
}

std::string Channels(uint32_t mask)
{
    std::string text;
    for (int c = 0; c < kRecordChannels; ++c)
        if ((mask >> c) & 1u)
            text += (text.empty() ? "C" : ",C") + std::string(c < 9 ? "0" : "") + std::to_string(c + 1);
    return text.empty() ? "-" : text;
}

}  // namespace

int RunBookmarks(int argc, char** argv, FILE* out, FILE* err)
{
    BookmarkArgs a;
    std::string why;
    if (!ParseBookmarkArgs(argc, argv, a, why))
        return UsageError(err, why, kBookmarksUsage);
    CRecordFile rec;
    if (!OpenRecording(rec, a.file, err))
        return kExitOpen;
    CBookmarks marks;
    // A bookmark file that cannot be used is said (and put aside when damaged); the recording's
    // bookmarks are then empty, and an import starts them again.
    if (!marks.Load(rec, &why))
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
    if (!a.importPath.empty()) {
        std::ifstream in(a.importPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in || !marks.ImportJson(text.str(), &why)) {
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.importPath.c_str(), in ? why.c_str() : "cannot be read");
            return kExitUsage;
        }
        if (!marks.Save(rec, &why)) {
            std::fprintf(err, "%sthe bookmarks cannot be kept: %s\n", kCliPrefix, why.c_str());
            return kExitOutput;
        }
    }
    const std::string json = marks.ExportJson(rec);
    if (!a.exportPath.empty() && !WriteFileWhole(a.exportPath, {{json.data(), json.size()}}, why)) {
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        return kExitOutput;
    }
    if (a.json) {
        std::fputs(json.c_str(), out);
        return kExitOk;
    }
    for (const Bookmark& b : marks.List()) {
        std::string tags;
        for (const std::string& t : b.tags)
            tags += (tags.empty() ? "" : ", ") + t;
        std::fprintf(out, "#%d  %s  %s - %s  %s%s%s%s%s\n", b.nId, Channels(b.dwChannels).c_str(),
                     platform::FormatLocalMicros(b.tStart).c_str(), platform::FormatLocalMicros(b.tEnd).c_str(),
                     b.title.c_str(), tags.empty() ? "" : "  [", tags.c_str(), tags.empty() ? "" : "]",
                     b.note.empty() ? "" : ("  " + b.note).c_str());
    }
    std::fprintf(out, "%zu bookmark%s\n", marks.List().size(), marks.List().size() == 1 ? "" : "s");
    return kExitOk;
}
