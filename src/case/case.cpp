/*
 * CCase wraps an ICaseStore and turns each change to a case into one store Change, paired with an
 * audit draft: the action plus JSON details. Such changes include adding, hashing, checking,
 * relinking and accepting recordings; renaming, merging and splitting recorders; and recording
 * bookmarks, notes, searches, exports, packages and reports. Apply is the shared path: its write
 * callback makes the changes, and the string it returns becomes the entry's details. Each
 * recording keeps relative and absolute paths for its data and index files along with their sizes
 * and modification times; HashPending, CheckFiles, Relink and Accept compare those facts, and the
 * SHA-256 of the files, to move a recording among Ok, Missing, Changed and AcceptedChanged. Store
 * failures come back as a failed CaseResult, while problems with a single file are reported in
 * outcomes or checks and processing goes on.
 */
#include "case/case.h"
#include "case/case_bookmarks.h"

#include "app/texts.h"
#include "case/case_open.h"
#include "manifest/manifest.h"
#include "search/bookmarks.h"
#include "store/record_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& doc)
{
    // Compact JSON. Invalid UTF-8, for instance in an odd path, is replaced instead of throwing,
    // so the details can always be written.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What stat says of a file; why is set only when bThere is false.
struct FileFacts {
    bool bThere = false;
    int64_t nSize = 0;
    int64_t nMtimeNs = 0;
    std::string why;  // when not there
};

FileFacts Facts(const std::string& path)
{
    FileFacts f;
    struct stat st{};
    // stat follows symbolic links, so a link to a recording counts as the file it points to.
    if (stat(path.c_str(), &st) != 0) {
        f.why = path + ": " + std::strerror(errno);
        return f;
    }
    if (!S_ISREG(st.st_mode)) {
        f.why = path + ": not a regular file";
        return f;
    }
    f.bThere = true;
    f.nSize = st.st_size;
    // The modification time in nanoseconds: 5 s and 20 ns give 5'000'000'020. HashPending,
    // CheckFiles, Relink and Accept compare or store this value against a recording's kept time.
    f.nMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return f;
}

// Hashes a file in pieces of 1 MiB, adding to done and telling progress after each; false with why
// when it cannot be read or when stopped (why then empty).
bool HashWithProgress(const std::string& path, std::string& hex, uint64_t& nDone, uint64_t nTotal,
                      const HashProgress& progress, const std::atomic<bool>* pStop, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    CSha256 sha;
    std::vector<unsigned char> buffer(1u << 20);
    bool bOk = true;
    for (;;) {
        // Stopping is checked before every read, so a stop takes effect within one 1 MiB piece.
        if (pStop && pStop->load()) {
            why.clear();
            bOk = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is tried again; it is not reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            bOk = false;
            break;
        }
        if (n == 0)
            break;
        sha.Update(buffer.data(), static_cast<size_t>(n));
        // nDone adds up across calls, so hashing the data file and then the index file reports
        // against one running total.
        nDone += static_cast<uint64_t>(n);
        if (progress)
            progress(nDone, std::max(nDone, nTotal));
    }
    ::close(fd);
    if (bOk) {
        hex = sha.FinishHex();
        if (hex.empty()) {
            why = path + ": the hash cannot be computed";
            bOk = false;
        }
    }
    return bOk;
}

std::string Absolute(const std::string& path)
{
    std::error_code ec;
    // Resolves the part of the path that exists, so a path can be made absolute even when its file
    // is gone. On error, the path is returned as given.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

// absolute relative to the case's folder; absolute itself for a store that keeps no folder (a server's).
std::string RelativeTo(const std::string& absolute, const std::string& folder)
{
    if (folder.empty())
        return absolute;
    std::error_code ec;
    const fs::path rel = fs::relative(absolute, folder, ec);
    // The result may climb out of the folder: the folder /cases/a and the file /data/x.vok give
    // "../../data/x.vok".
    return ec || rel.empty() ? absolute : rel.string();
}

bool IsVok(const fs::path& p)
{
    std::string ext = p.extension().string();
    // Compares in lower case, so ".VOK" counts as a recording too.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".vok";
}

// Why CRecordFile could not open a recording, as quorvin-cli words it.
std::string OpenFailure(const CRecordFile& rec, const std::string& path)
{
    const int code = rec.m_nStatus;
    // Codes 1 to 8 take texts 64 to 71; any other code gets a generic wording. The shared buffer
    // of get_text is copied into the returned string before any other lookup.
    const char* text = (code >= 1 && code <= 8) ? get_text(63 + code) : nullptr;
    const std::string detail = rec.GetOpenFailure().empty() ? "" : rec.GetOpenFailure() + "; ";
    return path + ": " + (text ? text : "cannot be opened") + " (" + detail + "code " + std::to_string(code) + ")";
}

// The first "Recorder N" no recorder has, N from one past the number of recorders up.
std::string NextRecorderName(const std::vector<CaseRecorder>& recorders)
{
    // Starts at the count plus one and moves up. With "Recorder 1" and "Recorder 3", the count of
    // 2 makes it try "Recorder 3", which is taken, so "Recorder 4" is returned. At most one name
    // per recorder can be taken, so the loop ends.
    for (size_t n = recorders.size() + 1;; ++n) {
        std::string name = "Recorder " + std::to_string(n);
        if (std::none_of(recorders.begin(), recorders.end(),
                         [&](const CaseRecorder& other) { return other.name == name; }))
            return name;
    }
}

// The recorder other than nExcept that has name, or null.
const CaseRecorder* NamedRecorder(const std::vector<CaseRecorder>& recorders, const std::string& name,
                                  int64_t nExcept)
{
    // nExcept lets a rename skip the recorder being renamed; SplitRecording passes 0.
    for (const CaseRecorder& r : recorders)
        if (r.name == name && r.nId != nExcept)
            return &r;
    return nullptr;
}

// The recorded time of a recording, microseconds [from, to): its first second to the end of its last;
// false with why when it cannot be opened or holds no frame.
bool RecordedSpan(const std::string& vok, int64_t& fromUs, int64_t& toUs, std::string& why)
{
    CRecordFile rec;
    if (!rec.Open(vok.c_str())) {
        why = OpenFailure(rec, vok);
        return false;
    }
    const IndexEntry* entries = rec.GetEntries();
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (unsigned int i = 0; i < rec.GetEntryCount(); ++i) {
        // Entries with a channel byte at or above kRecordChannels are skipped and do not widen the
        // span.
        if (entries[i].byChannel >= kRecordChannels)
            continue;  // no channel's frame
        first = std::min<int64_t>(first, entries[i].tTime);
        last = std::max<int64_t>(last, entries[i].tTime);
    }
    if (first > last) {
        why = vok + ": holds no frame";
        return false;
    }
    // Index times are taken as whole seconds. Frames at 100 and 105 give [100'000'000,
    // 106'000'000) µs, so the last second counts in full.
    fromUs = first * 1'000'000;
    toUs = (last + 1) * 1'000'000;
    return true;
}

// The recording's id and path, then more.
Json RecordingJson(const CaseRecording& r, const Json& more = Json::object())
{
    Json doc{{"recording", r.nId}, {"path", r.path}};
    // Keys in more are added after id and path and replace them if the names clash.
    doc.update(more);
    return doc;
}

}  // namespace

CaseResult CCase::Create(const std::string& path, const std::string& title, std::unique_ptr<CCase>& out,
                         const CaseOpenOptions& options)
{
    std::unique_ptr<ICaseStore> store;
    // The store is made first; the title and creation time then go in through the case's first
    // audit entry, "case made". out is set only when both steps succeed.
    CaseResult result = CreateCaseStore(path, store, options);
    if (!result)
        return result;
    auto made = std::make_unique<CCase>(std::move(store));
    result = made->Apply("case made", [&](ICaseChange& change) {
        const CaseInfo info{title, UtcNow()};
        change.SetCase(info);
        return Dump(Json{{"title", title}, {"created", info.created}});
    });
    if (!result)
        return result;
    out = std::move(made);
    return {};
}

CaseResult CCase::Open(const std::string& path, std::unique_ptr<CCase>& out, const CaseOpenOptions& options)
{
    std::unique_ptr<ICaseStore> store;
    CaseResult result = OpenCaseStore(path, store, options);
    if (!result)
        return result;
    auto opened = std::make_unique<CCase>(std::move(store));
    CaseInfo info;
    // The case info is read once, so a store that opens but cannot be read is refused before out
    // is set.
    result = opened->GetInfo(info);
    if (!result)
        return result;
    out = std::move(opened);
    return {};
}

CCase::CCase(std::unique_ptr<ICaseStore> store) : m_store(std::move(store)) {}

CaseResult CCase::GetAudit(std::vector<AuditEntry>& out)
{
    int64_t nHead = 0;
    std::string head;
    // The head number and hash are read but not used here; only VerifyAudit checks them.
    return m_store->ReadAudit(out, nHead, head);
}

// Finds each note's author through the audit log: each "note added" entry's details carry {"note":
// id}. Parsing does not throw, so details that are not such JSON are skipped. A note with no
// matching entry gets an empty user, and with a repeated id the earliest entry's user is kept.
CaseResult CCase::GetNotesBy(std::vector<NoteBy>& out)
{
    std::vector<CaseNote> notes;
    std::vector<AuditEntry> entries;
    CaseResult result = GetNotes(notes);
    if (result)
        result = GetAudit(entries);
    if (!result)
        return result;
    // The user of each note's entry, by the note's id (details that are not such JSON name none).
    std::map<int64_t, std::string> users;
    for (const AuditEntry& e : entries) {
        if (e.action != "note added")
            continue;
        const Json details = Json::parse(e.details, nullptr, false);
        const auto id = details.is_object() ? details.find("note") : details.end();
        if (id != details.end() && id->is_number_integer())
            users.emplace(id->get<int64_t>(), e.user);
    }
    out.clear();
    for (const CaseNote& note : notes) {
        const auto user = users.find(note.nId);
        out.push_back(NoteBy{note, user == users.end() ? std::string() : user->second});
    }
    return {};
}

namespace {

// The kept relative path under the case's folder when a file is there, else the absolute one. A store
// without a folder (a server's) has no place to start from: a relative path is never tried against the
// working directory.
std::string WhereNow(const std::string& folder, const std::string& relative, const std::string& absolute)
{
    if (folder.empty() || relative.empty())
        return absolute;
    const std::string under = (fs::path(folder) / relative).string();
    // When the file is not under the case folder, the absolute path is returned whether or not it
    // exists, and the caller's Facts reports it.
    return Facts(under).bThere ? under : absolute;
}

}  // namespace

std::string CCase::DataPathOf(const CaseRecording& r) const
{
    return WhereNow(m_store->GetFolder(), r.path, r.absPath);
}

std::string CCase::IndexPathOf(const CaseRecording& r) const
{
    return WhereNow(m_store->GetFolder(), r.indexPath, r.indexAbsPath);
}

namespace {

// The row of rows with id nId, into found; refused, naming the case and what, when there is none.
template <typename T>
CaseResult FindById(const CaseResult& read, const std::vector<T>& rows, int64_t nId, T& found, const std::string& what)
{
    // A failed read is passed on unchanged; otherwise rows are searched one by one for the id.
    if (!read)
        return read;
    for (const T& row : rows) {
        if (row.nId == nId) {
            found = row;
            return {};
        }
    }
    return CaseResult::Fail(CaseFailure::Refused, what + " " + std::to_string(nId));
}

}  // namespace

CaseResult CCase::FindRecording(int64_t nId, CaseRecording& r)
{
    std::vector<CaseRecording> all;
    const CaseResult read = GetRecordings(all);
    return FindById(read, all, nId, r, GetName() + ": no recording");
}

CaseResult CCase::FindRecorder(int64_t nId, CaseRecorder& r)
{
    std::vector<CaseRecorder> all;
    const CaseResult read = GetRecorders(all);
    return FindById(read, all, nId, r, GetName() + ": no recorder");
}

// The write callback runs inside the store's Change, and what it returns becomes the details of
// the entry drafted in that same call. The inner lambda always succeeds, so a failure comes only
// from the store.
CaseResult CCase::Apply(const std::string& action, const std::function<std::string(ICaseChange&)>& write)
{
    return m_store->Change([&](ICaseChange& change, AuditDraft& entry) {
        entry = {action, write(change)};
        return CaseResult{};
    });
}

CaseResult CCase::ChangeRecording(const CaseRecording& r, const std::string& action, const std::string& details)
{
    return Apply(action, [&](ICaseChange& change) {
        change.UpdateRecording(r);
        return details;
    });
}

// Folders are searched recursively and paths are taken one by one. Problems with a path or file go
// into outcomes and do not stop the run. Only a store failure returns early, and recordings added
// before it stay in the case. known and recorders grow as recordings are added, so a file given
// twice in one call is caught as a duplicate.
CaseResult CCase::AddPaths(const std::vector<std::string>& paths, std::vector<AddOutcome>& outcomes)
{
    std::vector<CaseRecording> known;
    std::vector<CaseRecorder> recorders;
    CaseResult result = GetRecordings(known);
    if (result)
        result = GetRecorders(recorders);
    if (!result)
        return result;
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        std::vector<std::string> voks;
        if (fs::is_directory(status)) {
            // An iteration error ends the folder's scan without reporting it; folders that cannot
            // be read are skipped.
            for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec)) {
                if (it->is_regular_file(ec) && IsVok(it->path()))
                    voks.push_back(it->path().string());
            }
            // Sorting gives the files a fixed order, so new recorders are numbered the same way
            // however the directory lists them.
            std::sort(voks.begin(), voks.end());
            if (voks.empty())
                outcomes.push_back({path, false, false, 0, path + ": no recording (.vok) found in this folder"});
        } else if (fs::is_regular_file(status)) {
            voks.push_back(path);
        } else {
            outcomes.push_back({path, false, false, 0, path + ": " + (ec ? ec.message() : "not a recording or a folder")});
        }
        for (const std::string& vok : voks) {
            AddOutcome outcome{vok, false, false, 0, {}};
            result = AddOne(vok, known, recorders, outcome);
            outcomes.push_back(outcome);
            if (!result)
                return result;
        }
    }
    return {};
}

