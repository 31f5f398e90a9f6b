// CMosaicPlayback: several channels of one recording shown together on one master clock. Each tile is
// a channel with a reader of its own on the recording's shared index (the index is held once; each
// reader has its own cursor and frame buffer) and an engine of its own. Showing a master time brings
// every tile to its channel's latest frame at or before that time (CMosaicTimeline), the tiles decoding
// in parallel on a worker pool: a tile a few frames behind steps forward through them (every frame
// decoded, as the channel's own play would), a tile that must go back or far ahead jumps through its
// engine's GoToFrame (checkpoints make a step back cheap). A tile whose channel has no frame yet shows
// no picture. Each worker thread decodes its tiles' JPEG images with one JPEG decoder of its own, so
// that the decoded planes stay in that core's cache from tile to tile.
//
// Pictures reach the owner through a CMosaicSink, tile by tile, on the worker threads.
//
// Threads: every public operation is made by one thread at a time (the mosaic panel's playback thread,
// or its GUI thread while that thread is parked; a test's or a benchmark's own thread); ShowAt returns
// when every tile has finished, and the tiles' state (what each shows) is the caller's again. The sink
// is called on the pool's threads (the caller's among them) with the tile's engine step lock held: it
// must copy what it needs and post, never wait for another thread and never call back.
#pragma once

#include "codec/jpeg_decoder.h"
#include "playback/mosaic_timeline.h"
#include "playback/playback_engine.h"
#include "platform/worker_pool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMosaicSink {
public:
    virtual ~CMosaicSink() = default;
    // Tile nTile shows a picture (BGR, top row first, width x height x 3 bytes, valid during the call) of
    // its channel's frame of tTime and sub-second number nSubSecond.
    virtual void ShowTile(int nTile, const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond) = 0;
    // Tile nTile shows no picture: its channel has no frame at or before the master time (strWhy ""), or
    // the frame there could not be read or decoded (strWhy says why, as the engine words it).
    virtual void ClearTile(int nTile, const std::string& strWhy) = 0;
};

class CMosaicPlayback {
public:
    // nThreads: the worker pool's threads, the caller counted (0: the machine's).
    explicit CMosaicPlayback(CMosaicSink* pSink, int nThreads = 0);
    ~CMosaicPlayback();
    CMosaicPlayback(const CMosaicPlayback&) = delete;
    CMosaicPlayback& operator=(const CMosaicPlayback&) = delete;

    // Shows the channels of dwChannels (bit c for channel c) that have frames in pRecord's range, one tile
    // each in channel order, with readers of pRecord's index on the same range (null: none). The tiles
    // show nothing until the first ShowAt. The recording must outlive the tiles or the next call.
    void SetRecording(const CRecordReader* pRecord, uint32_t dwChannels);
    // Shows one tile for each source whose channel has frames in its reader's range, in the order given
    // (recordings of several recorders side by side), each on its own reader of the source's index; the
    // master time counts the sources' instants moved by their offsets (corrected time). The recordings
    // must outlive the tiles or the next call.
    void SetSources(const std::vector<MosaicSource>& sources);
    // The memory all tiles together may keep for backward steps, shared out evenly.
    void SetCheckpointBudget(size_t nBytes);

    const CMosaicTimeline& GetTimeline() const { return m_timeline; }
    int GetTileCount() const { return static_cast<int>(m_tiles.size()); }
    int GetTileChannel(int nTile) const;
    // The source tile nTile shows (a null recording for no such tile).
    MosaicSource GetTileSource(int nTile) const
    {
        return nTile >= 0 && nTile < GetTileCount() ? m_timeline.GetSources()[static_cast<size_t>(nTile)] : MosaicSource{};
    }
    // The table index of the frame tile nTile was brought to last (-1: none).
    int GetTileFrame(int nTile) const;
    // Saves the picture tile nTile shows, captioned as the single view's snapshot is, into the folder
    // strPath (on return: the file's path). Any thread, also while the mosaic plays: the tile's engine
    // pairs the picture with its frame. The masks of the tile's channel hide their parts (the engine's
    // SaveSnapshot). FALSE with why when the tile is black or the file is not written.
    BOOL SaveTileSnapshot(int nTile, std::string& strPath, std::string* pWhy = nullptr,
                          const PixelRect& part = PixelRect(), const std::vector<RedactionMask>& masks = {});

    // Brings every tile to its channel's latest frame at or before instant t (microseconds, as
    // RecordedMicros counts), or with bKeyFramesOnly to its latest key frame at or before it, and makes
    // t the master time.
    void ShowAt(int64_t t, bool bKeyFramesOnly = false);
    int64_t GetMasterTime() const { return m_tMaster; }
    // One step of the mosaic: the master time moves to the next instant (forward) or the last before it
    // (backward) at which any channel has a frame. FALSE at the end.
    BOOL Step(BOOL bForward);
    // Master time at the first or last instant of any channel.
    BOOL GoToStart();
    BOOL GoToEnd();
    // The pictures the tiles showed since the recording was set (forward play shows every frame it
    // decodes, so this counts the decoded frames there).
    int64_t GetShownPictures() const;

private:
    struct Tile;
    void Reach(Tile& tile, int nTarget, bool bKeyFramesOnly);

    CMosaicSink* m_pSink;
    CWorkerPool m_pool;
    // One per pool thread (index: the thread's number in RunAll), used only by that thread: the JPEG
    // decoder of whichever tile it decodes.
    std::vector<std::unique_ptr<CJpegDecoder>> m_jpegs;
    CMosaicTimeline m_timeline;
    std::vector<std::unique_ptr<Tile>> m_tiles;
    size_t m_nBudget = 0;
    int64_t m_tMaster = 0;
};
