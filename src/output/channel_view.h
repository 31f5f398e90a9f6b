// CChannelView: the child window of the video panel that shows the decoded pictures of one channel
// with the channel number in the top-left corner and the recorder's date and time in the bottom-left
// corner, scaled to the window. Mouse clicks in the view are sent on to a notify window (the panel).
//
// CFrameRenderer: what the DirectDraw off-screen surface and the stretched blit were to the Windows
// program. A picture is composed at its own size (the 24-bit BGR picture converted once to RGB32,
// captions drawn into it, so they scale with the picture) in a back image, then handed over to the
// front image under a lock; the window paints the front image scaled to its client rectangle.
//
// Threads:
// - ShowFrame, DrawPicture, DrawCaption and Present run on the thread that steps the recording (the
//   panel's playback thread, or the GUI thread for single steps); the caller serialises them (the
//   playback engine's step lock). They never wait for the GUI thread: Present swaps two images under
//   m_frontLock and asks for a repaint with a queued call.
// - Paint, Clear, SetChannel, SetNotifyWindow, the mouse handlers and everything QWidget run on the GUI
//   thread. Paint holds m_frontLock only while it draws the front image; it never waits for a decode.
// - m_back, m_nWidth, m_nHeight: composing thread only. m_front, m_bHaveFront: guarded by m_frontLock.
//   m_bPainted and m_bRepaintQueued are atomics shared by both.
#pragma once

#include "output/zoom.h"

#include "platform/qt/qt_message.h"
#include "platform/types.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <vector>
#include <cstdint>
#include <ctime>
#include <mutex>

typedef long HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005L);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003L);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057L);

// Mouse messages the view sends on to its notify window: key-state flags in wParam, the point in the
// view's client coordinates packed as (y << 16) | (x & 0xFFFF) in lParam.
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;

// Caption placement flags: horizontal flags are tested left, right, centre; vertical ones top,
// bottom, centre; the first one set wins; without one, 2.
enum : unsigned {
    CAPTION_TOP = 0x01,
    CAPTION_BOTTOM = 0x02,
    CAPTION_LEFT = 0x04,
    CAPTION_RIGHT = 0x08,
    CAPTION_HCENTER = 0x10,
    CAPTION_VCENTER = 0x20,
};

// Draws picture into target (GUI thread): whole, or with pZoom zoomed the part it shows, then a small
// overview of the whole picture at the top right with that part framed. Bilinear scaling either way.
void DrawZoomedPicture(QPainter& p, const QRect& target, const QImage& picture, const PictureZoom* pZoom);
// Frames regions (picture pixels) of a picture of the given size drawn with zoom into target: a dark
// outline under a light one, so that a region shows on any picture.
void DrawPictureRegions(QPainter& p, const QRect& target, const QSize& picture, const PictureZoom& zoom,
                        const std::vector<PixelRect>& regions);
// A region being drawn: the dashed frame from a to b, and the picture pixels under it when the drag ends
// (widget points; the picture drawn with zoom into target).
void DrawRegionDrag(QPainter& p, QPoint a, QPoint b);
PixelRect DraggedRegion(const QRect& target, const QSize& picture, const PictureZoom& zoom, QPoint a, QPoint b);

class CFrameRenderer {
public:
    CFrameRenderer();
    virtual ~CFrameRenderer();
    CFrameRenderer(const CFrameRenderer&) = delete;
    CFrameRenderer& operator=(const CFrameRenderer&) = delete;

    // Binds the renderer to the window it repaints. Returns S_OK.
    HRESULT Init(QWidget* pWnd);
    // Composing thread: the picture (nWidth x nHeight BGR pixels, rows without padding, top row first
    // when bTopDown, else bottom row first) into the back image, which is made once per size.
    HRESULT DrawPicture(const BYTE* pBits, int nWidth, int nHeight, BOOL bTopDown);
    // Composing thread: text in crText with a one-pixel black outline, placed by nFlags.
    HRESULT DrawCaption(const char* pszText, unsigned nFlags, COLORREF crText);
    // Composing thread: hands the back image over to the window and asks for a repaint.
    // E_POINTER when no picture was drawn yet.
    HRESULT Present();
    // GUI thread: the picture on show turns black (nothing happens before the first picture).
    HRESULT Clear();
    // Forgets the pictures and the window.
    void ReleaseAll();
    // Makes the back image nWidth x nHeight (kept while the size stays). E_FAIL for a size that cannot
    // be had.
    HRESULT EnsureSurface(int nWidth, int nHeight);

