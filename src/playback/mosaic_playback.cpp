#include "playback/mosaic_playback.h"

#include <algorithm>
#include <atomic>

// A tile: its channel's reader and engine, and the adapter that hands the engine's pictures to the
// mosaic's sink under the tile's number. Touched by one worker at a time (the one running its part of a
// ShowAt), and by the mosaic's caller between two ShowAt calls.
struct CMosaicPlayback::Tile : CPlaybackSink {
    Tile(CMosaicPlayback& owner, int nTile, int nChannel, const CRecordReader& rec)
        : m_owner(owner), m_nTile(nTile), m_nChannel(nChannel), m_reader(rec.GetIndex()), m_engine(this)
    {
        m_reader.SelectRange(rec.GetRangeStart(), rec.GetRangeEnd());
        m_engine.SetRecording(&m_reader);
        m_engine.SelectChannel(nChannel);
    }

    void ShowFrame(const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond) override
    {
        ++m_nShown;
        m_bShowing.store(true);
        if (m_owner.m_pSink)
            m_owner.m_pSink->ShowTile(m_nTile, pPicture, nWidth, nHeight, tTime, nSubSecond);
    }
    void FrameRead(int32_t) override {}
    void PictureSizeChanged(int, int) override {}
    // The tile goes black: no frame yet (strWhy "") or none that could be shown (strWhy says why).
    void Clear(const std::string& strWhy)
    {
        m_bShowing.store(false);
        if (m_owner.m_pSink)
            m_owner.m_pSink->ClearTile(m_nTile, strWhy);
    }

    CMosaicPlayback& m_owner;
    const int m_nTile;
    const int m_nChannel;
    CRecordReader m_reader;
    CPlaybackEngine m_engine;
    int m_nAt = -1;        // the frame the tile was brought to last; -1: none (no picture)
    std::string m_strFailure;
    int64_t m_nShown = 0;
    // The tile shows its engine's picture (not black): written by the worker that moves the tile, read
    // by a snapshot on another thread.
    std::atomic<bool> m_bShowing{false};
};

CMosaicPlayback::CMosaicPlayback(CMosaicSink* pSink, int nThreads) : m_pSink(pSink), m_pool(nThreads)
{
    for (int i = 0; i < m_pool.GetThreadCount(); ++i)
        m_jpegs.push_back(std::make_unique<CJpegDecoder>());
}

CMosaicPlayback::~CMosaicPlayback() = default;

void CMosaicPlayback::SetRecording(const CRecordReader* pRecord, uint32_t dwChannels)
{
    std::vector<MosaicSource> sources;
    for (int c = 0; c < kRecordChannels; ++c)
        if (dwChannels & (1u << c))
            sources.push_back(MosaicSource{pRecord, c, 0});
    SetSources(sources);
}

void CMosaicPlayback::SetSources(const std::vector<MosaicSource>& sources)
{
    m_tiles.clear();
    m_timeline = CMosaicTimeline();
    m_tMaster = 0;
    std::vector<MosaicSource> open;
    for (const MosaicSource& source : sources)
        if (source.pRecord && source.pRecord->m_bOpen && source.pRecord->GetIndex())
            open.push_back(source);
    m_timeline.Build(open);
    const std::vector<MosaicSource>& shown = m_timeline.GetSources();
    for (size_t i = 0; i < shown.size(); ++i)
        m_tiles.push_back(std::make_unique<Tile>(*this, static_cast<int>(i), shown[i].nChannel, *shown[i].pRecord));
    SetCheckpointBudget(m_nBudget);
    m_tMaster = m_timeline.GetFirst();
}

void CMosaicPlayback::SetCheckpointBudget(size_t nBytes)
{
    m_nBudget = nBytes;
    if (m_tiles.empty())
        return;
    for (auto& tile : m_tiles)
        tile->m_engine.SetCheckpointBudget(nBytes / m_tiles.size());
}

int CMosaicPlayback::GetTileChannel(int nTile) const
{
    return nTile >= 0 && nTile < GetTileCount() ? m_tiles[static_cast<size_t>(nTile)]->m_nChannel : -1;
}

int CMosaicPlayback::GetTileFrame(int nTile) const
{
    return nTile >= 0 && nTile < GetTileCount() ? m_tiles[static_cast<size_t>(nTile)]->m_nAt : -1;
}

BOOL CMosaicPlayback::SaveTileSnapshot(int nTile, std::string& strPath, std::string* pWhy, const PixelRect& part,
                                       const std::vector<RedactionMask>& masks)
{
    if (nTile < 0 || nTile >= GetTileCount() || !m_tiles[static_cast<size_t>(nTile)]->m_bShowing.load()) {
        if (pWhy)
            *pWhy = "the tile shows no picture";
        return FALSE;
    }
    return m_tiles[static_cast<size_t>(nTile)]->m_engine.SaveSnapshot(strPath, pWhy, part, masks);
}

