#include "store/recorder_groups.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <thread>

namespace {

bool IsDataFileName(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".vok";
}

}  // namespace

std::vector<std::string> FindDataFiles(const std::vector<std::string>& paths, std::vector<std::string>& notFound)
{
    notFound.clear();
    std::vector<std::string> found;
    std::set<std::string> seen;
    const auto take = [&](const std::string& path) {
        std::error_code ec;
        const std::string key = std::filesystem::weakly_canonical(path, ec).string();
        if (seen.insert(ec ? path : key).second)
            found.push_back(path);
    };
    for (const std::string& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::string> inside;
            // Folders that cannot be read are passed over; what can be read is taken.
            for (auto it = std::filesystem::recursive_directory_iterator(
                     path, std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code fileEc;
                if (it->is_regular_file(fileEc) && IsDataFileName(it->path()))
                    inside.push_back(it->path().string());
            }
            std::sort(inside.begin(), inside.end());
            if (inside.empty())
                notFound.push_back(path);
            for (const std::string& p : inside)
                take(p);
        } else if (std::filesystem::exists(path, ec)) {
            take(path);
        } else {
            notFound.push_back(path);
        }
    }
    return found;
}

std::string IdentifierText(const std::string& identifierHex)
{
    std::string text;
    const auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t k = 0; k + 1 < identifierHex.size(); k += 2) {
        const int hi = nibble(identifierHex[k]), lo = nibble(identifierHex[k + 1]);
        if (hi < 0 || lo < 0)
            return identifierHex;
        const unsigned char c = static_cast<unsigned char>(hi * 16 + lo);
        if (std::isprint(c))
            text += static_cast<char>(c);
    }
    return text.empty() ? identifierHex : text;
}

namespace {

// Takes one data file's open into groups: its index into its recorder's group (a new group when its
// identifier is new), or its failure.
void TakeOpened(RecorderGroups& groups, const std::string& path, std::shared_ptr<CRecordIndex> index, int nStatus,
                std::string why)
{
    if (!index) {
        groups.failures.push_back({path, nStatus, std::move(why)});
        return;
    }
    const std::string id = index->GetRecordingIdHex();
    auto it = std::find_if(groups.recorders.begin(), groups.recorders.end(),
                           [&](const RecorderGroup& g) { return g.identifierHex == id; });
    if (it == groups.recorders.end()) {
        RecorderGroup g;
        g.identifierHex = id;
        g.identifierText = IdentifierText(id);
        groups.recorders.push_back(std::move(g));
        it = groups.recorders.end() - 1;
    }
    it->parts.push_back(std::move(index));
}

// One data file opened: its index, or null with the open's result code and why.
struct Opened {
    std::shared_ptr<CRecordIndex> index;
    int nStatus = 0;
    std::string why;
};

Opened OpenOne(const std::string& path)
{
    Opened o;
    // No exception may leave a thread of the pool: a lack of memory is this file's failure.
    try {
        o.index = std::make_shared<CRecordIndex>();
        if (!o.index->Build(path.c_str(), o.nStatus, o.why))
            o.index.reset();
        else
            o.index->GetSecondsSpan();  // for a Join of its recorder, while the table is in this core's cache
    } catch (const std::bad_alloc&) {
        o.index.reset();
        o.nStatus = RECORD_NO_MEMORY;
        o.why.clear();
    }
    return o;
}

// Each group joined by join (Join or JoinPlain); a lone part is the recording itself. A lack of memory
// is the group's failure, not an exception.
template <typename JoinFn>
void JoinGroups(RecorderGroups& groups, JoinFn join)
{
    for (RecorderGroup& g : groups.recorders) {
        if (g.parts.size() == 1) {
            g.joined = g.parts[0];
            continue;
        }
        try {
            g.joined = join(g.parts, g.joinWhy);
        } catch (const std::bad_alloc&) {
            g.joined.reset();
            g.joinWhy = "there is no memory to join the recordings";
        }
    }
}

unsigned int PoolThreads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

RecorderGroups OpenRecorderGroupsPlain(const std::vector<std::string>& dataFiles, GroupJoin join)
{
    RecorderGroups groups;
    for (const std::string& path : dataFiles) {
        Opened o = OpenOne(path);
        TakeOpened(groups, path, std::move(o.index), o.nStatus, std::move(o.why));
    }
    if (join == GroupJoin::Each)
        JoinGroups(groups, [](const auto& parts, std::string& why) { return CRecordIndex::JoinPlain(parts, why); });
    return groups;
}

RecorderGroups OpenRecorderGroups(const std::vector<std::string>& dataFiles, GroupJoin join)
{
    // Each file's open in its own slot, so that the grouping afterwards sees them in the order named
    // whichever thread opened which.
    std::vector<Opened> opened(dataFiles.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < dataFiles.size();)
            opened[k] = OpenOne(dataFiles[k]);
    };
    const size_t nThreads = std::min<size_t>(PoolThreads(), dataFiles.size());
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < nThreads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the caller's takes what the others do not
        }
    }
    work();
    for (std::thread& t : helpers)
        t.join();

    RecorderGroups groups;
    for (size_t k = 0; k < dataFiles.size(); ++k)
        TakeOpened(groups, dataFiles[k], std::move(opened[k].index), opened[k].nStatus, std::move(opened[k].why));
    if (join == GroupJoin::Each)
        JoinGroups(groups, [](const auto& parts, std::string& why) {
            return CRecordIndex::Join(parts, why, CRecordIndex::JoinThreads{PoolThreads()});
        });
    return groups;
}

std::string DescribeRecorderGroup(const RecorderGroup& group)
{
    std::string text = group.identifierText + " (" + std::to_string(group.parts.size()) +
                       (group.parts.size() == 1 ? " file pair: " : " file pairs: ");
    for (size_t k = 0; k < group.parts.size(); ++k)
        text += (k ? ", " : "") + std::filesystem::path(group.parts[k]->GetDataPath()).filename().string();
    return text + ")";
}