    // GUI thread: draws the front picture scaled to target, or black when there is none.
    void Paint(class QPainter& p, const QRect& target);
    // The same with only the part of the picture that the zoom shows scaled into target, and in the top
    // right corner a small overview of the whole picture with that part framed. Null or not zoomed: as
    // Paint.
    void Paint(class QPainter& p, const QRect& target, const PictureZoom* pZoom);
    // The size of the picture on show; 0 x 0 when there is none. Any thread.
    QSize FrontSize() const;
    // True when the picture handed over last has been painted (or none is waiting): the composing
    // thread uses it to skip pictures the screen would never show during fast play.
    bool IsPainted() const { return m_bPainted.load(std::memory_order_acquire); }
    // The picture on show, for tests (a copy, taken under the lock); null before the first picture.
    QImage FrontImage() const;

    // BGR24 rows to RGB32 (0xFFRRGGBB): the plain per-pixel conversion every picture goes through.
    static void ConvertBgrToRgb32(const BYTE* pSrc, uint32_t* pDst, int nPixels);

    int m_nWidth = 0;   // size of the back image; composing thread
    int m_nHeight = 0;

private:
    QWidget* m_pWnd = nullptr;
    QImage m_back;
    QFont m_font;
    mutable std::mutex m_frontLock;
    QImage m_front;            // guarded by m_frontLock
    bool m_bHaveFront = false; // guarded by m_frontLock
    std::atomic<bool> m_bPainted{true};
    std::atomic<bool> m_bRepaintQueued{false};  // set by Present when it asks, cleared by Paint
};

class CChannelView : public CWndBase {
public:
    CChannelView();
    ~CChannelView() override;

    // Creates the view as a visible child of pParent over rect. FALSE without a parent. bStaticEdge
    // draws a sunken frame. The channel starts as nID (the panel passes 0).
    virtual BOOL Create(const RECT& rect, BOOL bStaticEdge, QWidget* pParent, UINT nID);
    void SetChannel(int nChannel) { m_nChannel.store(nChannel, std::memory_order_relaxed); }
    int GetChannel() const { return m_nChannel.load(std::memory_order_relaxed); }
    void SetNotifyWindow(CMsgTarget* pWnd) { m_hNotifyWnd = pWnd; }
    // Any thread: the recorder's clock offset (milliseconds; 0: none). With one, each picture also gets
    // "corrected HH:MM:SS.mmm" (with the date before it when that differs) at the top right: the recorded
    // second moved by the offset.
    void SetClockOffsetMs(int64_t nOffsetMs) { m_nClockOffsetMs.store(nOffsetMs, std::memory_order_relaxed); }
    int64_t GetClockOffsetMs() const { return m_nClockOffsetMs.load(std::memory_order_relaxed); }

    // Composing thread (see above): draws the picture (BGR, top row first) with "C%02d" of the channel
    // at the top left and "YYYY/MM/DD HH:MM:SS-ss" of tTime (local time) and the sub-second number at
    // the bottom left, both red with a black outline, and presents it.
    HRESULT ShowFrame(const BYTE* pRGB, int nWidth, int nHeight, time_t tTime, int nSubSecond);
    HRESULT Clear() { return m_renderer.Clear(); }

    // The digital zoom (GUI thread): the wheel zooms at the cursor, a drag with the left button moves the
    // part shown, ResetZoom shows the whole picture again. It stays as it is while pictures change.
    const PictureZoom& GetZoom() const { return m_zoom; }
    void SetZoom(const PictureZoom& zoom);
    void ResetZoom() { SetZoom(PictureZoom()); }
    // One wheel notch in (steps > 0) or out at view point pt.
    void ZoomWheel(int nSteps, QPoint pt);
    bool IsPainted() const { return m_renderer.IsPainted(); }
    QImage FrontImage() const { return m_renderer.FrontImage(); }

