// Paced play: the frames of a channel shown at their recorded times, scaled by a speed (1/16x to 64x,
// forward or backward), as a mode beside the delay between pictures.
//
// Frames are placed by their recorded instants (store/recorded_time.h). CPacer
// ties recorded instants to a clock: a frame is due when the clock has run (instant - anchor) / speed
// since the anchor was set. CPacedPlay decides, from the engine's position and the index table, what
// the playing thread does next: wait, decode the next frame, jump to a key frame, cross a gap, or end.
// Up to 8x every frame is decoded in order; above 8x, or once decoding has fallen behind its frames'
// due times, only key frames are shown (the newest one due), until a key frame is on time again at a
// speed that decodes every frame. A gap of more than kGapMicros between two frames is crossed at once:
// the anchor moves to the frame after it.
//
// Everything here is Qt-free and takes the clock's time as an argument, so a test or a benchmark can
// run it on a clock of its own. Threads: a CPacer and a CPacedPlay belong to the thread that plays
// (the panel's playback thread, a benchmark's loop); the engine they step is locked by its own calls.
#pragma once

#include "playback/playback_engine.h"
#include "store/recorded_time.h"

#include <array>
#include <cstdint>
#include <string>

// The speeds of paced play, slowest first, as fractions of real time.
struct PlaySpeed {
    int nNum;
    int nDen;
};
inline constexpr PlaySpeed kPlaySpeeds[] = {{1, 16}, {1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1},
                                            {4, 1},  {8, 1}, {16, 1}, {32, 1}, {64, 1}};
inline constexpr int kSpeedCount = static_cast<int>(sizeof kPlaySpeeds / sizeof kPlaySpeeds[0]);
inline constexpr int kRealTimeSpeed = 4;       // 1x
inline constexpr int kLastEveryFrameSpeed = 7; // 8x: faster speeds show key frames only

// "1/16×" .. "64×" for a speed index (clamped to the table).
std::string SpeedLabel(int nSpeed);
int ClampSpeed(int nSpeed);

// The steady clock in microseconds: the clock the panels pace their play by.
int64_t SteadyMicros();

// Gaps in the recording longer than this are crossed at once.
inline constexpr int64_t kGapMicros = 3'000'000;
// A frame decoded this much after its due time means decoding has fallen behind.
inline constexpr int64_t kBehindMicros = 200'000;

class CPacer {
public:
    // From now on the frame at recorded instant tRecorded is due at clock time tNow, and later (forward)
    // or earlier (backward) instants follow at the speed.
    void Anchor(int64_t tNow, int64_t tRecorded, int nSpeed, bool bForward);
    // The clock time at which a frame of this recorded instant is due.
    int64_t DueAt(int64_t tRecorded) const;
    // The recorded instant due at clock time tNow.
    int64_t RecordedAt(int64_t tNow) const;
    int GetSpeed() const { return m_nSpeed; }
    bool IsForward() const { return m_bForward; }

private:
    int64_t m_tAnchorClock = 0;
    int64_t m_tAnchorRecorded = 0;
    int m_nSpeed = kRealTimeSpeed;
    bool m_bForward = true;
};

// What the playing thread does next.
struct PacedAction {
    enum Kind {
        Wait,       // nothing is due before tUntil (clock time); wait, then ask again
        Step,       // decode the next frame in the direction (the engine's Step)
        JumpToKey,  // decode the key frame at table index nIndex (the engine's StepToKeyFrame)
        End,        // no further frame in the direction
    };
    Kind kind = End;
    int64_t tUntil = 0;
    int nIndex = -1;
    int64_t tDue = 0;       // Step, JumpToKey: the frame's due time
    bool bGapCrossed = false;  // the frame lies after a gap that was crossed (the anchor moved to it)
};

class CPacedPlay {
public:
    explicit CPacedPlay(CPlaybackEngine& engine) : m_engine(engine) {}

    // Starts (or restarts, after a seek, a step or a change of speed or direction) paced play from the
    // frame on show at clock time tNow.
    void Start(int64_t tNow, int nSpeed, bool bForward);
    // What to do at clock time tNow.
    PacedAction Next(int64_t tNow);
    // Carries out a Step or JumpToKey that Next returned, at clock time tNow (after the wait), and
    // records how late it came. FALSE when the engine read no frame.
    BOOL Carry(const PacedAction& action, int64_t tNow);

    bool IsKeyFramesOnly() const { return m_bKeyOnly; }
    // The speed decodes only key frames (above 8x), or decoding fell behind.
    bool IsBehind() const { return m_bBehind; }
    const CPacer& GetPacer() const { return m_pacer; }
    int GetClock() const { return m_nClock; }

private:
    // The next entry of the channel after (forward) or before nFrom in the range; -1 when none. With
    // bKey only key frames count.
    int NextEntry(int nFrom, bool bKey) const;
    int64_t Recorded(int nIndex) const;
    // Moves the anchor past the first gap between the frames nFrom (-1: before the range) and nTarget
    // that was not crossed yet; true when it did.
    bool CrossGap(int nFrom, int nTarget, int64_t tNow);

    CPlaybackEngine& m_engine;
    CPacer m_pacer;
    int m_nChannel = 0;
    int m_nClock = 1;
    int m_nCurrent = -1;  // the table index of the frame on show
    int m_nGapCrossed = -1;  // the frame after the last gap crossed
    bool m_bKeyOnly = false;
    bool m_bBehind = false;
};
