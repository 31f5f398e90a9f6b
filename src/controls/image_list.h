// An image list: a strip of equal-sized images cut from one bitmap, drawn by index.
#pragma once

#include "platform/types.h"

#include <QPixmap>

class QPainter;

class CImageList {
public:
    // Cuts images of cx x cy from bitmap, left to right (a bitmap n images wide gives n images). With
    // bUseMask, pixels of crMask become transparent. FALSE for an empty bitmap or size.
    BOOL Create(int cx, int cy, const QPixmap& bitmap, BOOL bUseMask = FALSE, COLORREF crMask = 0);
    void DeleteImageList();
    bool IsValid() const { return !m_strip.isNull(); }
    int GetImageCount() const;
    // Draws image i with its top-left corner at (x, y); FALSE for an index outside the list.
    BOOL Draw(QPainter& p, int i, int x, int y) const;

private:
    QPixmap m_strip;
    int m_cx = 0;
    int m_cy = 0;
};