// Refuses a file already in the case, first by absolute path and then by identifier and pairing,
// before any write. File problems are returned as success with outcome.why set, and only a failed
// store change returns a failure.
CaseResult CCase::AddOne(const std::string& vok, std::vector<CaseRecording>& known,
                         std::vector<CaseRecorder>& recorders, AddOutcome& outcome)
{
    const std::string absolute = Absolute(vok);
    for (const CaseRecording& r : known) {
        if (r.absPath == absolute) {
            outcome.why = vok + ": already in the case";
            outcome.bKnown = true;
            return {};
        }
    }
    CRecordFile rec;
    if (!rec.Open(vok.c_str())) {
        outcome.why = OpenFailure(rec, vok);
        return {};
    }
    CaseRecording r;
    r.identifierHex = rec.GetRecordingIdHex();
    r.nPairing = rec.GetPairing();
    r.nVersion = rec.m_nVersion;
    for (const CaseRecording& other : known) {
        if (other.identifierHex == r.identifierHex && other.nPairing == r.nPairing) {
            outcome.why = vok + ": the same recording (identifier and pairing) is in the case already as " + other.path;
            outcome.bKnown = true;
            return {};
        }
    }
    const std::string folder = m_store->GetFolder();
    r.absPath = absolute;
    r.path = RelativeTo(absolute, folder);
    r.indexAbsPath = Absolute(rec.GetIndexPath());
    r.indexPath = RelativeTo(r.indexAbsPath, folder);
    const FileFacts data = Facts(r.absPath), index = Facts(r.indexAbsPath);
    if (!data.bThere || !index.bThere) {
        outcome.why = data.bThere ? index.why : data.why;
        return {};
    }
    r.nDataSize = data.nSize;
    r.nDataMtimeNs = data.nMtimeNs;
    r.nIndexSize = index.nSize;
    r.nIndexMtimeNs = index.nMtimeNs;

    CBookmarks marks;
    std::string why;
    // Bookmarks that cannot be read do not stop the add; the reason is kept in outcome.why and the
    // recording is added with the bookmarks List holds.
    if (!marks.Load(rec, &why))
        outcome.why = "its bookmarks cannot be read: " + why;

    CaseRecorder recorder;
    // The recording joins the first recorder with the same identifier; the nId test stops later
    // matches from replacing it.
    for (const CaseRecorder& each : recorders)
        if (each.identifierHex == r.identifierHex && recorder.nId == 0)
            recorder = each;
    const bool bNewRecorder = recorder.nId == 0;
    if (bNewRecorder) {
        recorder.identifierHex = r.identifierHex;
        recorder.name = NextRecorderName(recorders);
    }
    CaseResult result = m_store->Change([&](ICaseChange& change, AuditDraft& entry) {
        if (bNewRecorder)
            recorder.nId = change.AddRecorder(recorder);
        r.nRecorder = recorder.nId;
        r.nId = change.AddRecording(r);
        for (const Bookmark& b : marks.List()) {
            CaseBookmark cb;
            cb.nRecording = r.nId;
            TakeContent(cb, b);
            change.AddBookmark(cb);
        }
        entry = {"recording added",
                 Dump(Json{{"recording", r.nId}, {"path", r.path}, {"abs_path", r.absPath},
                           {"identifier", r.identifierHex}, {"pairing", r.nPairing}, {"version", r.nVersion},
                           {"recorder", recorder.nId}, {"recorder_name", recorder.name},
                           {"new_recorder", bNewRecorder}, {"bookmarks", marks.List().size()}})};
        return CaseResult{};
    });
    if (!result) {
        outcome.why = result.why;
        return result;
    }
    // The caches are updated only after the change succeeds, so a failed add leaves no entry
    // behind that later duplicate checks would match.
    if (bNewRecorder)
        recorders.push_back(recorder);
    known.push_back(r);
    outcome.bAdded = true;
    outcome.nRecording = r.nId;
    return {};
}

