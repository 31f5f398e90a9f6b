/*
 * Opens a tool window 8 pixels to the right of its owner's frame; if that overflows the screen,
 * below the owner; if that still overflows, at the bottom-right of the available screen area.
 */
#include "player/window_place.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void PlaceBesideOwner(QWidget& window, const QWidget* pOwner)
{
    // With no owner, a fixed 640×480 frame at the origin and a 1280×1024 screen are used.
    const QRect player = pOwner ? pOwner->frameGeometry() : QRect(0, 0, 640, 480);
    const QRect screen = pOwner && pOwner->screen() ? pOwner->screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
    QPoint at(player.right() + 8, player.top());
    if (at.x() + window.width() > screen.right())
        at = QPoint(player.left(), player.bottom() + 8);
    // std::max keeps the window's top-left on screen even when it is larger than the screen.
    if (at.y() + window.height() > screen.bottom())
        at = QPoint(std::max(screen.left(), screen.right() - window.width()),
                    std::max(screen.top(), screen.bottom() - window.height()));
    window.move(at);
}
