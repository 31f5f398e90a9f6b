#include "export/export_manifest.h"

#include "store/record_file.h"

#include <algorithm>

std::string ManifestPathFor(const std::string& output)
{
    std::string path = output;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path + ".manifest.json";
}

namespace {

bool AddFile(const std::string& path, std::vector<ManifestFile>& files, std::string* pWhy)
{
    ManifestFile file;
    file.path = path;
    if (!HashFile(path, file.sha256, file.size, pWhy))
        return false;
    files.push_back(std::move(file));
    return true;
}

}  // namespace

bool DescribeSources(const std::string& dataPath, const std::string& indexPath, const std::string& sidePath,
                     std::vector<ManifestFile>& out, std::string* pWhy)
{
    out.clear();
    if (!AddFile(dataPath, out, pWhy) || !AddFile(indexPath, out, pWhy))
        return false;
    return sidePath.empty() || AddFile(sidePath, out, pWhy);
}

bool DescribeSources(const CRecordFile& rec, std::vector<ManifestFile>& out, std::string* pWhy)
{
    return DescribeSources(rec.GetDataPath(), rec.GetIndexPath(), rec.GetSidePath(), out, pWhy);
}

bool AddManifestOutput(const std::string& path, ExportManifest& manifest, std::string* pWhy)
{
    return AddFile(path, manifest.outputs, pWhy);
}

void FillManifestFromJob(const CConvertJob& job, bool bFixedRate, ExportManifest& manifest)
{
    manifest.first = job.m_first;
    manifest.last = job.m_last;
    manifest.nFrames = job.m_nWritten.load();
    manifest.nDamaged = job.m_nDamaged.load();
    manifest.nNoKeyFrame = job.m_nNoKeyFrame.load();
    manifest.leftOut = job.m_leftOut;
    manifest.afterDamage = job.m_afterDamage;
    manifest.damagedIndexes.clear();
    for (const ManifestFrameNote& f : job.m_leftOut)
        manifest.damagedIndexes.push_back(f.nIndex);
    std::sort(manifest.damagedIndexes.begin(), manifest.damagedIndexes.end());
    manifest.nRetimed = job.m_nRetimed.load();
    manifest.gaps = job.m_gaps;
    manifest.nRate = bFixedRate ? job.m_nFrameRate : 0;
    manifest.crop = job.m_cropWritten;
}