int64_t CMosaicPlayback::GetShownPictures() const
{
    int64_t n = 0;
    for (const auto& tile : m_tiles)
        n += tile->m_nShown;
    return n;
}

// Brings one tile to table index nTarget (-1: no picture). Runs on a worker.
void CMosaicPlayback::Reach(Tile& tile, int nTarget, bool bKeyFramesOnly)
{
    if (nTarget < 0) {
        if (tile.m_nAt >= 0) {
            // Nothing of the channel yet: the tile goes black, and the engine forgets its position so
            // that it starts again from a key frame.
            tile.m_engine.SelectChannel(tile.m_nChannel);
            tile.m_nAt = -1;
            tile.m_strFailure.clear();
            tile.Clear(std::string());
        }
        return;
    }
    FrameInfo target;
    if (!tile.m_reader.GetFrameInfo(nTarget, target))
        return;
    if (bKeyFramesOnly && !target.bKeyFrame && target.nKeyDistance > 0 && target.nKeyDistance <= nTarget)
        nTarget -= target.nKeyDistance;
    if (nTarget == tile.m_nAt)
        return;
    tile.m_strFailure.clear();
    const FrameInfo on = tile.m_engine.GetInfo();
    const int nKey = target.nIndex - target.nKeyDistance;
    // A target ahead within the key distance of the frame on show: the frames between are decoded in
    // order, as the channel's own forward play decodes them, which costs one decode per frame; a jump
    // would decode from the key frame again.
    if (!bKeyFramesOnly && tile.m_nAt >= 0 && on.nIndex == tile.m_nAt && nTarget > on.nIndex && nKey <= on.nIndex &&
        tile.m_engine.IsSynced()) {
        while (tile.m_reader.m_nCursor < nTarget && tile.m_engine.IsSynced()) {
            const int nBefore = tile.m_reader.m_nCursor;
            tile.m_engine.Step(TRUE);
            const std::string why = tile.m_engine.GetLastFailure();
            if (!why.empty() && tile.m_strFailure.empty())
                tile.m_strFailure = why;
            if (tile.m_reader.m_nCursor <= nBefore)
                break;  // no further frame could be read: the tile keeps what it shows
        }
        if (tile.m_reader.m_nCursor >= nTarget) {
            tile.m_nAt = nTarget;
            // Frames after a key frame that did not decode give no picture.
            if (!tile.m_engine.HasPicture()) {
                if (tile.m_strFailure.empty())
                    tile.m_strFailure = DescribeFrame(nTarget, target.tTime, kNoKeyFrameReason);
                tile.Clear(tile.m_strFailure);
            }
            return;
        }
    }
    const int64_t nShownBefore = tile.m_nShown;
    FrameInfo key;
    if (bKeyFramesOnly && tile.m_reader.GetFrameInfo(nTarget, key) && key.bKeyFrame)
        tile.m_engine.StepToKeyFrame(nTarget);
    else
        tile.m_engine.GoToFrame(nTarget);
    tile.m_strFailure = tile.m_engine.GetLastFailure();
    tile.m_nAt = nTarget;
    // A jump whose frame gives no picture leaves the tile black rather than showing the picture of the
    // time it jumped from (a forward step that fails keeps the previous frame's picture, with that
    // frame's time, as the single view does).
    if (tile.m_nShown == nShownBefore)
        tile.Clear(tile.m_strFailure);
}

void CMosaicPlayback::ShowAt(int64_t t, bool bKeyFramesOnly)
{
    m_tMaster = t;
    m_pool.RunAll(GetTileCount(), [&](int n, int nThread) {
        Tile& tile = *m_tiles[static_cast<size_t>(n)];
        // The tile's engine uses this thread's JPEG decoder only while this thread moves it.
        tile.m_engine.UseJpegDecoder(m_jpegs[static_cast<size_t>(nThread)].get());
        Reach(tile, m_timeline.TileLatestAtOrBefore(n, t), bKeyFramesOnly);
        tile.m_engine.UseJpegDecoder(nullptr);
    });
}

BOOL CMosaicPlayback::Step(BOOL bForward)
{
    int64_t tNext = 0;
    if (!m_timeline.NextInstant(m_tMaster, bForward != FALSE, tNext))
        return FALSE;
    ShowAt(tNext);
    return TRUE;
}

BOOL CMosaicPlayback::GoToStart()
{
    if (m_timeline.IsEmpty())
        return FALSE;
    ShowAt(m_timeline.GetFirst());
    return TRUE;
}

BOOL CMosaicPlayback::GoToEnd()
{
    if (m_timeline.IsEmpty())
        return FALSE;
    ShowAt(m_timeline.GetLast());
    return TRUE;
}
