// The one rule for what becomes of a channel's frames when they are decoded in order, shared by the
// export, the whole-recording check and the playback engine, so that an export keeps exactly the
// pictures the player shows and the check calls damaged exactly what the export leaves out as such.
//
// - A frame that cannot be read or decoded is damaged and left out: a picture must not carry a time it
//   was not taken at.
// - A changed-block frame with no key frame decoded before it (since the start of reading, or since the
//   rule was restarted) has no picture to patch: it is left out, but it is not damage.
// - Every other frame that decodes is kept. A changed-block frame that follows a damaged frame before
//   the next key frame is kept too (it decodes, and the player shows it), marked "after damage": the
//   blocks the damaged frame would have changed may show stale content until the next key frame.
//
// Use: Restart where reading starts; for each frame, in order: Damaged() when it cannot be read or
// decoded; for a changed-block frame NoKeyFrame() when CanPatch() is false (do not decode it);
// Decoded(bKeyFrame) once it decoded. Each returns the frame's fate.
//
// A plain value, no lock: one per reader of a channel, used by one thread at a time.
#pragma once

enum class FrameFate {
    Kept,              // decoded onto a whole picture
    KeptAfterDamage,   // decoded, after a damaged frame and before the next key frame
    Damaged,           // cannot be read or decoded: left out
    NoKeyFrame,        // a changed-block frame with no key frame decoded before it: left out
};

// Whether a frame of this fate is left out of an export.
constexpr bool IsLeftOut(FrameFate fate)
{
    return fate == FrameFate::Damaged || fate == FrameFate::NoKeyFrame;
}

// The words for a left-out frame without a reason of its own, and the mark of a frame kept after damage.
constexpr const char kNoKeyFrameReason[] = "no key frame before it";
constexpr const char kAfterDamageNote[] = "may show stale blocks until the next key frame";

class CDamageRule {
public:
    // Reading starts (again): no key frame decoded yet, no damage.
    void Restart()
    {
        m_bHaveKey = false;
        m_bDamaged = false;
    }
    // Whether a changed-block frame has a picture to patch: a key frame has decoded since Restart.
    bool CanPatch() const { return m_bHaveKey; }
    // Whether the picture now shown may hold stale blocks (a damaged frame since the last key frame).
    bool IsAfterDamage() const { return m_bHaveKey && m_bDamaged; }

    FrameFate Damaged()
    {
        m_bDamaged = true;
        return FrameFate::Damaged;
    }
    FrameFate NoKeyFrame() const { return FrameFate::NoKeyFrame; }
    FrameFate Decoded(bool bKeyFrame)
    {
        if (bKeyFrame) {
            m_bHaveKey = true;
            m_bDamaged = false;
            return FrameFate::Kept;
        }
        return m_bDamaged && m_bHaveKey ? FrameFate::KeptAfterDamage : FrameFate::Kept;
    }

private:
    bool m_bHaveKey = false;
    bool m_bDamaged = false;
};
