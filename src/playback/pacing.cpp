#include "playback/pacing.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

int ClampSpeed(int nSpeed)
{
    return std::clamp(nSpeed, 0, kSpeedCount - 1);
}

std::string SpeedLabel(int nSpeed)
{
    const PlaySpeed& s = kPlaySpeeds[ClampSpeed(nSpeed)];
    if (s.nDen == 1)
        return std::to_string(s.nNum) + "\u00d7";
    return std::to_string(s.nNum) + "/" + std::to_string(s.nDen) + "\u00d7";
}

int64_t SteadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CPacer::Anchor(int64_t tNow, int64_t tRecorded, int nSpeed, bool bForward)
{
    m_tAnchorClock = tNow;
    m_tAnchorRecorded = tRecorded;
    m_nSpeed = ClampSpeed(nSpeed);
    m_bForward = bForward;
}

int64_t CPacer::DueAt(int64_t tRecorded) const
{
    const PlaySpeed& s = kPlaySpeeds[m_nSpeed];
    const int64_t run = m_bForward ? tRecorded - m_tAnchorRecorded : m_tAnchorRecorded - tRecorded;
    // Scaled from the anchor each time, never summed frame by frame: no error builds up over an hour.
    return m_tAnchorClock + run * s.nDen / s.nNum;
}

int64_t CPacer::RecordedAt(int64_t tNow) const
{
    const PlaySpeed& s = kPlaySpeeds[m_nSpeed];
    const int64_t run = (tNow - m_tAnchorClock) * s.nNum / s.nDen;
    return m_bForward ? m_tAnchorRecorded + run : m_tAnchorRecorded - run;
}

void CPacedPlay::Start(int64_t tNow, int nSpeed, bool bForward)
{
    const FrameInfo info = m_engine.GetInfo();
    const DWORD mask = m_engine.GetChannelMask();
    m_nChannel = 0;
    while (m_nChannel < 31 && !(mask & (1u << m_nChannel)))
        ++m_nChannel;
    const CRecordReader* rec = m_engine.GetRecording();
    m_nClock = rec ? ChannelClock(*rec, m_nChannel) : 1;
    m_nCurrent = m_engine.HasPicture() ? info.nIndex : -1;
    m_nGapCrossed = -1;
    m_bBehind = false;
    m_bKeyOnly = ClampSpeed(nSpeed) > kLastEveryFrameSpeed;
    // The frame on show is due now; without one, the first frame in the direction is.
    int64_t tFrom = 0;
    if (m_nCurrent >= 0) {
        tFrom = Recorded(m_nCurrent);
    } else {
        const int first = NextEntry(-1, false);
        tFrom = first >= 0 ? Recorded(first) : 0;
    }
    m_pacer.Anchor(tNow, tFrom, nSpeed, bForward);
}

int64_t CPacedPlay::Recorded(int nIndex) const
{
    const IndexEntry& e = m_engine.GetRecording()->GetEntries()[nIndex];
    return RecordedMicros(e.tTime, e.bySubSecond, m_nClock);
}

int CPacedPlay::NextEntry(int nFrom, bool bKey) const
{
    const CRecordReader* rec = m_engine.GetRecording();
    if (!rec || rec->GetEntryCount() == 0)
        return -1;
    const IndexEntry* entries = rec->GetEntries();
    const int first = rec->GetRangeFirst();
    const int last = rec->GetRangeLast();
    const bool forward = m_pacer.IsForward();
    int i = nFrom < 0 ? (forward ? first : last) : (forward ? nFrom + 1 : nFrom - 1);
    for (; i >= first && i <= last; i += forward ? 1 : -1)
        if (entries[i].byChannel == m_nChannel && (!bKey || (entries[i].bySubSecond & 0x80)))
            return i;
    return -1;
}

bool CPacedPlay::CrossGap(int nFrom, int nTarget, int64_t tNow)
{
    // The frames from nFrom to the target, pair by pair: the first gap not yet crossed moves the anchor
    // to the frame after it.
    int a = nFrom;
    while (a != nTarget) {
        const int b = NextEntry(a, false);
        if (b < 0)
            return false;
        const bool bBeyond = m_pacer.IsForward() ? b > m_nGapCrossed : (m_nGapCrossed < 0 || b < m_nGapCrossed);
        if (a >= 0 && bBeyond && std::llabs(Recorded(b) - Recorded(a)) > kGapMicros) {
            m_pacer.Anchor(tNow, Recorded(b), m_pacer.GetSpeed(), m_pacer.IsForward());
            m_nGapCrossed = b;
            return true;
        }
        a = b;
    }
    return false;
}

PacedAction CPacedPlay::Next(int64_t tNow)
{
    PacedAction action;
    const int next = NextEntry(m_nCurrent, false);
    if (next < 0)
        return action;  // End
    m_bKeyOnly = m_pacer.GetSpeed() > kLastEveryFrameSpeed || m_bBehind;

    if (m_bKeyOnly) {
        int key = NextEntry(m_nCurrent, true);
        if (key < 0)
            return action;  // no key frame left: nothing more can be shown without every frame
        action.bGapCrossed = CrossGap(m_nCurrent, key, tNow);
        if (m_pacer.DueAt(Recorded(key)) > tNow) {
            if (m_bBehind && m_pacer.GetSpeed() <= kLastEveryFrameSpeed) {
                // Ahead of the clock again: back to every frame.
                m_bBehind = false;
                m_bKeyOnly = false;
                return Next(tNow);
            }
            action.kind = PacedAction::Wait;
            action.tUntil = m_pacer.DueAt(Recorded(key));
            return action;
        }
        // The newest key frame that is due.
        for (int k; (k = NextEntry(key, true)) >= 0 && m_pacer.DueAt(Recorded(k)) <= tNow;) {
            if (CrossGap(key, k, tNow)) {
                action.bGapCrossed = true;
                break;  // the anchor moved past key: the frame after the gap comes next time
            }
            key = k;
        }
        action.kind = PacedAction::JumpToKey;
        action.nIndex = key;
        action.tDue = m_pacer.DueAt(Recorded(key));
        return action;
    }

    action.bGapCrossed = CrossGap(m_nCurrent, next, tNow);
    const int64_t tDue = m_pacer.DueAt(Recorded(next));
    if (tDue > tNow) {
        action.kind = PacedAction::Wait;
        action.tUntil = tDue;
        return action;
    }
    action.kind = PacedAction::Step;
    action.nIndex = next;
    action.tDue = tDue;
    return action;
}

BOOL CPacedPlay::Carry(const PacedAction& action, int64_t tNow)
{
    BOOL bRead = FALSE;
    if (action.kind == PacedAction::Step)
        bRead = m_engine.Step(m_pacer.IsForward() ? TRUE : FALSE);
    else if (action.kind == PacedAction::JumpToKey)
        bRead = m_engine.StepToKeyFrame(action.nIndex);
    else
        return FALSE;
    // The frame stepped to (also one that gave no picture) is the new position; a step that read
    // nothing (an unreadable frame) is passed over by the index.
    const FrameInfo info = m_engine.GetInfo();
    m_nCurrent = bRead ? info.nIndex : action.nIndex;
    if (action.kind == PacedAction::Step && tNow - action.tDue > kBehindMicros)
        m_bBehind = true;
    return bRead;
}