// Hashes every Ok recording that lacks either hash. Each one is saved in its own change, so a stop
// or failure keeps the recordings done before it. Progress runs against the sum of kept sizes:
// recordings of 10 + 1 and 5 + 1 MiB give a 17 MiB total. pHashed counts the recordings saved as
// hashed.
CaseResult CCase::HashPending(const HashProgress& progress, const std::atomic<bool>* pStop, int* pHashed)
{
    if (pHashed)
        *pHashed = 0;
    std::vector<CaseRecording> all;
    CaseResult result = GetRecordings(all);
    if (!result)
        return result;
    std::vector<CaseRecording> pending;
    uint64_t nTotal = 0;
    for (const CaseRecording& r : all) {
        if (r.state == RecordingState::Ok && (r.dataSha256.empty() || r.indexSha256.empty())) {
            pending.push_back(r);
            nTotal += static_cast<uint64_t>(r.nDataSize + r.nIndexSize);
        }
    }
    uint64_t nDone = 0;
    for (CaseRecording& r : pending) {
        const std::string dataPath = DataPathOf(r), indexPath = IndexPathOf(r);
        const FileFacts data = Facts(dataPath), index = Facts(indexPath);
        // A file is taken as unchanged only when both size and modification time match the kept
        // values, for the data file and the index file alike.
        const auto unchanged = [&](const FileFacts& d, const FileFacts& i) {
            return d.nSize == r.nDataSize && d.nMtimeNs == r.nDataMtimeNs && i.nSize == r.nIndexSize &&
                   i.nMtimeNs == r.nIndexMtimeNs;
        };
        if (!data.bThere || !index.bThere) {
            r.state = RecordingState::Missing;
            result = ChangeRecording(r, "recording missing",
                                     Dump(RecordingJson(r, Json{{"why", data.bThere ? index.why : data.why}})));
        } else if (!unchanged(data, index)) {
            r.state = RecordingState::Changed;
            result = ChangeRecording(r, "recording found changed",
                                     Dump(RecordingJson(r, Json{{"why", "changed before it was hashed"}})));
        } else {
            std::string dataHex, indexHex, why;
            if (!HashWithProgress(dataPath, dataHex, nDone, nTotal, progress, pStop, why) ||
                !HashWithProgress(indexPath, indexHex, nDone, nTotal, progress, pStop, why)) {
                // A stop leaves why empty and returns success. A read failure returns Refused, and
                // the recording stays pending without any change.
                if (why.empty())
                    return {};  // stopped: what was hashed is kept
                return CaseResult::Fail(CaseFailure::Refused, why);
            }
            // A file written while it was hashed is not taken as hashed.
            if (!unchanged(Facts(dataPath), Facts(indexPath))) {
                r.state = RecordingState::Changed;
                result = ChangeRecording(r, "recording found changed",
                                         Dump(RecordingJson(r, Json{{"why", "changed while it was hashed"}})));
            } else {
                r.dataSha256 = dataHex;
                r.indexSha256 = indexHex;
                result = ChangeRecording(r, "recording hashed",
                                         Dump(RecordingJson(r, 
                                             Json{{"data_sha256", dataHex}, {"index_sha256", indexHex},
                                                  {"data_size", r.nDataSize}, {"index_size", r.nIndexSize}})));
                if (result && pHashed)
                    ++*pHashed;
            }
        }
        if (!result)
            return result;
    }
    return {};
}

