// CPlaybackSurface: what the player window asks of whatever shows the recording, the single channel's
// video panel or the mosaic of a day's channels, so that its commands do not ask which one is shown.
// Each call means for the mosaic what it means for the single view, on the mosaic's master time.
//
// Threads: GUI thread, as the panels' own members.
#pragma once

#include "output/redaction.h"
#include "platform/types.h"

#include <string>
#include <vector>

class CPlaybackSurface {
public:
    virtual ~CPlaybackSurface() = default;

    // Continuous play; while playing they only change the direction.
    virtual BOOL PlayForward() = 0;
    virtual BOOL PlayBackward() = 0;
    // Stops play and waits until the playback thread is parked; FALSE when it did not park in time.
    virtual BOOL Pause() = 0;
    virtual BOOL StepForward() = 0;
    virtual BOOL StepBackward() = 0;
    virtual BOOL GoToStart() = 0;
    virtual BOOL GoToEnd() = 0;
    virtual BOOL IsRunning() const = 0;
    virtual BOOL IsForward() const = 0;
    // Milliseconds between pictures in the delay mode; the speed (an index of kPlaySpeeds, or -1 for the
    // delay mode).
    virtual void SetDelay(int nMilliseconds) = 0;
    virtual void SetSpeed(int nSpeed) = 0;
    // The picture on show (the mosaic: its current channel's tile) as a BMP in strFolder, which then
    // holds the file's path; with bZoomedPart only the part a zoom shows; masks (of the picture's
    // recording; those of its channel apply) hide their parts as CPlaybackEngine::SaveSnapshot hides
    // them. FALSE with why.
    virtual BOOL SaveSnapshot(std::string& strFolder, std::string* pWhy = nullptr, bool bZoomedPart = false,
                              const std::vector<RedactionMask>& masks = {}) = 0;
    // Shows the whole pictures again after the wheel zoomed in.
    virtual void ResetZoom() = 0;
};
