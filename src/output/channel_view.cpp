#include "output/channel_view.h"

#include "platform/localtime.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The caption font: what the default font of a Windows device context was (a bold sans of 16 pixels'
// line height), so captions take the same share of the picture.
QFont CaptionFont()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(14);
    f.setBold(true);
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CFrameRenderer

CFrameRenderer::CFrameRenderer() : m_font(CaptionFont()) {}

CFrameRenderer::~CFrameRenderer()
{
    ReleaseAll();
}

HRESULT CFrameRenderer::Init(QWidget* pWnd)
{
    ReleaseAll();
    m_pWnd = pWnd;
    return S_OK;
}

void CFrameRenderer::ReleaseAll()
{
    {
        std::lock_guard<std::mutex> lock(m_frontLock);
        m_front = QImage();
        m_bHaveFront = false;
    }
    m_back = QImage();
    m_nWidth = 0;
    m_nHeight = 0;
    m_pWnd = nullptr;
}

HRESULT CFrameRenderer::EnsureSurface(int nWidth, int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0)
        return E_FAIL;
    if (m_back.width() != nWidth || m_back.height() != nHeight) {
        m_back = QImage(nWidth, nHeight, QImage::Format_RGB32);
        if (m_back.isNull())
            return E_FAIL;
    }
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    return S_OK;
}

void CFrameRenderer::ConvertBgrToRgb32(const BYTE* pSrc, uint32_t* pDst, int nPixels)
{
    for (int i = 0; i < nPixels; ++i, pSrc += 3)
        pDst[i] = 0xFF000000u | (static_cast<uint32_t>(pSrc[2]) << 16) | (static_cast<uint32_t>(pSrc[1]) << 8) | pSrc[0];
}

HRESULT CFrameRenderer::DrawPicture(const BYTE* pBits, int nWidth, int nHeight, BOOL bTopDown)
{
    if (!pBits)
        return E_INVALIDARG;
    const HRESULT hr = EnsureSurface(nWidth, nHeight);
    if (hr != S_OK)
        return hr;
    const size_t rowBytes = static_cast<size_t>(nWidth) * 3;
    for (int y = 0; y < nHeight; ++y) {
        const int srcRow = bTopDown ? y : nHeight - 1 - y;
        ConvertBgrToRgb32(pBits + rowBytes * srcRow, reinterpret_cast<uint32_t*>(m_back.scanLine(y)), nWidth);
    }
    return S_OK;
}

HRESULT CFrameRenderer::DrawCaption(const char* pszText, unsigned nFlags, COLORREF crText)
{
    if (!pszText || m_back.isNull())
        return E_INVALIDARG;
    const QString text = QString::fromLatin1(pszText);
    const QFontMetrics fm(m_font);
    const int textHeight = fm.height();
    const int aveWidth = fm.averageCharWidth();
    const int length = static_cast<int>(std::strlen(pszText));

    int x = 2;
    if (nFlags & CAPTION_LEFT)
        x = 2;
    else if (nFlags & CAPTION_RIGHT)
        x = m_nWidth - (length + 2) * aveWidth - 2;
    else if (nFlags & CAPTION_HCENTER)
        x = (m_nWidth - (length + 2) * aveWidth) / 2;
    int y = 2;
    if (nFlags & CAPTION_TOP)
        y = 2;
    else if (nFlags & CAPTION_BOTTOM)
        y = m_nHeight - textHeight - 2;
    else if (nFlags & CAPTION_VCENTER)
        y = (m_nHeight - textHeight) / 2;

    // (x, y) is the top of the text cell; Qt places text on its baseline.
    const int base = y + fm.ascent();
    QPainter p(&m_back);
    p.setFont(m_font);
    p.setPen(Qt::black);
    p.drawText(x + 1, base, text);
    p.drawText(x + 1, base + 2, text);
    p.drawText(x, base + 1, text);
    p.drawText(x + 2, base + 1, text);
    p.setPen(QColor(GetRValue(crText), GetGValue(crText), GetBValue(crText)));
    p.drawText(x + 1, base + 1, text);
    return S_OK;
}