// Checks recordings' files against their kept facts. A recording found Changed is skipped, and one
// that is still as kept adds nothing to found. Each state change is written as its own audit entry
// before its check is added to found.
CaseResult CCase::CheckFiles(std::vector<FileCheck>& found)
{
    std::vector<CaseRecording> all;
    CaseResult result = GetRecordings(all);
    if (!result)
        return result;
    // Taken by copy, so the updates below do not touch the list being walked.
    for (CaseRecording r : all) {
        if (r.state == RecordingState::Changed)
            continue;  // stays so until accepted or relinked
        const std::string dataPath = DataPathOf(r), indexPath = IndexPathOf(r);
        const FileFacts data = Facts(dataPath), index = Facts(indexPath);
        FileCheck check{r.nId, r.state, r.state, {}};
        std::string action;
        Json details = RecordingJson(r);
        if (!data.bThere || !index.bThere) {
            // A missing recording already marked Missing is not written again, so repeated checks
            // add no entries.
            if (r.state == RecordingState::Missing)
                continue;
            check.why = data.bThere ? index.why : data.why;
            r.state = RecordingState::Missing;
            action = "recording missing";
        } else if (data.nSize == r.nDataSize && data.nMtimeNs == r.nDataMtimeNs && index.nSize == r.nIndexSize &&
                   index.nMtimeNs == r.nIndexMtimeNs) {
            // Facts that match matter only for a Missing recording that has come back; an Ok or
            // AcceptedChanged one is left alone.
            if (r.state != RecordingState::Missing)
                continue;
            r.state = RecordingState::Ok;
            check.why = dataPath + ": there again, unchanged";
            action = "recording found again";
        } else {
            check.why = dataPath + ": " + std::to_string(data.nSize) + " bytes, was " + std::to_string(r.nDataSize) +
                        "; " + indexPath + ": " + std::to_string(index.nSize) + " bytes, was " +
                        std::to_string(r.nIndexSize) + "; or their times changed";
            bool bSame = false;
            std::string dataHex, indexHex, why;
            uint64_t nDone = 0;
            // Sizes that match: only the hashes tell whether the contents changed.
            if (data.nSize == r.nDataSize && index.nSize == r.nIndexSize && !r.dataSha256.empty() &&
                HashWithProgress(dataPath, dataHex, nDone, 0, {}, nullptr, why) &&
                HashWithProgress(indexPath, indexHex, nDone, 0, {}, nullptr, why)) {
                bSame = dataHex == r.dataSha256 && indexHex == r.indexSha256;
                details.update(Json{{"data_sha256", dataHex}, {"index_sha256", indexHex}});
            }
            details.update(Json{{"data_size", data.nSize}, {"was_data_size", r.nDataSize}, {"index_size", index.nSize},
                                {"was_index_size", r.nIndexSize}});
            // Times are brought up to date only when the contents match, so a changed recording
            // keeps the facts it was last verified with. Sizes are never changed here.
            r.nDataMtimeNs = bSame ? data.nMtimeNs : r.nDataMtimeNs;
            r.nIndexMtimeNs = bSame ? index.nMtimeNs : r.nIndexMtimeNs;
            if (bSame) {
                check.why = dataPath + ": its times changed, its contents did not (the hashes match)";
                // A recording that was Missing becomes Ok; AcceptedChanged keeps its state.
                r.state = r.state == RecordingState::Missing ? RecordingState::Ok : r.state;
                action = "recording found unchanged";
            } else {
                r.state = RecordingState::Changed;
                action = "recording found changed";
            }
        }
        details["why"] = check.why;
        check.after = r.state;
        result = ChangeRecording(r, action, Dump(details));
        if (!result)
            return result;
        found.push_back(check);
    }
    return {};
}

