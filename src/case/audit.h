// The case's audit log: append-only entries, each holding the SHA-256 of the entry before it and the
// SHA-256 of its own content, so that an edited, removed, inserted or reordered entry is found.
//
// An entry's hash is SHA-256 over "quorvin-audit-1\n" followed by each of its fields — the sequence
// number (decimal), time, user, program version, action, details and the previous entry's hash — as
// "LENGTH:BYTES\n" (LENGTH in decimal bytes), so that no two different entries serialise alike. The first
// entry's previous hash is 64 zeros.
//
// The chain alone cannot show that its last entries were cut off, or that the whole log was written
// again with new hashes: the store also keeps the last entry's number and hash beside the case (which
// catches the first), and the last hash can be written down or handed over with an export to catch the
// second.
//
// Functions only; any thread.
#pragma once

#include "case/case_store.h"

#include <cstdint>
#include <string>
#include <vector>

class CSha256;

constexpr char kAuditFirstPrev[] = "0000000000000000000000000000000000000000000000000000000000000000";

// The hash of e's content as above (e.hash itself is not part of it); hasher is reused between calls.
std::string AuditEntryHash(const AuditEntry& e, CSha256& hasher);

// The entry that follows the one with sequence number nPrevSeq and hash prevHash (0 and
// kAuditFirstPrev for the first): now in UTC, this user, this program, the draft's action and details,
// and its hash.
AuditEntry MakeAuditEntry(int64_t nPrevSeq, const std::string& prevHash, const AuditDraft& draft);

// The user the program runs as: $USER, else $LOGNAME, else "uid N".
std::string AuditUser();
// Now in UTC to the millisecond: "2024-05-14T09:00:12.345Z".
std::string UtcNow();

struct AuditVerdict {
    bool bOk = true;
    int64_t nEntries = 0;  // entries read
    int64_t nBadEntry = 0; // the first entry found wrong (0 when the chain is whole)
    std::string why;       // "entry 17: its content does not match its hash (edited)"
};

// Checks the entries (in sequence order, as ReadAudit gives them) against each other and against the
// store's record of the last one (nHeadSeq, headHash). One SHA-256 per entry and a table of the entries'
// hashes (to tell a moved entry from an edited one): a case of 100,000 entries is opened, read in one
// query and checked in 0.3 s on the development machine (tests/case, Audit.AHundredThousandEntries).
AuditVerdict VerifyAuditChain(const std::vector<AuditEntry>& entries, int64_t nHeadSeq, const std::string& headHash);