HRESULT CFrameRenderer::Present()
{
    if (m_back.isNull())
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_frontLock);
        m_front.swap(m_back);
        m_bHaveFront = true;
    }
    m_bPainted.store(false, std::memory_order_release);
    QWidget* wnd = m_pWnd;
    if (!wnd)
        return S_OK;
    if (QThread::currentThread() == wnd->thread()) {
        wnd->update();
    } else if (!m_bRepaintQueued.exchange(true)) {
        // One repaint request in flight at a time (Paint clears the flag); Qt drops it if the window
        // goes away first. The call is queued by name, not as a lambda: a lambda's slot object is made
        // here and read on the GUI thread behind Qt's uninstrumented event-queue lock, which the
        // thread sanitizer reports as a race now and then; the call event by name stays inside Qt.
        QMetaObject::invokeMethod(wnd, "update", Qt::QueuedConnection);
    }
    return S_OK;
}

HRESULT CFrameRenderer::Clear()
{
    {
        std::lock_guard<std::mutex> lock(m_frontLock);
        if (!m_bHaveFront)
            return S_OK;
        m_front.fill(Qt::black);
    }
    if (m_pWnd)
        m_pWnd->update();
    return S_OK;
}

void CFrameRenderer::Paint(QPainter& p, const QRect& target)
{
    Paint(p, target, nullptr);
}

QSize CFrameRenderer::FrontSize() const
{
    std::lock_guard<std::mutex> lock(m_frontLock);
    return m_bHaveFront ? m_front.size() : QSize(0, 0);
}

void DrawZoomedPicture(QPainter& p, const QRect& target, const QImage& picture, const PictureZoom* pZoom)
{
    // Bilinear scaling: the picture is evidence, blocky enlargement hides detail.
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!pZoom || !pZoom->IsZoomed() || picture.isNull()) {
        p.drawImage(target, picture);
        return;
    }
    const ZoomRect r = ZoomSource(*pZoom, picture.width(), picture.height());
    p.drawImage(QRectF(target), picture, QRectF(r.x, r.y, r.w, r.h));
    // The overview: a fifth of the view's width, at the top right, with the part shown framed.
    const int ow = std::max(16, target.width() / 5);
    const int oh = std::max(1, ow * picture.height() / std::max(1, picture.width()));
    const QRect overview(target.right() - ow - 6, target.top() + 6, ow, oh);
    p.drawImage(overview, picture);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.drawRect(overview.adjusted(-1, -1, 0, 0));
    p.setPen(QPen(QColor(255, 220, 0), 1));
    const double sx = static_cast<double>(ow) / picture.width();
    const double sy = static_cast<double>(oh) / picture.height();
    p.drawRect(QRectF(overview.left() + r.x * sx, overview.top() + r.y * sy, r.w * sx, r.h * sy));
}

void DrawPictureRegions(QPainter& p, const QRect& target, const QSize& picture, const PictureZoom& zoom,
                        const std::vector<PixelRect>& regions)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    for (const PixelRect& region : regions) {
        const ZoomRect v = PictureRectToView(zoom, picture.width(), picture.height(), target.width(), target.height(), region);
        const QRectF box(target.left() + v.x, target.top() + v.y, v.w, v.h);
        p.setPen(QPen(QColor(0, 0, 0), 3));
        p.drawRect(box);
        p.setPen(QPen(QColor(0, 230, 255), 1));
        p.drawRect(box);
    }
    p.restore();
}

void DrawRegionDrag(QPainter& p, QPoint a, QPoint b)
{
    p.setPen(QPen(QColor(0, 230, 255), 1, Qt::DashLine));
    p.drawRect(QRect(a, b).normalized());
}

PixelRect DraggedRegion(const QRect& target, const QSize& picture, const PictureZoom& zoom, QPoint a, QPoint b)
{
    return ViewRectToPicture(zoom, picture.width(), picture.height(), target.width(), target.height(), a.x() - target.left(),
                             a.y() - target.top(), b.x() - target.left(), b.y() - target.top());
}

