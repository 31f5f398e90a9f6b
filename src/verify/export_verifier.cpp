/*
 * Runs an export's verification with its printed lines captured in memory, and runs such
 * verifications one at a time on a thread of their own. VerifyExport hands VerifyManifestFile two
 * memory streams and joins their text. Start refuses while m_bRunning is set and joins the
 * previous, finished thread before making another. m_bGone, read under m_mutex, keeps done from
 * being called once destruction has begun.
 */
#include "verify/export_verifier.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

// A FILE* that collects what is printed into a string (open_memstream: the verifier prints with stdio).
class CMemoryFile {
public:
    // A failed open_memstream leaves m_pFile null, which VerifyExport checks before verifying.
    CMemoryFile() : m_pFile(open_memstream(&m_pBuffer, &m_nSize)) {}
    ~CMemoryFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
        // Freed after fclose, because the stream may move the buffer until it is closed.
        std::free(m_pBuffer);
    }
    FILE* Get() const { return m_pFile; }
    std::string Text()
    {
        if (!m_pFile)
            return {};
        // The flush brings m_pBuffer and m_nSize up to date with everything printed so far.
        std::fflush(m_pFile);
        return std::string(m_pBuffer, m_nSize);
    }

private:
    char* m_pBuffer = nullptr;
    size_t m_nSize = 0;
    FILE* m_pFile = nullptr;
};

}  // namespace

ExportVerification VerifyExport(const std::string& manifestPath)
{
    ExportVerification v;
    CMemoryFile out, err;
    VerifySummary summary;
    if (!out.Get() || !err.Get()) {
        summary.failed.push_back("no memory to verify " + manifestPath);
    } else {
        v.outcome = VerifyManifestFile(manifestPath, out.Get(), err.Get(), "", &summary);
        // Out comes first, so err's failure lines end the report.
        v.report = out.Text() + err.Text();
    }
    v.summary = DescribeVerify(summary);
    return v;
}

CExportVerifier::CExportVerifier() = default;

CExportVerifier::~CExportVerifier()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bGone = true;
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool CExportVerifier::Start(const std::string& manifestPath, std::function<void(const ExportVerification&)> done)
{
    if (m_bRunning.load())
        return false;
    if (m_thread.joinable())
        m_thread.join();  // the one before, ended
    m_bRunning = true;
    try {
        m_thread = std::thread([this, manifestPath, done = std::move(done)] {
            const ExportVerification v = VerifyExport(manifestPath);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_bGone && done)
                    done(v);
            }
            // Cleared only after done returns, so a Start made from within done still refuses.
            m_bRunning = false;
        });
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    return true;
}
