/*
 * Builds, hashes and checks the entries of a case's audit chain. MakeAuditEntry fills a new entry
 * from the previous entry's sequence number and hash plus the current UTC time, user and program
 * version, then seals it with AuditEntryHash. VerifyAuditChain runs that same hash again over
 * stored entries in order, checks each entry's link to the one before, and then compares the last
 * entry with the head record the store keeps. Helpers in the anonymous namespace write the
 * length-prefixed fields and word the verdicts.
 */
#include "case/audit.h"

#include "app/version.h"
#include "manifest/manifest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include <unistd.h>

namespace {

// Writes one field as "LENGTH:BYTES\n", for example "abc" as "3:abc\n", so a field that itself
// holds a colon or a newline cannot run into the next one.
void AddField(std::string& content, const std::string& field)
{
    content += std::to_string(field.size());
    content += ':';
    content += field;
    content += '\n';
}

std::string Entry(int64_t nSeq)
{
    return "entry " + std::to_string(nSeq);
}

// "entry 17" or "entries 17 to 19".
std::string Entries(int64_t nFrom, int64_t nTo)
{
    return nFrom == nTo ? Entry(nFrom) : "entries " + std::to_string(nFrom) + " to " + std::to_string(nTo);
}

// A failed verdict: how many entries were read, the number of the first wrong entry, and the
// reason.
AuditVerdict Bad(int64_t nEntries, int64_t nBad, std::string why)
{
    return {false, nEntries, nBad, std::move(why)};
}

}  // namespace

std::string AuditEntryHash(const AuditEntry& e, CSha256& hasher)
{
    // The fields go in a fixed order after this tag, and e.hash is left out. Changing the tag, the
    // order or the format changes every hash, and logs already written would then fail
    // verification.
    std::string content = "quorvin-audit-1\n";
    // The 64 extra bytes cover the tag, the sequence number and the seven length prefixes, so the
    // appends normally need no reallocation.
    content.reserve(64 + e.time.size() + e.user.size() + e.version.size() + e.action.size() + e.details.size() +
                    e.prevHash.size());
    AddField(content, std::to_string(e.nSeq));
    AddField(content, e.time);
    AddField(content, e.user);
    AddField(content, e.version);
    AddField(content, e.action);
    AddField(content, e.details);
    AddField(content, e.prevHash);
    hasher.Update(content.data(), content.size());
    return hasher.FinishHex();
}