    // Regions of the picture (GUI thread): parts in picture pixels drawn framed over it, through the zoom.
    // A drag with Shift held draws a new one (a dashed frame follows the mouse; the press and the drag
    // go to nobody else); on release m_fnRegionDrawn gets the picture pixels under it, unless it covers
    // none or no picture is shown. The view keeps only what SetRegions gave it.
    void SetRegions(std::vector<PixelRect> regions);
    const std::vector<PixelRect>& GetRegions() const { return m_regions; }
    std::function<void(const PixelRect&)> m_fnRegionDrawn;

    // Redaction masks on the picture (GUI thread). The view draws the outlines it is given (picture
    // pixels, through the zoom; the selected one thicker, with handles at its corners), and while mask
    // editing is on a drag with the left button (without Shift) edits them:
    //  - from inside an outline: moves it; from within kMaskEdgeGrip view pixels of its edge or corner:
    //    moves that edge or those two edges; either way m_fnMaskMoved gets the rectangle on release (in
    //    picture pixels, kept inside the picture; nothing when the mouse did not move) and a press alone
    //    selects it (m_fnMaskSelected);
    //  - from outside every outline: draws a new one (a dashed frame), m_fnMaskDrawn getting the picture
    //    pixels under it unless it covers none.
    // A press in editing goes to nobody else (no click reaches the panel, no drag pans the zoom). The
    // view keeps only what SetMaskOutlines gave it: the owner gives the outlines again after a change.
    struct MaskOutline {
        int nId = 0;
        PixelRect rect;
        bool bSelected = false;
    };
    static constexpr int kMaskEdgeGrip = 5;
    void SetMaskOutlines(std::vector<MaskOutline> outlines);
    const std::vector<MaskOutline>& GetMaskOutlines() const { return m_maskOutlines; }
    void SetMaskEditing(bool bEditing);
    bool IsMaskEditing() const { return m_bMaskEditing; }
    std::function<void(const PixelRect&)> m_fnMaskDrawn;
    std::function<void(int nId, const PixelRect&)> m_fnMaskMoved;
    std::function<void(int nId)> m_fnMaskSelected;

    // The two captions as ShowFrame draws them.
    static void FormatCaptions(int nChannel, time_t tTime, int nSubSecond, char* channel, size_t nChannelSize,
                               char* timeText, size_t nTimeSize);

    UINT m_nID = 0;
    QWidget* m_pParent = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(class QWheelEvent*) override;

private:
    void Forward(UINT msg, class QMouseEvent* e);

    // The picture rectangle a mask drag gives for the mouse at pt (GUI thread).
    PixelRect MaskDragRect(QPoint pt) const;

    PictureZoom m_zoom;      // GUI thread
    std::vector<PixelRect> m_regions;  // GUI thread
    std::vector<MaskOutline> m_maskOutlines;  // GUI thread, as the rest of the mask editing below
    bool m_bMaskEditing = false;
    // A mask drag under way: 0 none, else what it does (kMaskNew draws a new one; else the edges it moves).
    enum : unsigned { kMaskLeft = 1, kMaskTop = 2, kMaskRight = 4, kMaskBottom = 8, kMaskMove = 15, kMaskNew = 16 };
    unsigned m_nMaskDrag = 0;
    int m_nMaskDragId = 0;
    PixelRect m_maskDragStart;  // the outline's rectangle when the drag began
    QPoint m_ptMaskStart;
    bool m_bDrawingRegion = false;     // a Shift drag is under way from m_ptRegionStart to m_ptDrag
    QPoint m_ptRegionStart;
    QPoint m_ptDrag;         // the last point of a drag with the left button

    std::atomic<int> m_nChannel{0};
    std::atomic<int64_t> m_nClockOffsetMs{0};
    CMsgTarget* m_hNotifyWnd = nullptr;
    CFrameRenderer m_renderer;
};
