/*
 * Cuts one bitmap into a strip of equal-sized images and draws them by index. Create trims the
 * strip to whole images and can key one colour to transparent; Draw copies the cx-wide cell of
 * image i.
 */
#include "controls/image_list.h"

#include "controls/ctrl_wnd.h"

#include <QImage>
#include <QPainter>

BOOL CImageList::Create(int cx, int cy, const QPixmap& bitmap, BOOL bUseMask, COLORREF crMask)
{
    // Cleared first, so a Create that fails leaves an empty list rather than the previous one.
    DeleteImageList();
    if (cx <= 0 || cy <= 0 || bitmap.isNull() || bitmap.width() < cx)
        return FALSE;
    // Images are cy rows high; rows of a taller bitmap below that are not part of any image.
    QImage img = bitmap.toImage().copy(0, 0, bitmap.width() / cx * cx, cy);
    if (bUseMask) {
        img = img.convertToFormat(QImage::Format_ARGB32);
        // The key is opaque, and each pixel is compared with its alpha forced opaque, so a
        // matching colour becomes fully transparent whatever its alpha was.
        const QRgb key = ColorOf(crMask).rgb();
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((row[x] | 0xFF000000u) == key)
                    row[x] = 0;
        }
    }
    m_strip = QPixmap::fromImage(img);
    m_cx = cx;
    m_cy = cy;
    return TRUE;
}

void CImageList::DeleteImageList()
{
    m_strip = QPixmap();
    m_cx = m_cy = 0;
}

int CImageList::GetImageCount() const
{
    return m_cx > 0 ? m_strip.width() / m_cx : 0;
}

BOOL CImageList::Draw(QPainter& p, int i, int x, int y) const
{
    if (i < 0 || i >= GetImageCount())
        return FALSE;
    p.drawPixmap(x, y, m_strip, i * m_cx, 0, m_cx, m_cy);
    return TRUE;
}
