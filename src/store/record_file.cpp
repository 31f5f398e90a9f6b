#include "store/record_file.h"

#include "platform/localtime.h"

BOOL CRecordFile::Open(const char* pszPath)
{
    Close();
    auto index = std::make_shared<CRecordIndex>();
    int nStatus = RECORD_OK;
    if (!index->Build(pszPath, nStatus, m_strOpenFailure)) {
        m_nStatus = nStatus;
        return FALSE;
    }
    Attach(std::move(index));
    return TRUE;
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
