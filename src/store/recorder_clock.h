// A recorder's clock against the true time. Recorders' clocks drift and are set by hand, so two
// recorders that saw one moment may have written it seconds or minutes apart. The examiner gives each
// recorder of a case an offset (milliseconds, either sign) that is added to every time it wrote to give
// the corrected time, on which the recorders agree.
//
// Recordings keep their recorded times everywhere inside the program (the index, the reader, the
// caches); a RecorderClock converts at the edges only: the times shown (corrected, with the recorded
// time beside it where they differ) and the times typed (taken as corrected times).
//
// Threads: a value type; the functions are free and reentrant.
#pragma once

#include <cstdint>
#include <string>

struct RecorderClock {
    std::string recorder;  // the recorder's name, for captions and manifests ("" when it has none)
    int64_t nOffsetMs = 0; // added to the recorded time to give the corrected time

    bool IsCorrected() const { return nOffsetMs != 0; }
    // Instants in microseconds since the epoch, either way.
    int64_t CorrectedMicros(int64_t recordedUs) const { return recordedUs + nOffsetMs * 1000; }
    int64_t RecordedMicros(int64_t correctedUs) const { return correctedUs - nOffsetMs * 1000; }
    // The corrected instant of a recorded second (its start), in milliseconds since the epoch.
    int64_t CorrectedMillis(int64_t tRecorded) const { return tRecorded * 1000 + nOffsetMs; }
    // The recorded seconds whose span meets the corrected seconds [correctedFrom, correctedTo] (both
    // whole seconds, inclusive): with an offset of +0.5 s the corrected 10..20 are met by the recorded
    // 9..20. The ends of the int64_t range (an open end) stay as they are.
    void RecordedSeconds(int64_t correctedFrom, int64_t correctedTo, int64_t& from, int64_t& to) const;
};

// "+83.456 s", "-0.250 s", "+0.000 s".
std::string FormatClockOffset(int64_t nOffsetMs);

// The corrected local time of a recorded second, to the millisecond: "2024-05-14 09:01:35.456".
std::string FormatCorrectedLocal(int64_t tRecorded, const RecorderClock& clock);

// A recorded second as people are shown it: "2024-05-14 09:00:12" without an offset, else
// "2024-05-14 09:01:35.456 (recorded 2024-05-14 09:00:12)".
std::string FormatRecordedAndCorrected(int64_t tRecorded, const RecorderClock& clock);
