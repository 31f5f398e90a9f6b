#include "store/clip_writer.h"

#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "store/frame_damage.h"
#include "store/record_layout.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace {

using namespace record_layout;
using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe32;

constexpr uint8_t kKeyBit = 0x80;  // IndexEntry::bySubSecond's key-frame bit

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file the clip creates: never one that exists already, and removed again unless Finish succeeds.
class CClipFile {
public:
    CClipFile() = default;
    ~CClipFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
        if (m_bCreated && !m_bKept)
            std::remove(m_path.c_str());
    }
    CClipFile(const CClipFile&) = delete;
    CClipFile& operator=(const CClipFile&) = delete;

    bool Create(const std::string& path, std::string& why)
    {
        m_path = path;
        // "x": fail rather than replace a file of that name.
        m_pFile = std::fopen(path.c_str(), "wbx");
        if (!m_pFile) {
            why = errno == EEXIST ? path + " exists already" : "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        m_bCreated = true;
        return true;
    }

    bool Write(const void* pData, size_t nBytes, std::string& why)
    {
        if (nBytes == 0 || std::fwrite(pData, 1, nBytes, m_pFile) == nBytes)
            return true;
        why = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }

    bool WriteAt(long nOffset, const void* pData, size_t nBytes, std::string& why)
    {
        if (std::fseek(m_pFile, nOffset, SEEK_SET) != 0) {
            why = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
        return Write(pData, nBytes, why);
    }

    // Closes the file, reporting a failed flush; the file is kept only when Keep is called afterwards.
    bool Close(std::string& why)
    {
        FILE* f = m_pFile;
        m_pFile = nullptr;
        if (std::fclose(f) != 0) {
            why = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    void Keep() { m_bKept = true; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    FILE* m_pFile = nullptr;
    bool m_bCreated = false;
    bool m_bKept = false;
};

// The table index of channel c's key frame at or before entry nFirst (a frame of c), or -1 when the
// channel has none. The entry's key distance says where; it counts in 16 bits, so when the entry it
// names is not a key frame of the channel (the distance wrapped) the table is searched backwards.
int64_t KeyFrameAtOrBefore(const IndexEntry* pEntries, int64_t nFirst, int nChannel)
{
    auto isKey = [&](int64_t i) { return pEntries[i].byChannel == nChannel && (pEntries[i].bySubSecond & kKeyBit); };
    const int64_t byDistance = nFirst - pEntries[nFirst].wKeyDistance;
    if (byDistance >= 0 && isKey(byDistance))
        return byDistance;
    for (int64_t i = nFirst; i >= 0; --i)
        if (isKey(i))
            return i;
    return -1;
}

// The clip's index record for a source index record: the plain form, with the source's time fields,
// channel, sub-second number and key flag, and the clip's own sequence number, data offset and length.
void BuildIndexRecord(const IndexLayout& layout, int nVersion, const BYTE* pSource, uint32_t dwSequence,
                      uint32_t dwOffset, uint32_t dwLength, BYTE* pOut)
{
    std::memset(pOut, 0, layout.nRecordSize);
    StoreLe32(pOut + layout.nSequence, dwSequence);
    StoreLe32(pOut + layout.nDataOffset, dwOffset);
    StoreLe32(pOut + layout.nLength, dwLength);
    pOut[layout.nChannel] = pSource[layout.nChannel];
    pOut[layout.nSubSecond] = pSource[layout.nSubSecond];
    pOut[layout.nKeyFlag] = pSource[layout.nKeyFlag];
    if (nVersion == 256) {
        StoreLe32(pOut + Index256::kTime, LoadLe32(pSource + Index256::kTime));
    } else {
        // Day and time of day as stored, hundredths included: the clip's times are the source's.
        StoreLe16(pOut + Index512::kDay, LoadLe16(pSource + Index512::kDay));
        StoreLe32(pOut + Index512::kTimeOfDay, LoadLe32(pSource + Index512::kTimeOfDay));
    }
}

// The header of the clip's data file or index file.
void BuildFileHeader(const CRecordReader& source, uint32_t dwMagic, uint32_t dwRecordCount, BYTE* pOut)
{
    std::memset(pOut, 0, FileHeader::kSize);
    StoreLe32(pOut + FileHeader::kMagic, dwMagic);
    StoreLe32(pOut + FileHeader::kVersion, static_cast<uint32_t>(source.m_nVersion));
    std::memcpy(pOut + FileHeader::kIdentifier, source.GetRecordingId(), kRecordIdentifierSize);
    StoreLe32(pOut + FileHeader::kPairing, static_cast<uint32_t>(source.GetPairing()));
    if (dwMagic == kIndexMagic)
        StoreLe32(pOut + FileHeader::kRecordCount, dwRecordCount);
}

BOOL Write(const CRecordReader& source, int nChannel, int64_t tStart, int64_t tEnd, const std::string& folder,
           const std::string& name, ClipResult& result, std::string& why)
{
    if (!source.m_bOpen) {
        why = "the recording is not open";
        return FALSE;
    }
    if (nChannel < 0 || nChannel >= kRecordChannels) {
        why = "there is no channel " + std::to_string(nChannel + 1);
        return FALSE;
    }
    const std::string channelName = "channel " + std::to_string(nChannel + 1);
    if (tStart > tEnd) {
        why = "the range ends before it starts";
        return FALSE;
    }
    if (name.empty() || name.find('/') != std::string::npos) {
        why = "\"" + name + "\" is not a file name";
        return FALSE;
    }
    if (!IsFolder(folder)) {
        why = "the folder " + folder + " does not exist";
        return FALSE;
    }

    // The channel's frames in the range, and the key frame the clip starts from.
    const IndexEntry* entries = source.GetEntries();
    const int64_t nEntries = source.GetEntryCount();
    int64_t first = -1, last = -1;
    for (int64_t i = 0; i < nEntries; ++i) {
        if (entries[i].byChannel == nChannel && entries[i].tTime >= tStart && entries[i].tTime <= tEnd) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        result.bNoPicture = true;
        why = channelName + " has no frame from " + platform::FormatLocal(tStart) + " to " + platform::FormatLocal(tEnd);
        return FALSE;
    }
    int64_t start = KeyFrameAtOrBefore(entries, first, nChannel);
    if (start < 0) {
        for (int64_t i = first; i <= last && start < 0; ++i)
            if (entries[i].byChannel == nChannel && (entries[i].bySubSecond & kKeyBit))
                start = i;
        if (start < 0) {
            result.bNoPicture = true;
            why = channelName + " has no key frame to start the clip from";
            return FALSE;
        }
    }

    const int nVersion = source.m_nVersion;
    const IndexLayout& layout = IndexLayoutOf(nVersion);
    const std::string base = folder + "/" + name;
    result.dataPath = base + ".vok";
    result.indexPath = IndexPathFor(result.dataPath);
    const std::string sidePath = SideFilePathFor(result.indexPath);
    const bool withSide = source.HasSideFileBias();
    // A side file in the folder would give a version-512 clip its bias, whether the clip brings one or not.
    if (nVersion != 256 && Exists(sidePath)) {
        why = sidePath + " exists already (a clip of version 512 takes its bias from it)";
        return FALSE;
    }
    for (const std::string* path : {&result.dataPath, &result.indexPath}) {
        if (Exists(*path)) {
            why = *path + " exists already";
            return FALSE;
        }
    }

    CClipFile data, index, side;
    if (!data.Create(result.dataPath, why) || !index.Create(result.indexPath, why))
        return FALSE;
    BYTE header[FileHeader::kSize];
    BuildFileHeader(source, kDataMagic, 0, header);
    if (!data.Write(header, sizeof header, why))
        return FALSE;
    // The index header (its record count follows at the end) and the recorder's tables, left empty.
    const std::vector<BYTE> indexStart(static_cast<size_t>(layout.nFirstRecord), 0);
    if (!index.Write(indexStart.data(), indexStart.size(), why))
        return FALSE;

    std::unique_ptr<BYTE[]> buffer(new BYTE[kFrameBufferSize]);
    uint64_t offset = FileHeader::kSize;
    uint32_t sequence = 0;
    bool inRange = false;  // a frame of the range (not only the key frames before it) was copied
    // The clip starts with a key frame; after an unreadable frame it goes on as the player does.
    CDamageRule rule;
    for (int64_t i = start; i <= last; ++i) {
        if (entries[i].byChannel != nChannel)
            continue;
        const int nIndex = static_cast<int>(i);
        // From the range's first frame on, a time outside the range belongs to another part of the
        // recording (an index whose times run out of order): the clip holds only the range's frames.
        if (i >= first && (entries[i].tTime < tStart || entries[i].tTime > tEnd)) {
            result.leftOut.push_back({nIndex, entries[i].tTime, kOutsideRangeReason, ClipLeftOut::Why::OutsideRange});
            continue;
        }
        FrameInfo info;
        StoredFrame stored;
        const char* pszWhy = "";
        if (!source.ReadStoredFrame(nIndex, buffer.get(), info, stored, &pszWhy)) {
            rule.Damaged();
            result.leftOut.push_back({nIndex, entries[i].tTime, pszWhy, ClipLeftOut::Why::Unreadable});
            continue;
        }
        if (!info.bKeyFrame && !rule.CanPatch()) {
            result.leftOut.push_back({nIndex, entries[i].tTime, kNoKeyFrameReason, ClipLeftOut::Why::NoKeyFrame});
            continue;
        }
        // The clip copies frames without decoding them: a frame that reads is kept as it is.
        if (rule.Decoded(info.bKeyFrame != 0) == FrameFate::KeptAfterDamage)
            result.afterDamage.push_back({nIndex, entries[i].tTime, ""});

        const BYTE* record = buffer.get() + stored.nHeaderAt;
        const size_t size = stored.nRecordSize - stored.nHeaderAt;
        if (offset + size > UINT32_MAX) {
            why = "the clip would be larger than the 4 GiB its index can address";
            return FALSE;
        }
        BYTE indexRecord[kLargestRecordSize];
        BuildIndexRecord(layout, nVersion, stored.abIndexRecord, ++sequence, static_cast<uint32_t>(offset),
                         static_cast<uint32_t>(size), indexRecord);
        if (!data.Write(record, size, why) || !index.Write(indexRecord, layout.nRecordSize, why))
            return FALSE;
        offset += size;

        if (result.nFrames++ == 0) {
            result.nFirstIndex = nIndex;
            result.tFirst = info.tTime;
        }
        result.nLastIndex = nIndex;
        result.tLast = info.tTime;
        inRange = inRange || i >= first;
    }
    if (!inRange) {
        result.bNoPicture = true;
        why = "no frame of " + channelName + " in the range can be read";
        if (!result.leftOut.empty())
            why += std::string(": ") + result.leftOut.front().pszWhy;
        return FALSE;
    }

    BuildFileHeader(source, kIndexMagic, sequence, header);
    if (!index.WriteAt(0, header, sizeof header, why))
        return FALSE;
    if (withSide) {
        BYTE kif[SideFile::kSize] = {};
        std::memcpy(kif + SideFile::kKey, source.GetRecordingId(), kRecordIdentifierSize);
        StoreLe32(kif + SideFile::kBias, static_cast<uint32_t>(source.m_nBias));
        if (!side.Create(sidePath, why) || !side.Write(kif, sizeof kif, why) || !side.Close(why))
            return FALSE;
        result.sidePath = sidePath;
    }
    if (!data.Close(why) || !index.Close(why))
        return FALSE;
    data.Keep();
    index.Keep();
    side.Keep();
    return TRUE;
}

}  // namespace

BOOL WriteClip(const CRecordReader& source, int nChannel, int64_t tStart, int64_t tEnd, const std::string& folder,
               const std::string& name, ClipResult* pResult, std::string* pWhy)
{
    ClipResult result;
    std::string why;
    BOOL bDone = FALSE;
    try {
        bDone = Write(source, nChannel, tStart, tEnd, folder, name, result, why);
    } catch (const std::bad_alloc&) {
        // The files made so far are gone with their CClipFile objects.
        why = "not enough memory for the clip";
        bDone = FALSE;
    }
    if (!bDone) {
        const bool bNoPicture = result.bNoPicture;
        result = ClipResult();
        result.bNoPicture = bNoPicture;
    }
    if (pResult)
        *pResult = std::move(result);
    if (pWhy)
        *pWhy = bDone ? std::string() : why;
    return bDone;
}