namespace {

// What a press at pt does to the outline in box (view pixels): the edges it grips, kMove inside, 0 when it
// misses the box by more than the grip.
unsigned MaskGrip(const QRectF& box, QPoint pt, int nGrip, unsigned kLeft, unsigned kTop, unsigned kRight,
                  unsigned kBottom)
{
    if (!box.adjusted(-nGrip, -nGrip, nGrip, nGrip).contains(pt))
        return 0;
    unsigned edges = 0;
    const double dl = std::abs(pt.x() - box.left()), dr = std::abs(pt.x() - box.right());
    const double dt = std::abs(pt.y() - box.top()), db = std::abs(pt.y() - box.bottom());
    if (std::min(dl, dr) <= nGrip)
        edges |= dl <= dr ? kLeft : kRight;
    if (std::min(dt, db) <= nGrip)
        edges |= dt <= db ? kTop : kBottom;
    return edges == 0 ? (kLeft | kTop | kRight | kBottom) : edges;
}

}  // namespace

void CFrameRenderer::Paint(QPainter& p, const QRect& target, const PictureZoom* pZoom)
{
    // Cleared before the front image is read: a picture presented from here on asks for its own
    // repaint, and one presented before is the one drawn now.
    m_bRepaintQueued.store(false);
    std::lock_guard<std::mutex> lock(m_frontLock);
    if (!m_bHaveFront || m_front.isNull()) {
        p.fillRect(target, Qt::black);
    } else {
        DrawZoomedPicture(p, target, m_front, pZoom);
    }
    m_bPainted.store(true, std::memory_order_release);
}

QImage CFrameRenderer::FrontImage() const
{
    std::lock_guard<std::mutex> lock(m_frontLock);
    return m_bHaveFront ? m_front.copy() : QImage();
}

// ---------------------------------------------------------------------------------------------------
// CChannelView

CChannelView::CChannelView()
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

CChannelView::~CChannelView()
{
    m_renderer.ReleaseAll();
}

BOOL CChannelView::Create(const RECT& rect, BOOL bStaticEdge, QWidget* pParent, UINT nID)
{
    if (!pParent)
        return FALSE;
    m_nID = nID;
    m_nChannel = static_cast<int>(nID);
    m_pParent = pParent;
    setObjectName(QStringLiteral("Video Renderer"));
    setParent(pParent);
    setGeometry(static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right - rect.left),
                static_cast<int>(rect.bottom - rect.top));
    if (bStaticEdge)
        setContentsMargins(1, 1, 1, 1);
    m_renderer.Init(this);
    show();
    return TRUE;
}

void CChannelView::FormatCaptions(int nChannel, time_t tTime, int nSubSecond, char* channel, size_t nChannelSize,
                                  char* timeText, size_t nTimeSize)
{
    std::snprintf(channel, nChannelSize, "C%02d", nChannel + 1);
    platform::LocalTm lt;
    platform::BreakLocal(static_cast<int64_t>(tTime), lt);
    std::snprintf(timeText, nTimeSize, "%04d/%02d/%02d %02d:%02d:%02d-%02d", lt.year, lt.month, lt.day, lt.hour,
                  lt.minute, lt.second, nSubSecond);
    // A leading zero of the sub-second number shows as a blank: "- 7", "-12".
    if (nTimeSize > 20 && timeText[20] == '0')
        timeText[20] = ' ';
}

HRESULT CChannelView::ShowFrame(const BYTE* pRGB, int nWidth, int nHeight, time_t tTime, int nSubSecond)
{
    char channel[16];
    char timeText[64];
    FormatCaptions(GetChannel(), tTime, nSubSecond, channel, sizeof channel, timeText, sizeof timeText);
    m_renderer.DrawPicture(pRGB, nWidth, nHeight, TRUE);
    m_renderer.DrawCaption(channel, CAPTION_TOP, RGB(255, 0, 0));
    m_renderer.DrawCaption(timeText, CAPTION_BOTTOM | CAPTION_LEFT, RGB(255, 0, 0));
    if (const int64_t nOffsetMs = GetClockOffsetMs(); nOffsetMs != 0) {
        // At the top right, clear of the recorded time at the bottom left (side by side they met in a
        // 420-pixel view); the date only when it is not the recorded one's.
        std::string corrected = platform::FormatLocalMicros(static_cast<int64_t>(tTime) * 1'000'000 + nOffsetMs * 1000);
        if (corrected.compare(0, 10, platform::FormatLocal(static_cast<int64_t>(tTime)), 0, 10) == 0)
            corrected.erase(0, 11);
        corrected = "corrected " + corrected;
        m_renderer.DrawCaption(corrected.c_str(), CAPTION_TOP | CAPTION_RIGHT, RGB(255, 200, 0));
    }
    return m_renderer.Present();
}

void CChannelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    m_renderer.Paint(p, r, &m_zoom);
    const QSize picture = m_renderer.FrontSize();
    if (picture.isEmpty() || (m_regions.empty() && !m_bDrawingRegion && m_maskOutlines.empty() && !m_bMaskEditing))
        return;
    p.save();
    p.setClipRect(r);
    DrawPictureRegions(p, r, picture, m_zoom, m_regions);
    if (m_bDrawingRegion)
        DrawRegionDrag(p, m_ptRegionStart, m_ptDrag);
    // The masks' outlines: orange over a dark line, the one being dragged where the mouse puts it.
    const auto viewBox = [&](const PixelRect& rect) {
        const ZoomRect v = PictureRectToView(m_zoom, picture.width(), picture.height(), r.width(), r.height(), rect);
        return QRectF(r.left() + v.x, r.top() + v.y, v.w, v.h);
    };
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    const QColor orange(255, 140, 0);
    for (const MaskOutline& o : m_maskOutlines) {
        const bool bDragged = m_nMaskDrag != 0 && m_nMaskDrag != kMaskNew && o.nId == m_nMaskDragId;
        const QRectF box = viewBox(bDragged ? MaskDragRect(m_ptDrag) : o.rect);
        p.setPen(QPen(QColor(0, 0, 0), o.bSelected ? 4 : 3));
        p.drawRect(box);
        p.setPen(QPen(orange, o.bSelected ? 2 : 1));
        p.drawRect(box);
        if (o.bSelected && m_bMaskEditing)
            for (const QPointF& c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
                p.fillRect(QRectF(c.x() - 3, c.y() - 3, 6, 6), orange);
    }
    if (m_nMaskDrag == kMaskNew) {
        p.setPen(QPen(orange, 1, Qt::DashLine));
        p.drawRect(QRect(m_ptMaskStart, m_ptDrag).normalized());
    }
    if (m_bMaskEditing) {
        // Says what the mouse does now, at the top in the middle (the captions hold the corners and the
        // time at the bottom reaches past the middle of a small view).
        const QString hint = QStringLiteral("masks: drag to draw, move, resize");
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
        const QRect text = p.fontMetrics().boundingRect(hint).adjusted(-3, -1, 3, 1);
        const QRect place(r.left() + (r.width() - text.width()) / 2, r.top() + 2, text.width(), text.height());
        p.fillRect(place, QColor(0, 0, 0, 160));
        p.setPen(orange);
        p.drawText(place, Qt::AlignCenter, hint);
    }
    p.restore();
}

void CChannelView::SetMaskOutlines(std::vector<MaskOutline> outlines)
{
    m_maskOutlines = std::move(outlines);
    update();
}

void CChannelView::SetMaskEditing(bool bEditing)
{
    m_bMaskEditing = bEditing;
    m_nMaskDrag = 0;
    setMouseTracking(bEditing);
    if (!bEditing)
        unsetCursor();
    update();
}