CaseResult CCase::FindRecordingAt(const std::string& path, CaseRecording& r)
{
    std::vector<CaseRecording> all;
    const CaseResult result = GetRecordings(all);
    if (!result)
        return result;
    const std::string absolute = Absolute(path);
    const auto match = std::find_if(all.begin(), all.end(), [&](const CaseRecording& each) {
        // The path matches the kept relative path, the kept absolute path (as given or resolved),
        // or the path the files are found at now; the first recording that matches wins.
        return each.path == path || each.absPath == path || each.absPath == absolute || DataPathOf(each) == path;
    });
    if (match == all.end())
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": no recording of the case is at " + path);
    r = *match;
    return {};
}

// A new location is taken only after it passes, in order, the identifier, pairing, version and
// both sizes, and then, when a data hash is kept, the SHA-256 of both files. Sizes are equal by
// then and stay as kept, and the paths and times are set to the new files. Missing and Changed
// become Ok; AcceptedChanged stays as it is.
CaseResult CCase::Relink(const std::string& oldPath, const std::string& newPath)
{
    CaseRecording r;
    CaseResult result = FindRecordingAt(oldPath, r);
    if (!result)
        return result;

    CRecordFile rec;
    if (!rec.Open(newPath.c_str()))
        return CaseResult::Fail(CaseFailure::Refused, OpenFailure(rec, newPath));
    const std::string newIndex = Absolute(rec.GetIndexPath());
    const FileFacts data = Facts(newPath), index = Facts(newIndex);
    std::string differs;
    if (rec.GetRecordingIdHex() != r.identifierHex)
        differs = "its identifier is " + rec.GetRecordingIdHex() + ", not " + r.identifierHex;
    else if (rec.GetPairing() != r.nPairing)
        differs = "its pairing is " + std::to_string(rec.GetPairing()) + ", not " + std::to_string(r.nPairing);
    else if (rec.m_nVersion != r.nVersion)
        differs = "its version is " + std::to_string(rec.m_nVersion) + ", not " + std::to_string(r.nVersion);
    else if (data.nSize != r.nDataSize || index.nSize != r.nIndexSize)
        differs = "its files hold " + std::to_string(data.nSize) + " and " + std::to_string(index.nSize) +
                  " bytes, not " + std::to_string(r.nDataSize) + " and " + std::to_string(r.nIndexSize);
    // The recording is closed before its files are hashed, so the file is no longer held open by
    // it.
    rec.Close();
    if (differs.empty() && !r.dataSha256.empty()) {
        std::string dataHex, indexHex, why;
        uint64_t nDone = 0;
        if (!HashWithProgress(newPath, dataHex, nDone, 0, {}, nullptr, why) ||
            !HashWithProgress(newIndex, indexHex, nDone, 0, {}, nullptr, why))
            return CaseResult::Fail(CaseFailure::Refused, why);
        if (dataHex != r.dataSha256 || indexHex != r.indexSha256)
            differs = "its contents differ (SHA-256 of the data file " + dataHex + ", kept " + r.dataSha256 + ")";
    }
    if (!differs.empty())
        return CaseResult::Fail(CaseFailure::Refused, newPath + ": not the same recording as " + r.path + ": " + differs);

    const std::string folder = m_store->GetFolder();
    // "path" is put in empty to fix its place in the ordered JSON after "old_path"; it is filled
    // once the new relative path is known.
    Json details{{"recording", r.nId}, {"old_path", r.path}, {"path", ""}, {"state_before", RecordingStateName(r.state)}};
    r.absPath = Absolute(newPath);
    r.path = RelativeTo(r.absPath, folder);
    r.indexAbsPath = newIndex;
    r.indexPath = RelativeTo(newIndex, folder);
    r.nDataMtimeNs = data.nMtimeNs;
    r.nIndexMtimeNs = index.nMtimeNs;
    if (r.state == RecordingState::Missing || r.state == RecordingState::Changed)
        r.state = RecordingState::Ok;
    details["path"] = r.path;
    return ChangeRecording(r, "recording relinked", Dump(details));
}

