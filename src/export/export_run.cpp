/*
 * Runs one export function on a thread owned by a CExportRun, sets and clears the running flag
 * around it, and stops and joins the thread on destruction.
 */
#include "export/export_run.h"

#include <system_error>
#include <utility>

CExportRun::~CExportRun()
{
    // Stop comes before Join so that fn's poll of Stopping ends the run instead of the destructor
    // waiting for a whole export.
    if (m_thread.joinable()) {
        Stop();
        Join();
    }
}

bool CExportRun::Start(std::function<void()> fn)
{
    if (m_thread.joinable())
        return false;
    // The abort event is cleared first, so that a stop asked for an earlier run does not end this
    // one; m_bRunning is set before the thread exists.
    m_hAbort.Reset(0);
    m_bRunning = TRUE;
    try {
        m_thread = std::thread([this, fn = std::move(fn)] {
            fn();
            m_bRunning = FALSE;
        });
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be made; the flag is reset, because
        // nothing will run to clear it.
        m_bRunning = FALSE;
        return false;
    }
    return true;
}

void CExportRun::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}