PixelRect CChannelView::MaskDragRect(QPoint pt) const
{
    const QRect target = contentsRect();
    const QSize picture = m_renderer.FrontSize();
    if (m_nMaskDrag == kMaskNew)
        return DraggedRegion(target, picture, m_zoom, m_ptMaskStart, pt);
    // The mouse's move in picture pixels (the part of the picture the zoom shows, over the view's size).
    const ZoomRect shown = ZoomSource(m_zoom, picture.width(), picture.height());
    const int dx = static_cast<int>(std::lround((pt.x() - m_ptMaskStart.x()) * shown.w / std::max(1, target.width())));
    const int dy = static_cast<int>(std::lround((pt.y() - m_ptMaskStart.y()) * shown.h / std::max(1, target.height())));
    const PixelRect& a = m_maskDragStart;
    int x0 = a.x, y0 = a.y, x1 = a.x + a.w, y1 = a.y + a.h;
    if (m_nMaskDrag == kMaskMove) {
        // Kept whole and inside the picture.
        const int mx = std::clamp(dx, -x0, std::max(-x0, picture.width() - x1));
        const int my = std::clamp(dy, -y0, std::max(-y0, picture.height() - y1));
        return PixelRect{x0 + mx, y0 + my, a.w, a.h};
    }
    if (m_nMaskDrag & kMaskLeft)
        x0 = std::clamp(x0 + dx, 0, x1 - 1);
    if (m_nMaskDrag & kMaskRight)
        x1 = std::clamp(x1 + dx, x0 + 1, std::max(x0 + 1, picture.width()));
    if (m_nMaskDrag & kMaskTop)
        y0 = std::clamp(y0 + dy, 0, y1 - 1);
    if (m_nMaskDrag & kMaskBottom)
        y1 = std::clamp(y1 + dy, y0 + 1, std::max(y0 + 1, picture.height()));
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

void CChannelView::SetRegions(std::vector<PixelRect> regions)
{
    m_regions = std::move(regions);
    update();
}

void CChannelView::SetZoom(const PictureZoom& zoom)
{
    m_zoom = zoom;
    update();
}

void CChannelView::ZoomWheel(int nSteps, QPoint pt)
{
    const QSize picture = m_renderer.FrontSize();
    if (picture.isEmpty() || nSteps == 0)
        return;
    // A notch is a quarter more or less: 13 notches from the whole picture to 16 times.
    double factor = 1.0;
    for (int i = 0; i < std::abs(nSteps); ++i)
        factor *= nSteps > 0 ? 1.25 : 0.8;
    const QRect r = contentsRect();
    SetZoom(ZoomAt(m_zoom, factor, pt.x() - r.left(), pt.y() - r.top(), r.width(), r.height(), picture.width()));
}

void CChannelView::wheelEvent(QWheelEvent* e)
{
    const int steps = e->angleDelta().y() / 120;
    if (steps != 0)
        ZoomWheel(steps, e->position().toPoint());
    e->accept();
}

void CChannelView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (m_nMaskDrag != 0) {
        m_ptDrag = pt;
        update();
        e->accept();
        return;
    }
    if (m_bMaskEditing && !(e->buttons() & Qt::LeftButton)) {
        // The cursor says what a press here would do.
        const QSize picture = m_renderer.FrontSize();
        const QRect r = contentsRect();
        unsigned grip = 0;
        for (auto it = m_maskOutlines.rbegin(); it != m_maskOutlines.rend() && grip == 0 && !picture.isEmpty(); ++it) {
            const ZoomRect v = PictureRectToView(m_zoom, picture.width(), picture.height(), r.width(), r.height(), it->rect);
            grip = MaskGrip(QRectF(r.left() + v.x, r.top() + v.y, v.w, v.h), pt, kMaskEdgeGrip, kMaskLeft, kMaskTop,
                            kMaskRight, kMaskBottom);
        }
        const bool bTopLeft = grip == (kMaskLeft | kMaskTop) || grip == (kMaskRight | kMaskBottom);
        const bool bTopRight = grip == (kMaskRight | kMaskTop) || grip == (kMaskLeft | kMaskBottom);
        setCursor(grip == 0 ? Qt::CrossCursor
                  : grip == kMaskMove ? Qt::SizeAllCursor
                  : bTopLeft ? Qt::SizeFDiagCursor
                  : bTopRight ? Qt::SizeBDiagCursor
                  : (grip & (kMaskLeft | kMaskRight)) ? Qt::SizeHorCursor
                  : Qt::SizeVerCursor);
    }
    if (m_bDrawingRegion) {
        m_ptDrag = pt;
        update();
        e->accept();
        return;
    }
    if ((e->buttons() & Qt::LeftButton) && m_zoom.IsZoomed()) {
        const QRect r = contentsRect();
        SetZoom(PanBy(m_zoom, pt.x() - m_ptDrag.x(), pt.y() - m_ptDrag.y(), r.width(), r.height()));
    }
    m_ptDrag = pt;
    e->accept();
}