// Only a Changed recording can be accepted: its current hashes, sizes and times become the new
// reference, and it becomes AcceptedChanged. The details keep the old and new hashes side by side.
CaseResult CCase::Accept(int64_t nRecording)
{
    CaseRecording r;
    CaseResult result = FindRecording(nRecording, r);
    if (!result)
        return result;
    if (r.state != RecordingState::Changed)
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": recording " + std::to_string(nRecording) + " (" +
                                                          r.path + ") is " + RecordingStateName(r.state) +
                                                          ", not changed: only a recording found changed is accepted");
    const std::string dataPath = DataPathOf(r), indexPath = IndexPathOf(r);
    const FileFacts data = Facts(dataPath), index = Facts(indexPath);
    std::string dataHex, indexHex, why;
    uint64_t nDone = 0;
    if (!data.bThere || !index.bThere)
        return CaseResult::Fail(CaseFailure::Refused, data.bThere ? index.why : data.why);
    if (!HashWithProgress(dataPath, dataHex, nDone, 0, {}, nullptr, why) ||
        !HashWithProgress(indexPath, indexHex, nDone, 0, {}, nullptr, why))
        return CaseResult::Fail(CaseFailure::Refused, why);
    const Json details{{"recording", r.nId},           {"path", r.path},
                       {"was_data_sha256", r.dataSha256}, {"was_index_sha256", r.indexSha256},
                       {"data_sha256", dataHex},       {"index_sha256", indexHex},
                       {"was_data_size", r.nDataSize}, {"data_size", data.nSize}};
    r.dataSha256 = dataHex;
    r.indexSha256 = indexHex;
    r.nDataSize = data.nSize;
    r.nIndexSize = index.nSize;
    r.nDataMtimeNs = data.nMtimeNs;
    r.nIndexMtimeNs = index.nMtimeNs;
    r.state = RecordingState::AcceptedChanged;
    return ChangeRecording(r, "recording accepted", Dump(details));
}

CaseResult CCase::SetOffset(int64_t nRecorder, int64_t nOffsetMs, const std::string& how)
{
    CaseRecorder r;
    CaseResult result = FindRecorder(nRecorder, r);
    if (!result)
        return result;
    // The old and new offsets go into the entry, so the audit log shows each step; "how" is added
    // only when given.
    Json details{{"recorder", r.nId}, {"name", r.name}, {"old_ms", r.nOffsetMs}, {"new_ms", nOffsetMs}};
    if (!how.empty())
        details["how"] = how;
    r.nOffsetMs = nOffsetMs;
    return Apply("offset set", [&](ICaseChange& change) {
        change.UpdateRecorder(r);
        return Dump(details);
    });
}

CaseResult CCase::RenameRecorder(int64_t nRecorder, const std::string& name)
{
    CaseRecorder r;
    CaseResult result = FindRecorder(nRecorder, r);
    if (!result)
        return result;
    // The checks run in this order: empty name, name held by another recorder, name the recorder
    // already has.
    if (name.empty())
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": a recorder needs a name");
    std::vector<CaseRecorder> all;
    result = GetRecorders(all);
    if (!result)
        return result;
    if (const CaseRecorder* other = NamedRecorder(all, name, r.nId))
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": recorder #" + std::to_string(other->nId) +
                                                          " is named " + name +
                                                          " already (a name is one recorder's in a case)");
    if (name == r.name)
        return CaseResult::Fail(CaseFailure::Refused,
                                GetName() + ": recorder #" + std::to_string(r.nId) + " is named " + name + " already");
    const Json details{{"recorder", r.nId}, {"old_name", r.name}, {"name", name}};
    r.name = name;
    return Apply("recorder renamed", [&](ICaseChange& change) {
        change.UpdateRecorder(r);
        return Dump(details);
    });
}

