#include "cli/cli_bookmarks.h"
#include "cli/cli_common.h"
#include "case/case_bookmarks.h"
#include "cli/cli_options.h"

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
    RecordingSource source;
    bool json = false;
    std::string exportPath, importPath;
};

// The option table of bookmarks.
void DeclareBookmarkOptions(CommandLine& line, BookmarkArgs& a)
{
    DeclareRecordingSource(line, a.source);
    line.Flag("--json", a.json);
    line.Text("--export", a.exportPath, "--export needs a file");
    line.Text("--import", a.importPath, "--import needs a file");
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
    if (!ParseCommandLine(argc, argv, kBookmarksUsage, err,
                          [&a](CommandLine& line) { DeclareBookmarkOptions(line, a); }))
        return kExitUsage;
    std::string why;
    CRecordFile rec;
    SourceInCase inCase;
    if (const int code = OpenRecordingSource(rec, a.source, err, nullptr, &inCase); code != kExitOk)
        return code;
    CBookmarks marks;
    // A bookmark file that cannot be used is said (and put aside when damaged); the recording's
    // bookmarks are then empty, and an import starts them again. A case recorder's are the case's.
    if (!LoadSourceBookmarks(rec, inCase, marks, &why)) {
        std::fprintf(err, "%s%s\n", kCliPrefix, why.c_str());
        if (inCase.IsCase())
            return kExitOpen;  // an import would add what the case may hold already
    }
    if (!a.importPath.empty()) {
        std::ifstream in(a.importPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A case's bookmarks are its rows: what is imported is added as new bookmarks (an id in the file
        // would otherwise stand for another row of the case); a file's take the ids they carry.
        CBookmarks imported;
        CBookmarks& into = inCase.IsCase() ? imported : marks;
        if (!in || !into.ImportJson(text.str(), &why)) {
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.importPath.c_str(), in ? why.c_str() : "cannot be read");
            return kExitUsage;
        }
        if (inCase.IsCase()) {
            std::unique_ptr<CCase> c;
            CaseResult r = CCase::Open(inCase.casePath, c);
            if (r) {
                CCaseBookmarks keeper(*c, inCase.nRecorder);
                r = keeper.Load(marks);
                for (const Bookmark& b : imported.List())
                    marks.Add(b);
                if (r)
                    r = keeper.Save(marks);  // each one added is audited
            }
            if (!r) {
                std::fprintf(err, "%sthe bookmarks cannot be kept: %s\n", kCliPrefix, r.why.c_str());
                return kExitOutput;
            }
        } else if (!marks.Save(rec, &why)) {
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