void CChannelView::Forward(UINT msg, QMouseEvent* e)
{
    if (m_hNotifyWnd) {
        WPARAM keys = 0;
        if (e->buttons() & Qt::LeftButton)
            keys |= MK_LBUTTON;
        if (e->buttons() & Qt::RightButton)
            keys |= MK_RBUTTON;
        if (e->modifiers() & Qt::ShiftModifier)
            keys |= MK_SHIFT;
        if (e->modifiers() & Qt::ControlModifier)
            keys |= MK_CONTROL;
        const QPoint pt = e->position().toPoint();
        const LPARAM lParam = static_cast<LPARAM>((static_cast<uint32_t>(pt.y() & 0xFFFF) << 16) | (pt.x() & 0xFFFF));
        SendMessage(m_hNotifyWnd, msg, keys, lParam);
    }
    // The notify window has had the click: it does not travel on to the parent widget a second time.
    e->accept();
}

void CChannelView::mousePressEvent(QMouseEvent* e)
{
    m_ptDrag = e->position().toPoint();
    if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier) && m_fnRegionDrawn &&
        !m_renderer.FrontSize().isEmpty()) {
        m_bDrawingRegion = true;
        m_ptRegionStart = m_ptDrag;
        e->accept();
        return;
    }
    if (m_bMaskEditing && e->button() == Qt::LeftButton) {
        e->accept();
        const QSize picture = m_renderer.FrontSize();
        if (picture.isEmpty())
            return;
        const QRect r = contentsRect();
        m_ptMaskStart = m_ptDrag;
        m_nMaskDrag = kMaskNew;
        // The outline drawn last lies on top: it is gripped first.
        for (auto it = m_maskOutlines.rbegin(); it != m_maskOutlines.rend(); ++it) {
            const ZoomRect v = PictureRectToView(m_zoom, picture.width(), picture.height(), r.width(), r.height(), it->rect);
            const unsigned grip = MaskGrip(QRectF(r.left() + v.x, r.top() + v.y, v.w, v.h), m_ptDrag, kMaskEdgeGrip,
                                           kMaskLeft, kMaskTop, kMaskRight, kMaskBottom);
            if (grip != 0) {
                m_nMaskDrag = grip;
                m_nMaskDragId = it->nId;
                m_maskDragStart = it->rect;
                if (m_fnMaskSelected)
                    m_fnMaskSelected(it->nId);
                break;
            }
        }
        update();
        return;
    }
    if (e->button() == Qt::LeftButton)
        Forward(WM_LBUTTONDOWN, e);
    else if (e->button() == Qt::RightButton)
        Forward(WM_RBUTTONDOWN, e);
}

void CChannelView::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_nMaskDrag != 0 && e->button() == Qt::LeftButton) {
        const PixelRect rect = MaskDragRect(e->position().toPoint());
        const unsigned nDrag = m_nMaskDrag;
        const int nId = m_nMaskDragId;
        const bool bMoved = e->position().toPoint() != m_ptMaskStart;
        m_nMaskDrag = 0;
        update();
        e->accept();
        if (nDrag == kMaskNew) {
            if (rect.IsSet() && bMoved && m_fnMaskDrawn)
                m_fnMaskDrawn(rect);
        } else if (bMoved && rect.IsSet() && !(rect == m_maskDragStart) && m_fnMaskMoved) {
            m_fnMaskMoved(nId, rect);
        }
        return;
    }
    if (m_bDrawingRegion && e->button() == Qt::LeftButton) {
        m_bDrawingRegion = false;
        update();
        const PixelRect region =
            DraggedRegion(contentsRect(), m_renderer.FrontSize(), m_zoom, m_ptRegionStart, e->position().toPoint());
        if (region.IsSet() && m_fnRegionDrawn)
            m_fnRegionDrawn(region);
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton)
        Forward(WM_LBUTTONUP, e);
    else if (e->button() == Qt::RightButton)
        Forward(WM_RBUTTONUP, e);
}

void CChannelView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (m_bMaskEditing && e->button() == Qt::LeftButton) {
        // A quick second click while editing masks is a click on a mask, not full screen.
        mousePressEvent(e);
        return;
    }
    if (e->button() == Qt::LeftButton)
        Forward(WM_LBUTTONDBLCLK, e);
    else if (e->button() == Qt::RightButton)
        Forward(WM_RBUTTONDBLCLK, e);
}