// Checks and reads run one after another, each only if the last succeeded. Inside one change, the
// recordings and recorder-level bookmarks of nFrom move to nInto, and nFrom is then removed. The
// details record how many of each moved.
CaseResult CCase::MergeRecorders(int64_t nFrom, int64_t nInto)
{
    CaseRecorder from, into;
    CaseResult result = FindRecorder(nFrom, from);
    if (result)
        result = FindRecorder(nInto, into);
    if (result && nFrom == nInto)
        result = CaseResult::Fail(CaseFailure::Refused, GetName() + ": a recorder cannot be merged into itself");
    std::vector<CaseRecording> recordings;
    std::vector<CaseBookmark> bookmarks;
    if (result)
        result = GetRecordings(recordings);
    if (result)
        result = GetBookmarks(bookmarks);
    if (!result)
        return result;
    return Apply("recorders merged", [&](ICaseChange& change) {
        int nMoved = 0, nBookmarks = 0;
        for (CaseRecording& r : recordings) {
            if (r.nRecorder == nFrom) {
                r.nRecorder = nInto;
                change.UpdateRecording(r);
                ++nMoved;
            }
        }
        for (CaseBookmark& b : bookmarks) {
            if (b.nRecorder == nFrom) {
                b.nRecorder = nInto;
                change.UpdateBookmark(b);
                ++nBookmarks;
            }
        }
        change.RemoveRecorder(nFrom);
        return Dump(Json{{"from", nFrom}, {"from_name", from.name}, {"into", nInto}, {"into_name", into.name},
                         {"recordings", nMoved}, {"recorder_bookmarks", nBookmarks}});
    });
}

CaseResult CCase::MoveRecording(int64_t nRecording, int64_t nRecorder)
{
    CaseRecording r;
    CaseRecorder to;
    CaseResult result = FindRecording(nRecording, r);
    if (result)
        result = FindRecorder(nRecorder, to);
    if (!result)
        return result;
    const Json details{{"recording", r.nId}, {"from", r.nRecorder}, {"to", to.nId}, {"to_name", to.name}};
    r.nRecorder = nRecorder;
    // Only the recording's recorder changes; the details keep both recorder ids and the target's
    // name.
    return ChangeRecording(r, "recording moved", Dump(details));
}

// Moves one recording onto a new recorder that takes its identifier, and refuses when it is its
// recorder's only recording. The new name is either the one given or the next free "Recorder N",
// and it must not be in use. Some of the old recorder's bookmarks move along with the recording,
// as the comment below describes.
CaseResult CCase::SplitRecording(int64_t nRecording, const std::string& name, int64_t* pNewRecorder)
{
    CaseRecording split;
    CaseRecorder from;
    std::vector<CaseRecorder> recorders;
    std::vector<CaseRecording> recordings;
    std::vector<CaseBookmark> bookmarks;
    CaseResult result = FindRecording(nRecording, split);
    if (result)
        result = FindRecorder(split.nRecorder, from);
    if (result)
        result = GetRecorders(recorders);
    if (result)
        result = GetRecordings(recordings);
    if (result)
        result = GetBookmarks(bookmarks);
    if (!result)
        return result;
    std::vector<CaseRecording> others;
    for (const CaseRecording& r : recordings)
        if (r.nRecorder == from.nId && r.nId != split.nId)
            others.push_back(r);
    if (others.empty())
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": recording " + std::to_string(split.nId) + " (" +
                                                          split.path + ") is the only one of " + from.name +
                                                          ": it has a recorder of its own already");
    CaseRecorder made;
    made.name = name.empty() ? NextRecorderName(recorders) : name;
    made.identifierHex = split.identifierHex;
    if (const CaseRecorder* other = NamedRecorder(recorders, made.name, 0))
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": recorder #" + std::to_string(other->nId) +
                                                          " is named " + made.name +
                                                          " already (a name is one recorder's in a case)");

    // The old recorder's bookmarks that lie in the recording's time and in no other recording's go with
    // it: the times of all of the old recorder's recordings must be known to tell.
    std::vector<CaseBookmark> moving;
    std::string whyStay;
    std::vector<std::pair<int64_t, int64_t>> otherSpans;
    int64_t fromUs = 0, toUs = 0;
    const bool bAnyRecorderBookmark = std::any_of(bookmarks.begin(), bookmarks.end(),
                                                  [&](const CaseBookmark& b) { return b.nRecorder == from.nId; });
    // Spans are read only when the old recorder has bookmarks of its own. If any span cannot be
    // read, whyStay holds the reason and no bookmark moves.
    if (bAnyRecorderBookmark && RecordedSpan(DataPathOf(split), fromUs, toUs, whyStay)) {
        for (const CaseRecording& r : others) {
            int64_t otherFrom = 0, otherTo = 0;
            // The first unreadable recording ends the loop; the non-empty whyStay then makes the
            // loop below skip every bookmark.
            if (!RecordedSpan(DataPathOf(r), otherFrom, otherTo, whyStay))
                break;
            otherSpans.emplace_back(otherFrom, otherTo);
        }
        for (const CaseBookmark& b : bookmarks) {
            // A bookmark must lie within the split recording's span [fromUs, toUs). With a span of
            // 100 s to 106 s, a bookmark from 101 s to 103 s qualifies.
            if (!whyStay.empty() || b.nRecorder != from.nId || b.tStartUs < fromUs || b.tEndUs >= toUs)
                continue;
            if (std::none_of(otherSpans.begin(), otherSpans.end(), [&](const std::pair<int64_t, int64_t>& span) {
                    // Overlap with another recording: the bookmark starts before that recording's
                    // end and ends at or after its start. Any overlap keeps the bookmark with the
                    // old recorder.
                    return b.tStartUs < span.second && b.tEndUs >= span.first;
                }))
                moving.push_back(b);
        }
    }
    Json movedIds = Json::array();
    for (const CaseBookmark& b : moving)
        movedIds.push_back(b.nId);
    int nWithRecording = 0;
    for (const CaseBookmark& b : bookmarks)
        nWithRecording += b.nRecording == split.nId ? 1 : 0;

    result = Apply("recording split off", [&](ICaseChange& change) {
        made.nId = change.AddRecorder(made);
        split.nRecorder = made.nId;
        change.UpdateRecording(split);
        for (CaseBookmark& b : moving) {
            b.nRecorder = made.nId;
            change.UpdateBookmark(b);
        }
        Json details{{"recording", split.nId},         {"path", split.path},
                     {"from", from.nId},               {"from_name", from.name},
                     {"recorder", made.nId},           {"name", made.name},
                     {"recording_bookmarks", nWithRecording}, {"recorder_bookmarks_moved", movedIds}};
        if (!whyStay.empty())
            details["recorder_bookmarks_stay"] = whyStay;
        return Dump(details);
    });
    // pNewRecorder is written only when the change succeeded.
    if (result && pNewRecorder)
        *pNewRecorder = made.nId;
    return result;
}