std::string AuditUser()
{
    // An unset or empty variable is skipped, so an empty $USER falls through to $LOGNAME and then
    // to the numeric uid.
    for (const char* name : {"USER", "LOGNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "uid " + std::to_string(static_cast<long long>(getuid()));
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go to gmtime_r and the remainder is printed as milliseconds: 12345 ms gives
    // second 12 and ".345".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    // gmtime_r writes into the local tm instead of a shared buffer, which lets any thread call
    // this.
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

AuditEntry MakeAuditEntry(int64_t nPrevSeq, const std::string& prevHash, const AuditDraft& draft)
{
    AuditEntry e;
    // A previous number of 0 gives the first entry sequence number 1, the number VerifyAuditChain
    // expects first.
    e.nSeq = nPrevSeq + 1;
    e.time = UtcNow();
    e.user = AuditUser();
    e.version = program_version();
    e.action = draft.action;
    e.details = draft.details;
    e.prevHash = prevHash;
    CSha256 hasher;
    e.hash = AuditEntryHash(e, hasher);
    return e;
}

AuditVerdict VerifyAuditChain(const std::vector<AuditEntry>& entries, int64_t nHeadSeq, const std::string& headHash)
{
    const int64_t n = static_cast<int64_t>(entries.size());
    // Where each stored hash stands, to tell an entry moved from one edited.
    std::unordered_map<std::string, int64_t> position;
    position.reserve(entries.size());
    // If two entries share a stored hash, emplace keeps the first position.
    for (int64_t i = 0; i < n; ++i)
        position.emplace(entries[i].hash, i);

    CSha256 hasher;
    for (int64_t i = 0; i < n; ++i) {
        const AuditEntry& e = entries[i];
        // Each entry must be numbered one more than the entry actually before it. For stored
        // numbers 1, 2 and 5, the check at the third entry expects 3, sees 5, and reports entries
        // 3 to 4 as removed, with 3 as the bad entry.
        const int64_t nExpected = i == 0 ? 1 : entries[i - 1].nSeq + 1;
        if (e.nSeq != nExpected) {
            // A log starting at 4 reports entries 1 to 3 as removed and names entry 1 as bad.
            if (e.nSeq > nExpected && i == 0)
                return Bad(n, 1, Entry(e.nSeq) + " is the first (" + Entries(1, e.nSeq - 1) + " removed)");
            if (e.nSeq > nExpected)
                return Bad(n, nExpected, Entry(e.nSeq) + " follows " + Entry(nExpected - 1) + " (" +
                                             Entries(nExpected, e.nSeq - 1) + " removed)");
            // A number at or below the expected one, such as 1, 2, 2, is reported as out of order.
            return Bad(n, e.nSeq, Entry(e.nSeq) + " follows " + Entry(entries[i - 1].nSeq) + " (out of order)");
        }
        // The link is checked against the previous entry's stored hash. That entry's own content
        // was already checked on its turn, so one edit is blamed once.
        const std::string& prevOwn = i == 0 ? std::string(kAuditFirstPrev) : entries[i - 1].hash;
        const bool bContentOk = AuditEntryHash(e, hasher) == e.hash;
        const bool bLinkOk = e.prevHash == prevOwn;
        if (bContentOk && bLinkOk)
            continue;
        // Chained after an entry that now comes later: moved.
        const auto after = position.find(e.prevHash);
        // The recorded predecessor hash belongs to an entry that now stands later in the list,
        // which means the entries were reordered.
        if (after != position.end() && after->second > i)
            return Bad(n, e.nSeq, Entry(e.nSeq) + ": it was chained after what is now " +
                                      Entry(entries[after->second].nSeq) + " (entries reordered)");
        // The next entry is chained to the one before this: this one was put in between.
        if (i + 1 < n && entries[i + 1].prevHash == prevOwn)
            return Bad(n, e.nSeq, Entry(e.nSeq) + " was inserted (" + Entry(entries[i + 1].nSeq) + " is chained to " +
                                      (i == 0 ? std::string("the start") : Entry(entries[i - 1].nSeq)) + ")");
        // The link is right but the content hash is wrong, so this entry itself was edited.
        if (!bContentOk)
            return Bad(n, e.nSeq, Entry(e.nSeq) + ": its content does not match its hash (edited)");
        // The content matches but the link does not. The previous entry's stored hash is what
        // changed, so the previous entry is named as bad.
        return Bad(n, e.nSeq - 1, Entry(e.nSeq) + ": it is not chained to " + Entry(e.nSeq - 1) + " (" +
                                      Entry(e.nSeq - 1) + " edited and its hash made again, or replaced)");
    }
    // An empty log is compared with the start values: last number 0 and the first-entry previous
    // hash.
    const int64_t nLast = n == 0 ? 0 : entries.back().nSeq;
    const std::string lastHash = n == 0 ? std::string(kAuditFirstPrev) : entries.back().hash;
    // The head names a later entry than the log holds, so the tail was cut off. A log ending at 10
    // with head 12 reports entries 11 to 12 removed, and 11 as bad.
    if (nHeadSeq > nLast)
        return Bad(n, nLast + 1, "the log ends at " + Entry(nLast) + ", the case names " + Entry(nHeadSeq) +
                                     " as its last (" + Entries(nLast + 1, nHeadSeq) + " removed)");
    // The head names the last entry by number but with a different hash, or names an earlier
    // entry: the end of the log was rewritten.
    if (nHeadSeq != nLast || headHash != lastHash)
        return Bad(n, nLast, Entry(nLast) + ": the case names " + Entry(nHeadSeq) +
                                 " with another hash as its last (the log was changed at its end)");
    return {true, n, 0, {}};
}
