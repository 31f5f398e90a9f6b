// Verifying an export where nobody watches a terminal: VerifyExport runs VerifyManifestFile with its
// lines kept in memory and gives back the outcome, the one-line summary a case keeps of it
// (DescribeVerify: "verified: 6 checks passed", "failed: ...") and the whole report. CExportVerifier runs such verifications one at a time on a thread of its own, for a
// window that must not wait for a decode of minutes.
//
// Threads: VerifyExport is reentrant (it reads files only). CExportVerifier is used from one thread; done
// is called on the verifier's thread and must only post its result. Destroying the verifier waits for a
// verification under way to end (its done is then not called): a thread left running past the program's
// end would race the libraries' teardown, and a verification of the longest export takes seconds.
#pragma once

#include "verify/manifest_verify.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct ExportVerification {
    VerifyOutcome outcome = VerifyOutcome::Unreadable;
    std::string summary;  // one line (DescribeVerify)
    std::string report;   // every line the verification printed, failures last
};

ExportVerification VerifyExport(const std::string& manifestPath);

class CExportVerifier {
public:
    CExportVerifier();
    ~CExportVerifier();
    CExportVerifier(const CExportVerifier&) = delete;
    CExportVerifier& operator=(const CExportVerifier&) = delete;

    // Verifies the export of manifestPath on a thread of its own; done hears the result there. False
    // (nothing started) while another verification runs or when the thread cannot be made.
    bool Start(const std::string& manifestPath, std::function<void(const ExportVerification&)> done);
    bool IsRunning() const { return m_bRunning.load(); }

private:
    std::mutex m_mutex;  // guards m_bGone against done being called while the verifier goes
    bool m_bGone = false;
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
};