namespace {

// Every field of the bookmark goes into the details, so each entry records the bookmark as
// written.
Json BookmarkJson(const CaseBookmark& b)
{
    return Json{{"bookmark", b.nId},   {"recorder", b.nRecorder}, {"recording", b.nRecording},
                {"channels", b.dwChannels}, {"start_us", b.tStartUs}, {"end_us", b.tEndUs},
                {"title", b.title},    {"note", b.note},          {"tags", b.tags}};
}

}  // namespace

CaseResult CCase::AddBookmark(CaseBookmark& b)
{
    return Apply("bookmark added", [&](ICaseChange& change) {
        // The id is assigned inside the change, so the details carry the bookmark's new id.
        b.nId = change.AddBookmark(b);
        return Dump(BookmarkJson(b));
    });
}

CaseResult CCase::UpdateBookmark(const CaseBookmark& b)
{
    return Apply("bookmark changed", [&](ICaseChange& change) {
        change.UpdateBookmark(b);
        return Dump(BookmarkJson(b));
    });
}

CaseResult CCase::RemoveBookmark(int64_t nId)
{
    return Apply("bookmark removed", [&](ICaseChange& change) {
        change.RemoveBookmark(nId);
        return Dump(Json{{"bookmark", nId}});
    });
}

CaseResult CCase::AddNote(const std::string& text)
{
    // An empty or whitespace-only text is refused before any write.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": a note needs a text");
    return Apply("note added", [&](ICaseChange& change) {
        const int64_t nId = change.AddNote({0, UtcNow(), text});
        // The "note" key holding the new id is what GetNotesBy reads to find each note's author.
        return Dump(Json{{"note", nId}, {"text", text}});
    });
}

CaseResult CCase::RecordSearch(CaseSearch& s)
{
    return Apply("search run", [&](ICaseChange& change) {
        // A time the caller already set is kept; otherwise the run is stamped now. RecordExport
        // does the same for madeAt.
        if (s.ranAt.empty())
            s.ranAt = UtcNow();
        s.nId = change.AddSearch(s);
        return Dump(Json{{"search", s.nId}, {"query", s.queryJson}});
    });
}

CaseResult CCase::RecordExport(CaseExport& e)
{
    return Apply("export made", [&](ICaseChange& change) {
        if (e.madeAt.empty())
            e.madeAt = UtcNow();
        e.nId = change.AddExport(e);
        return Dump(Json{{"export", e.nId}, {"outputs", e.outputs}, {"manifest", e.manifestPath}});
    });
}

CaseResult CCase::SetExportVerified(int64_t nExport, const std::string& verdict)
{
    std::vector<CaseExport> exports;
    CaseResult result = GetExports(exports);
    if (!result)
        return result;
    const auto e = std::find_if(exports.begin(), exports.end(), [&](const CaseExport& x) { return x.nId == nExport; });
    if (e == exports.end())
        return CaseResult::Fail(CaseFailure::Refused, GetName() + ": no export " + std::to_string(nExport));
    // The verdict is set on the copy read just before, and that copy is written back whole in one
    // change.
    e->verifyResult = verdict;
    return Apply("export verified", [&](ICaseChange& change) {
        change.UpdateExport(*e);
        return Dump(Json{{"export", nExport}, {"result", verdict}});
    });
}

CaseResult CCase::RecordPackage(const std::string& folder, const std::string& sumsSha256)
{
    // Nothing in the case changes; the audit entry alone records the package folder and the
    // SHA-256 of its sums.
    return Apply("package made", [&](ICaseChange&) { return Dump(Json{{"folder", folder}, {"sha256sums", sumsSha256}}); });
}

CaseResult CCase::RecordReport(const std::string& path)
{
    // Nothing in the case changes; the audit entry alone records where the report was written.
    return Apply("report made", [&](ICaseChange&) { return Dump(Json{{"path", path}}); });
}

CaseResult CCase::VerifyAudit(AuditVerdict& verdict)
{
    std::vector<AuditEntry> entries;
    int64_t nHead = 0;
    std::string head;
    CaseResult result = m_store->ReadAudit(entries, nHead, head);
    if (!result)
        return result;
    // Success here means only that the log was read; a broken chain is reported through
    // verdict.bOk and verdict.why.
    verdict = VerifyAuditChain(entries, nHead, head);
    return {};
}
