#include "store/recorder_groups.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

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

RecorderGroups OpenRecorderGroups(const std::vector<std::string>& dataFiles)
{
    RecorderGroups groups;
    for (const std::string& path : dataFiles) {
        auto index = std::make_shared<CRecordIndex>();
        int nStatus = 0;
        std::string why;
        if (!index->Build(path.c_str(), nStatus, why)) {
            groups.failures.push_back({path, nStatus, why});
            continue;
        }
        const std::string id = index->GetRecordingIdHex();
        auto it = std::find_if(groups.recorders.begin(), groups.recorders.end(),
                               [&](const RecorderGroup& g) { return g.identifierHex == id; });
        if (it == groups.recorders.end()) {
            RecorderGroup g;
            g.identifierHex = id;
            for (size_t k = 0; k < kRecordIdentifierSize; ++k) {
                const unsigned char c = index->GetRecordingId()[k];
                if (std::isprint(c))
                    g.identifierText += static_cast<char>(c);
            }
            if (g.identifierText.empty())
                g.identifierText = id;
            groups.recorders.push_back(std::move(g));
            it = groups.recorders.end() - 1;
        }
        it->parts.push_back(std::move(index));
    }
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
