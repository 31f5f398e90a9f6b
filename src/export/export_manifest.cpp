/*
 * Builds the source, part, output and job-result sections of an ExportManifest from a recording's
 * files and index table and from a finished conversion job. Files are described through AddFile,
 * which hashes each with HashFile and appends it only on success. SourcePaths decides which
 * recording files are listed and in what order. DescribeParts reads the sorted damagedIndexes that
 * FillManifestFromJob leaves, so the job's results must be filled in before the parts are
 * described.
 */
#include "export/export_manifest.h"

#include "store/record_file.h"

#include <algorithm>

// Trailing slashes are dropped so that a clip folder gets its manifest beside it rather than
// inside it: "/out/clip/" gives "/out/clip.manifest.json". The size check keeps a lone "/", which
// gives "/.manifest.json".
std::string ManifestPathFor(const std::string& output)
{
    std::string path = output;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path + ".manifest.json";
}

namespace {

// Appends to files only when the file could be hashed; on failure files is unchanged and pWhy
// names the path.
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
    // The order is data, index, then side file; an empty sidePath means no side file was read, so
    // it is not listed.
    std::vector<std::string> paths = {dataPath, indexPath};
    if (!sidePath.empty())
        paths.push_back(sidePath);
    return DescribeSources(paths, out, pWhy);
}

bool DescribeSources(const CRecordFile& rec, std::vector<ManifestFile>& out, std::string* pWhy)
{
    return DescribeSources(SourcePaths(rec), out, pWhy);
}

std::vector<std::string> SourcePaths(const CRecordReader& rec)
{
    std::vector<std::string> paths;
    const CRecordIndex* index = rec.GetIndex().get();
    // With no index table, or a table of one part, the recording is a single file pair plus its
    // optional side file.
    if (!index || index->GetPartCount() == 1) {
        paths = {rec.GetDataPath(), rec.GetIndexPath()};
        if (!rec.GetSidePath().empty())
            paths.push_back(rec.GetSidePath());
        return paths;
    }
    std::vector<std::string> sides;
    for (int k = 0; k < index->GetPartCount(); ++k) {
        const CRecordIndex& part = index->GetPart(k);
        paths.push_back(part.GetDataPath());
        paths.push_back(part.GetIndexPath());
        // Several parts may share one side file, so each side path is kept once, in the order it
        // was first seen.
        if (!part.GetSidePath().empty() && std::find(sides.begin(), sides.end(), part.GetSidePath()) == sides.end())
            sides.push_back(part.GetSidePath());
    }
    // Side files go after all the data and index pairs, matching the order the header promises.
    paths.insert(paths.end(), sides.begin(), sides.end());
    return paths;
}

bool DescribeSources(const std::vector<std::string>& paths, std::vector<ManifestFile>& out, std::string* pWhy)
{
    // out is cleared first; if a file fails, out keeps the files hashed before it and the function
    // returns false.
    out.clear();
    for (const std::string& path : paths)
        if (!AddFile(path, out, pWhy))
            return false;
    return true;
}

void DescribeParts(const CRecordReader& rec, ExportManifest& m)
{
    m.parts.clear();
    const CRecordIndex* index = rec.GetIndex().get();
    if (!index || index->GetPartCount() == 1)
        return;
    for (int k = 0; k < index->GetPartCount(); ++k)
        m.parts.push_back({index->GetPart(k).GetDataPath(), -1, -1, 0});
    // A first index below 0, or a last index before the first, means that nothing was exported, so
    // every part keeps its empty entry.
    if (m.first.nIndex < 0 || m.last.nIndex < m.first.nIndex)
        return;
    // The last index is clamped to the table's size in 64-bit arithmetic. For example, with last
    // 500 and 300 entries the loop stops at 299, and with 0 entries the limit is -1 and the loop
    // does not run.
    const int last = std::min<int64_t>(m.last.nIndex, int64_t{index->GetEntryCount()} - 1);
    for (int i = m.first.nIndex; i <= last; ++i) {
        // binary_search needs damagedIndexes sorted, which FillManifestFromJob does; frames of
        // other channels and damaged frames are not counted in any part.
        if (index->GetEntries()[i].byChannel != m.nChannel ||
            std::binary_search(m.damagedIndexes.begin(), m.damagedIndexes.end(), i))
            continue;
        // GetPartOf maps an index-table entry to the part that holds it, and its result is used as
        // a position in m.parts.
        ManifestPart& part = m.parts[static_cast<size_t>(index->GetPartOf(i))];
        if (part.nFirstIndex < 0)
            part.nFirstIndex = i;
        part.nLastIndex = i;
        part.nFrames += 1;
    }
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
    // damagedIndexes is derived from leftOut rather than copied from the job, so the two lists
    // always name the same frames.
    for (const ManifestFrameNote& f : job.m_leftOut)
        manifest.damagedIndexes.push_back(f.nIndex);
    // The list is sorted so that DescribeParts can search it with binary_search.
    std::sort(manifest.damagedIndexes.begin(), manifest.damagedIndexes.end());
    manifest.nRetimed = job.m_nRetimed.load();
    manifest.gaps = job.m_gaps;
    // When the output did not have a fixed rate, the manifest stores 0 instead of the job's frame
    // rate.
    manifest.nRate = bFixedRate ? job.m_nFrameRate : 0;
    manifest.crop = job.m_cropWritten;
    manifest.masks.clear();
    // m_masks and m_maskFrames are paired by position, and the loop stops at the shorter of the
    // two; masks not on the job's channel are left out.
    for (size_t i = 0; i < job.m_masks.size() && i < job.m_maskFrames.size(); ++i) {
        const RedactionMask& mask = job.m_masks[i];
        if (!MaskOnChannel(mask, job.m_nChannel))
            continue;
        const auto applied = [&](const PixelRect& r) {
            return AppliedMaskRect(r, mask.bOutside, job.m_nPictureWidth, job.m_nPictureHeight);
        };
        ManifestMask m;
        m.nChannel = mask.nChannel;
        m.rect = mask.rect;
        m.applied = applied(mask.rect);
        m.bOutside = mask.bOutside;
        m.fill = MaskFillName(mask.fill);
        // A block size is recorded only for the pixelate fill; every other fill writes 0.
        m.nBlockSize = mask.fill == MaskFill::Pixelate ? mask.nBlock : 0;
        m.bTimed = mask.bTimed;
        m.tFrom = mask.tFrom;
        m.tTo = mask.tTo;
        m.nFirstIndex = job.m_maskFrames[i].nFirstIndex;
        m.nLastIndex = job.m_maskFrames[i].nLastIndex;
        m.nFrames = job.m_maskFrames[i].nFrames;
        for (const MaskKey& key : mask.path)
            m.path.push_back(ManifestMaskKey{key.tInstant, key.rect, applied(key.rect)});
        manifest.masks.push_back(std::move(m));
    }
}
