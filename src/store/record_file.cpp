/*
 * Opens a recording by building a CRecordIndex for one data file, or one per file then joined, and
 * attaching it as this reader; failures leave a result code in m_nStatus and a reason in
 * m_strOpenFailure. DescribeFrame words one bad frame, and CFrameProblems keeps the first kShown
 * such lines while counting all.
 */
#include "store/record_file.h"

#include "platform/localtime.h"

BOOL CRecordFile::Open(const char* pszPath)
{
    Close();
    auto index = std::make_shared<CRecordIndex>();
    int nStatus = RECORD_OK;
    // Build clears and fills m_strOpenFailure itself, so a success leaves it empty.
    if (!index->Build(pszPath, nStatus, m_strOpenFailure)) {
        m_nStatus = nStatus;
        return FALSE;
    }
    Attach(std::move(index));
    return TRUE;
}

BOOL CRecordFile::OpenJoined(const std::vector<std::string>& paths)
{
    if (paths.size() == 1)
        return Open(paths[0].c_str());
    Close();
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    for (const std::string& path : paths) {
        auto index = std::make_shared<CRecordIndex>();
        int nStatus = RECORD_OK;
        std::string why;
        if (!index->Build(path.c_str(), nStatus, why)) {
            m_nStatus = nStatus;
            // Build gives no reason for header failures, so the path alone then names the failing
            // file.
            m_strOpenFailure = why.empty() ? path : why;
            return FALSE;
        }
        parts.push_back(std::move(index));
    }
    std::string why;
    std::shared_ptr<const CRecordIndex> joined = CRecordIndex::Join(std::move(parts), why);
    if (!joined) {
        // Every join failure (versions differ, too many frames, no memory) reports this one code,
        // with the join's reason.
        m_nStatus = RECORD_HEADERS_DIFFER;
        m_strOpenFailure = why;
        return FALSE;
    }
    m_strOpenFailure.clear();
    Attach(std::move(joined));
    return TRUE;
}

BOOL CRecordFile::OpenIndex(std::shared_ptr<const CRecordIndex> index)
{
    Close();
    m_strOpenFailure.clear();
    Attach(std::move(index));
    if (!m_bOpen)
        m_nStatus = RECORD_EMPTY_INDEX;
    return m_bOpen;
}

BOOL CRecordFile::Close()
{
    // Readers that share the index keep it; this one lets go.
    Attach(nullptr);
    return TRUE;
}

std::string DescribeFrame(int nIndex, int64_t tTime, const std::string& reason)
{
    return "frame " + std::to_string(nIndex) + " (" + platform::FormatLocal(tTime) + "): " + reason;
}

void CFrameProblems::Add(int nIndex, int64_t tTime, const std::string& reason)
{
    // The count grows for every frame but only the first kShown are worded: with 13 frames, 10
    // lines are kept and Lines adds "... and 3 more".
    if (m_nCount++ < kShown)
        m_shown.push_back(DescribeFrame(nIndex, tTime, reason));
}

std::string CFrameProblems::Lines(const std::string& prefix) const
{
    std::string text;
    for (const std::string& line : m_shown)
        text += prefix + line + '\n';
    if (m_nCount > kShown)
        text += prefix + "... and " + std::to_string(m_nCount - kShown) + " more\n";
    return text;
}
