// The skin bitmaps, looked up by their numeric resource ids (res/skin/<id>.png).
#pragma once

#include "platform/types.h"

#include <QImage>
#include <QPixmap>

// The bitmap with resource id nID; a null pixmap when there is none.
QPixmap LoadSkinBitmap(UINT nID);
QImage LoadSkinImage(UINT nID);
