// make-skin: draws every skin bitmap of the player window by its resource id and writes them as
// res/skin/<id>.png, together with res/skin.qrc, which puts them at ":/skin/<id>.png".
//
//   make-skin [RES_FOLDER]        (default: ./res)
//
// The theme is a dark blue chassis. The frame is designed as one 640 x 480 window and the frame
// pieces are cut from it: tiles come from stretches that repeat without seams (the top strip and the
// bottom band vary only downward, the left and right columns only across), and the button images carry
// the chassis behind them at the places the layout puts them, so their rounded corners blend in.
// Drawing uses QPainter on QImage only, with the stroke font of stroke_font.h for all lettering, so
// the output does not depend on installed fonts.
#include "stroke_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr int W = 640;  // the window's size at start; every layout item is placed for it
constexpr int H = 480;
constexpr int BX = W - 181;  // left edge of the right column and its blocks
constexpr int BY = H - 133;  // top edge of the bottom band

// Colours. The calendar's fill and frame colours and the time bar's blues are the controls' own.
const QColor kChassis(28, 54, 80);
const QColor kChassisLow(17, 34, 52);
const QColor kTitleTop(48, 86, 120);
const QColor kEdgeLight(76, 118, 156);
const QColor kEdgeDark(5, 11, 18);
const QColor kBevelDark1(12, 26, 40);
const QColor kBevelDark2(4, 9, 15);
const QColor kBevelLight1(78, 122, 160);
const QColor kBevelLight2(50, 88, 122);
const QColor kDockTop(12, 25, 39);
const QColor kDockBottom(20, 40, 60);
const QColor kText(143, 186, 226);
const QColor kTextBright(196, 226, 250);
const QColor kAccent(92, 159, 199);
const QColor kGlow(0, 128, 255);
const QColor kCalendarFill(47, 101, 135);
const QColor kMagenta(255, 0, 255);

enum Look { Normal, Hover, Pressed, Disabled };

QColor Mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QImage NewImage(int w, int h, const QColor& fill = Qt::black)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

void FillVGradient(QPainter& p, const QRect& r, const QColor& top, const QColor& bottom)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const double t = r.height() > 1 ? double(y - r.top()) / (r.height() - 1) : 0.0;
        p.fillRect(QRect(r.left(), y, r.width(), 1), Mix(top, bottom, t));
    }
}

// A sunken 2-pixel frame around inner: dark above and left, light below and right.
void SunkenFrame(QPainter& p, const QRect& inner)
{
    const int l = inner.left(), t = inner.top(), r = inner.right(), b = inner.bottom();
    p.fillRect(QRect(l - 2, t - 2, inner.width() + 4, 1), kBevelDark1);
    p.fillRect(QRect(l - 1, t - 1, inner.width() + 2, 1), kBevelDark2);
    p.fillRect(QRect(l - 2, t - 2, 1, inner.height() + 4), kBevelDark1);
    p.fillRect(QRect(l - 1, t - 1, 1, inner.height() + 2), kBevelDark2);
    p.fillRect(QRect(l - 1, b + 1, inner.width() + 2, 1), kBevelLight2);
    p.fillRect(QRect(l - 2, b + 2, inner.width() + 4, 1), kBevelLight1);
    p.fillRect(QRect(r + 1, t - 1, 1, inner.height() + 2), kBevelLight2);
    p.fillRect(QRect(r + 2, t - 2, 1, inner.height() + 4), kBevelLight1);
}

// --- icons ----------------------------------------------------------------------------------------

QPolygonF Tri(double x0, double y0, double x1, double y1, double x2, double y2)
{
    return QPolygonF({QPointF(x0, y0), QPointF(x1, y1), QPointF(x2, y2)});
}

void FillShape(QPainter& p, const QPolygonF& poly, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(poly);
}

// The twelve playback symbols, centred on c.
void PlaybackIcon(QPainter& p, int k, QPointF c, const QColor& col, const QColor& face)
{
    const double x = c.x(), y = c.y();
    p.setRenderHint(QPainter::Antialiasing, true);
    auto bar = [&](double left, double w = 2.6) {
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRect(QRectF(left, y - 6, w, 12));
    };
    QPen pen(col, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (k) {
    case 0:  // go to start
        bar(x - 9.5);
        FillShape(p, Tri(x - 0.5, y - 6, x - 0.5, y + 6, x - 6.5, y), col);
        FillShape(p, Tri(x + 6.5, y - 6, x + 6.5, y + 6, x + 0.5, y), col);
        break;
    case 1:  // step backward
        FillShape(p, Tri(x + 2, y - 6, x + 2, y + 6, x - 6, y), col);
        bar(x + 3.6);
        break;
    case 2:  // play backward
        FillShape(p, Tri(x + 4.5, y - 6.5, x + 4.5, y + 6.5, x - 6, y), col);
        break;
    case 3:  // pause
        bar(x - 5, 3.4);
        bar(x + 1.6, 3.4);
        break;
    case 4:  // play
        FillShape(p, Tri(x - 4.5, y - 6.5, x - 4.5, y + 6.5, x + 6, y), col);
        break;
    case 5:  // step forward
        bar(x - 6.2);
        FillShape(p, Tri(x - 2, y - 6, x - 2, y + 6, x + 6, y), col);
        break;
    case 6:  // go to end
        FillShape(p, Tri(x - 6.5, y - 6, x - 6.5, y + 6, x - 0.5, y), col);
        FillShape(p, Tri(x + 0.5, y - 6, x + 0.5, y + 6, x + 6.5, y), col);
        bar(x + 6.9);
        break;
    case 7:  // zoom in
    case 8:  // zoom out
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(col, 1.9));
        p.drawEllipse(QPointF(x - 1.5, y - 1.5), 4.6, 4.6);
        p.setPen(QPen(col, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x + 2.2, y + 2.2), QPointF(x + 5.6, y + 5.6));
        p.setPen(QPen(col, 1.5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x - 4, y - 1.5), QPointF(x + 1, y - 1.5));
        if (k == 7)
            p.drawLine(QPointF(x - 1.5, y - 4), QPointF(x - 1.5, y + 1));
        break;
    case 9: {  // full screen: four corners pointing out
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double a = 7, b = 5.5, s = 3.5;
        p.drawPolyline(QPolygonF({QPointF(x - a, y - b + s), QPointF(x - a, y - b), QPointF(x - a + s, y - b)}));
        p.drawPolyline(QPolygonF({QPointF(x + a - s, y - b), QPointF(x + a, y - b), QPointF(x + a, y - b + s)}));
        p.drawPolyline(QPolygonF({QPointF(x - a, y + b - s), QPointF(x - a, y + b), QPointF(x - a + s, y + b)}));
        p.drawPolyline(QPolygonF({QPointF(x + a - s, y + b), QPointF(x + a, y + b), QPointF(x + a, y + b - s)}));
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRect(QRectF(x - 3, y - 2, 6, 4));
        break;
    }
    case 10: {  // snapshot: a camera
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRoundedRect(QRectF(x - 7.5, y - 4, 15, 10), 2, 2);
        p.drawRect(QRectF(x - 3, y - 6.5, 6, 3));
        p.setBrush(face);
        p.drawEllipse(QPointF(x, y + 1), 3.6, 3.6);
        p.setBrush(col);
        p.drawEllipse(QPointF(x, y + 1), 1.7, 1.7);
        break;
    }
    case 11: {  // export: a film frame and an arrow out of it
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRect(QRectF(x - 11, y - 6, 11, 12));
        p.setBrush(face);
        p.drawRect(QRectF(x - 8.6, y - 3.5, 6.2, 7));
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(x - 10.4, y - 5.4 + i * 3, 1.2, 1.4));
            p.drawRect(QRectF(x - 1.8, y - 5.4 + i * 3, 1.2, 1.4));
        }
        p.setPen(QPen(col, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(x + 2, y), QPointF(x + 9, y));
        p.drawPolyline(QPolygonF({QPointF(x + 5.5, y - 3.5), QPointF(x + 9, y), QPointF(x + 5.5, y + 3.5)}));
        break;
    }
    }
}

// The five window symbols in a 20 x 20 button.
void WindowIcon(QPainter& p, int k, const QColor& col)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (k) {
    case 0:  // about
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawEllipse(QPointF(10, 5.8), 1.5, 1.5);
        p.drawRect(QRectF(8.9, 8.5, 2.2, 6.5));
        p.drawRect(QRectF(7.6, 8.5, 2, 1.3));
        p.drawRect(QRectF(7.6, 13.7, 4.8, 1.3));
        break;
    case 1:  // stay on top: a pin
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRoundedRect(QRectF(6.8, 4, 6.4, 2), 0.8, 0.8);
        p.drawRect(QRectF(8.2, 6, 3.6, 4));
        p.drawPolygon(QPolygonF({QPointF(5.5, 11), QPointF(14.5, 11), QPointF(12.2, 9.4), QPointF(7.8, 9.4)}));
        p.setPen(QPen(col, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 11), QPointF(10, 16));
        break;
    case 2:  // minimise
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRect(QRectF(5.5, 12.5, 9, 2.2));
        break;
    case 3:  // maximise
        p.setPen(QPen(col, 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(5.6, 5.6, 8.8, 8.8));
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawRect(QRectF(5, 5, 10, 2.6));
        break;
    case 4:  // close
        p.setPen(QPen(col, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
        p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
        break;
    }
}

// --- button faces ---------------------------------------------------------------------------------

struct Face {
    QColor top, bottom, border, shine, icon;
};

Face FaceFor(Look look, bool danger = false)
{
    switch (look) {
    case Hover:
        if (danger)
            return {QColor(196, 70, 64), QColor(120, 28, 30), QColor(250, 130, 110), QColor(255, 190, 180, 170),
                    QColor(255, 255, 255)};
        return {QColor(78, 134, 178), QColor(36, 72, 106), kGlow, QColor(170, 214, 250, 170), QColor(255, 255, 255)};
    case Pressed:
        if (danger)
            return {QColor(80, 18, 20), QColor(150, 40, 40), QColor(30, 6, 8), QColor(0, 0, 0, 0), QColor(255, 210, 200)};
        return {QColor(14, 30, 46), QColor(34, 66, 96), QColor(2, 8, 14), QColor(0, 0, 0, 0), QColor(110, 196, 255)};
    case Disabled:
        return {QColor(44, 56, 68), QColor(30, 40, 50), QColor(14, 22, 30), QColor(80, 94, 108, 90),
                QColor(86, 100, 114)};
    case Normal:
    default:
        return {QColor(60, 104, 142), QColor(28, 56, 84), QColor(6, 15, 24), QColor(128, 172, 210, 150),
                QColor(190, 218, 242)};
    }
}

// A rounded face over the whole image, its border 1 pixel inside the edge.
void DrawFace(QPainter& p, const QRectF& r, double radius, const Face& f, Look look)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Drop shadow and outer ring.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, f.top);
    g.setColorAt(1, f.bottom);
    p.setPen(QPen(f.border, 1.0));
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (f.shine.alpha() > 0) {
        // A soft shine on the upper half.
        QLinearGradient s(r.topLeft(), QPointF(r.left(), r.center().y()));
        QColor a = f.shine, b = f.shine;
        a.setAlpha(f.shine.alpha() / 2);
        b.setAlpha(0);
        s.setColorAt(0, a);
        s.setColorAt(1, b);
        p.setPen(Qt::NoPen);
        p.setBrush(s);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -r.height() / 2), radius - 1, radius - 1);
        p.setPen(QPen(f.shine, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
    }
    if (look == Pressed) {
        p.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
    }
    p.restore();
}

// A glow behind a symbol: the symbol drawn a few times, widened and faint.
void WithGlow(const QColor& glow, const std::function<void(const QColor&, QPointF)>& draw)
{
    for (int i = 0; i < 8; ++i) {
        QColor g = glow;
        g.setAlpha(36);
        const double a = i * 3.14159265 / 4;
        draw(g, QPointF(1.2 * std::cos(a), 1.2 * std::sin(a)));
    }
}

// --- the window frame -----------------------------------------------------------------------------

void LogoText(QPainter& p, const QString& text, double cx, double top, double scale, double pen, const QColor& col,
              double gap = 1.5)
{
    const double w = skinfont::TextWidth(text, scale, gap);
    skinfont::DrawText(p, text, QPointF(cx - w / 2, top), scale, scale, col, pen, gap);
}

// The program's icon mark: a dark lens ring with a play symbol.
void IconMark(QPainter& p, const QRectF& r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = r.width();
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(58, 116, 170));
    g.setColorAt(1, QColor(14, 36, 62));
    p.setPen(QPen(QColor(6, 14, 24), s / 32.0));
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(s * 0.02, s * 0.02, -s * 0.02, -s * 0.02), s * 0.2, s * 0.2);
    const QPointF c = r.center();
    QRadialGradient lens(c, s * 0.34);
    lens.setColorAt(0, QColor(10, 30, 52));
    lens.setColorAt(0.8, QColor(4, 12, 24));
    lens.setColorAt(1, QColor(0, 0, 0));
    p.setPen(QPen(QColor(143, 200, 240), s * 0.07));
    p.setBrush(lens);
    p.drawEllipse(c, s * 0.31, s * 0.31);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 244, 255));
    const double t = s * 0.14;
    p.drawPolygon(QPolygonF({QPointF(c.x() - t * 0.7, c.y() - t), QPointF(c.x() - t * 0.7, c.y() + t),
                             QPointF(c.x() + t * 1.1, c.y())}));
    p.restore();
}

QImage PaintWindow()
{
    QImage img = NewImage(W, H, kChassis);
    QPainter p(&img);

    // Top strip: a slightly lighter title band, varying only downward.
    FillVGradient(p, QRect(0, 1, W, 13), kTitleTop, kChassis);
    // Bottom band: darker toward the bottom, varying only downward.
    FillVGradient(p, QRect(0, BY, W, 133), kChassis, kChassisLow);

    // The video panel's well and the time bar's well.
    p.fillRect(QRect(18, 16, 442, 332), Qt::black);
    SunkenFrame(p, QRect(18, 16, 442, 332));
    p.fillRect(QRect(19, BY + 12, W - 181 - 19, 70), Qt::black);
    SunkenFrame(p, QRect(19, BY + 12, W - 181 - 19, 70));

    // The dock under the playback buttons, the delay label and slider: a long recess from the bottom-left
    // corner into the bottom-right block, ending before the close button.
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF dock(8.5, BY + 86.5, (BX + 108) - 8.5, 43);
        QPainterPath path;
        path.addRoundedRect(dock, 7, 7);
        QLinearGradient g(dock.topLeft(), dock.bottomLeft());
        g.setColorAt(0, kDockTop);
        g.setColorAt(1, kDockBottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(path);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kBevelDark2, 1.0));
        p.drawPath(path);
        p.setPen(QPen(QColor(60, 100, 134), 1.0));
        p.drawLine(QPointF(16, BY + 130.5), QPointF(BX + 100, BY + 130.5));
        p.restore();
    }

    // Outer edge of the window: lit at the top and left, dark at the bottom and right.
    p.fillRect(QRect(0, 0, W, 1), kEdgeLight);
    p.fillRect(QRect(0, 0, 1, H), kEdgeLight);
    p.fillRect(QRect(0, H - 1, W, 1), kEdgeDark);
    p.fillRect(QRect(W - 1, 0, 1, H), kEdgeDark);
    p.fillRect(QRect(W - 2, 1, 1, H - 2), QColor(14, 28, 42));

    // Top-left: the mark and the name.
    IconMark(p, QRectF(4, 2, 12, 12));
    skinfont::DrawText(p, "QUORVIN", QPointF(22, 4.5), 1.05, 1.05, kText, 1.2, 1.6);
    skinfont::DrawText(p, "BACKUP PLAYER", QPointF(72, 4.5), 1.05, 1.05, QColor(84, 132, 172), 1.1, 1.6);

    // Top-right block: a bay for the window buttons, the logo, and the well of the calendar.
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF bay(BX + 59.5, 0.5, 111, 26);
        QLinearGradient g(bay.topLeft(), bay.bottomLeft());
        g.setColorAt(0, kDockTop);
        g.setColorAt(1, kDockBottom);
        p.setPen(QPen(kBevelDark2, 1.0));
        p.setBrush(g);
        p.drawRoundedRect(bay.adjusted(0, -6, 0, 0), 6, 6);
        p.setPen(QPen(QColor(60, 100, 134), 1.0));
        p.drawLine(QPointF(BX + 65, 27.5), QPointF(BX + 165, 27.5));
        p.restore();

        const double cx = BX + 89;
        // Logo with a soft glow.
        for (int i = 0; i < 3; ++i) {
            QColor glow = kGlow;
            glow.setAlpha(40);
            LogoText(p, "QUORVIN", cx, 40, 3.0, 6.5 - i * 1.5, glow, 1.6);
        }
        LogoText(p, "QUORVIN", cx, 40, 3.0, 2.6, kTextBright, 1.6);
        QLinearGradient line(QPointF(BX + 20, 0), QPointF(BX + 158, 0));
        line.setColorAt(0, QColor(0, 128, 255, 0));
        line.setColorAt(0.5, QColor(0, 150, 255, 230));
        line.setColorAt(1, QColor(0, 128, 255, 0));
        p.fillRect(QRectF(BX + 20, 68, 138, 1), line);
        LogoText(p, "16 CHANNEL DVR", cx, 76, 1.0, 1.15, kAccent, 1.6);
        LogoText(p, "BACKUP PLAYER", cx, 88, 1.0, 1.15, kAccent, 1.6);
        SunkenFrame(p, QRect(BX + 12, 107, 154, 148));
    }

    // Bottom-right block: a socket for the close button.
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        const QPointF c(BX + 144, BY + 94);
        QLinearGradient g(c + QPointF(0, -31), c + QPointF(0, 31));
        g.setColorAt(0, kBevelDark2);
        g.setColorAt(1, kBevelLight1);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, 31, 31);
        p.setBrush(QColor(10, 22, 34));
        p.drawEllipse(c, 29.5, 29.5);
        p.restore();
    }
    return img;
}

// --- pieces and buttons ---------------------------------------------------------------------------

using Images = std::map<int, QImage>;

QImage Crop(const QImage& window, const QRect& r)
{
    return window.copy(r);
}

QImage WindowButton(const QImage& window, int k, Look look)
{
    QImage img = Crop(window, QRect(W - 118 + 21 * k, 3, 20, 20));
    QPainter p(&img);
    const bool danger = k == 4;
    const Face f = FaceFor(look, danger);
    DrawFace(p, QRectF(0, 0, 20, 20), 4, f, look);
    p.translate(look == Pressed ? 0.6 : 0, look == Pressed ? 0.6 : 0);
    if (look == Hover)
        WithGlow(danger ? QColor(255, 120, 100) : kGlow, [&](const QColor& c, QPointF d) {
            p.save();
            p.translate(d);
            WindowIcon(p, k, c);
            p.restore();
        });
    WindowIcon(p, k, f.icon);
    return img;
}

QImage PlaybackButton(const QImage& window, int k, Look look)
{
    const int w = (k == 0 || k == 11) ? 42 : 34;
    const int x = k == 0 ? 16 : 58 + 34 * (k - 1);
    QImage img = Crop(window, QRect(x, H - 36, w, 24));
    QPainter p(&img);
    const Face f = FaceFor(look);
    DrawFace(p, QRectF(0, 0, w, 24), 5, f, look);
    const QPointF c(w / 2.0 + (look == Pressed ? 0.7 : 0), 12 + (look == Pressed ? 0.7 : 0));
    if (look == Hover)
        WithGlow(kGlow, [&](const QColor& col, QPointF d) { PlaybackIcon(p, k, c + d, col, col); });
    PlaybackIcon(p, k, c, f.icon, Mix(f.top, f.bottom, 0.55));
    return img;
}

QImage CloseButton(const QImage& window, Look look)
{
    QImage img = Crop(window, QRect(W - 65, H - 67, 56, 56));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(28, 28);
    // Metal ring.
    QLinearGradient ring(QPointF(0, 2), QPointF(0, 54));
    ring.setColorAt(0, QColor(150, 190, 222));
    ring.setColorAt(0.5, QColor(52, 92, 128));
    ring.setColorAt(1, QColor(20, 40, 60));
    p.setPen(QPen(QColor(3, 8, 14), 1.0));
    p.setBrush(ring);
    p.drawEllipse(c, 26.5, 26.5);
    // Face.
    QColor top(60, 108, 150), bottom(18, 40, 64), cross(196, 224, 246);
    if (look == Hover) {
        top = QColor(206, 78, 70);
        bottom = QColor(110, 22, 26);
        cross = QColor(255, 255, 255);
    } else if (look == Pressed) {
        top = QColor(70, 14, 18);
        bottom = QColor(150, 42, 40);
        cross = QColor(255, 200, 190);
    }
    QRadialGradient face(c + QPointF(0, -10), 30);
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    p.setPen(QPen(QColor(6, 14, 22), 1.2));
    p.setBrush(face);
    p.drawEllipse(c, 21.5, 21.5);
    if (look != Pressed) {
        QLinearGradient shine(QPointF(0, 7), QPointF(0, 28));
        shine.setColorAt(0, QColor(255, 255, 255, 90));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shine);
        p.drawEllipse(QRectF(11, 8, 34, 20));
    }
    const double o = look == Pressed ? 1.0 : 0.0;
    if (look == Hover) {
        for (int i = 0; i < 3; ++i) {
            p.setPen(QPen(QColor(255, 140, 120, 50), 9 - 2 * i, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(20, 20), QPointF(36, 36));
            p.drawLine(QPointF(36, 20), QPointF(20, 36));
        }
    }
    p.setPen(QPen(cross, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20 + o, 20 + o), QPointF(36 + o, 36 + o));
    p.drawLine(QPointF(36 + o, 20 + o), QPointF(20 + o, 36 + o));
    return img;
}

void FolderIcon(QPainter& p, QPointF o, const QColor& col, const QColor& face)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    QPainterPath back;
    back.moveTo(o + QPointF(0, 2));
    back.lineTo(o + QPointF(7, 2));
    back.lineTo(o + QPointF(9, 4.5));
    back.lineTo(o + QPointF(20, 4.5));
    back.lineTo(o + QPointF(20, 16));
    back.lineTo(o + QPointF(0, 16));
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(face);
    p.drawPolygon(QPolygonF({o + QPointF(2.5, 8), o + QPointF(23, 8), o + QPointF(20, 16), o + QPointF(0, 16)}));
    p.setBrush(col);
    p.drawPolygon(QPolygonF({o + QPointF(3.8, 9.4), o + QPointF(21, 9.4), o + QPointF(18.8, 14.6), o + QPointF(1.6, 14.6)}));
    p.restore();
}

QImage WideButton(const QImage& window, Look look, bool label)
{
    QImage img = Crop(window, QRect(W - 144, 326, 106, 38));
    QPainter p(&img);
    const Face f = FaceFor(look);
    DrawFace(p, QRectF(1, 1, 104, 36), 8, f, look);
    if (!label)
        return img;
    const double o = look == Pressed ? 0.8 : 0.0;
    auto draw = [&](const QColor& col, QPointF d) {
        FolderIcon(p, QPointF(15 + o, 10 + o) + d, col, Mix(f.top, f.bottom, 0.5));
        skinfont::DrawText(p, "OPEN", QPointF(50 + o, 12.5 + o) + d, 2.0, 2.1, col, 2.2, 1.6);
    };
    if (look == Hover)
        WithGlow(kGlow, draw);
    draw(f.icon, QPointF());
    return img;
}

QImage CalendarBackground()
{
    QImage img = NewImage(154, 148, kCalendarFill);
    QPainter p(&img);
    FillVGradient(p, QRect(0, 0, 154, 21), QColor(44, 82, 116), QColor(22, 46, 70));
    p.fillRect(QRect(0, 0, 154, 1), QColor(84, 128, 166));
    p.fillRect(QRect(0, 20, 154, 1), QColor(10, 24, 38));
    // Weekday heading.
    FillVGradient(p, QRect(0, 21, 154, 12), QColor(30, 64, 90), QColor(36, 76, 104));
    const char* days = "SMTWTFS";
    for (int c = 0; c < 7; ++c) {
        const QColor col = c == 0 ? QColor(236, 140, 118) : (c == 6 ? QColor(170, 200, 232) : kText);
        skinfont::DrawText(p, QString(QChar(days[c])), QPointF(4 + 21 * c + 8.5, 23.5), 1.0, 1.0, col, 1.1);
    }
    p.fillRect(QRect(0, 32, 154, 1), QColor(28, 66, 92));
    // Day grid: faint cell lines on the fill colour.
    for (int c = 1; c < 7; ++c)
        p.fillRect(QRect(4 + 21 * c, 34, 1, 107), QColor(53, 109, 144));
    for (int r = 1; r < 6; ++r)
        p.fillRect(QRect(5, 33 + 18 * r, 145, 1), QColor(53, 109, 144));
    return img;
}

QImage CalendarButtons(const QImage& back)
{
    // Six 13 x 12 images: previous and next, normal, under the mouse, pressed; each on the title
    // background at its button's place ((11, 4) and (130, 4)).
    QImage img = NewImage(78, 12);
    QPainter p(&img);
    for (int i = 0; i < 6; ++i) {
        const bool next = i % 2 == 1;
        const Look look = i < 2 ? Normal : (i < 4 ? Hover : Pressed);
        QImage cell = back.copy(next ? 130 : 11, 4, 13, 12);
        {
            QPainter c(&cell);
            const Face f = FaceFor(look);
            DrawFace(c, QRectF(0, 0, 13, 12), 3, f, look);
            c.setRenderHint(QPainter::Antialiasing, true);
            const double o = look == Pressed ? 0.6 : 0;
            const QPolygonF tri = next ? Tri(5 + o, 3 + o, 5 + o, 9 + o, 9 + o, 6 + o) : Tri(8 + o, 3 + o, 8 + o, 9 + o, 4 + o, 6 + o);
            FillShape(c, tri, f.icon);
        }
        p.drawImage(13 * i, 0, cell);
    }
    return img;
}

QImage CalendarDigits(const QImage& back)
{
    // Eleven 12 x 10 images: 0-9 and the separator "/", on magenta (the transparent colour). Edge pixels
    // are blended with the title background they are drawn on, so no magenta fringe shows.
    QImage img = NewImage(132, 10, kMagenta);
    const QString glyphs = "0123456789/";
    for (int i = 0; i < 11; ++i) {
        QImage cover(12, 10, QImage::Format_ARGB32_Premultiplied);
        cover.fill(Qt::transparent);
        {
            QPainter c(&cover);
            skinfont::DrawText(c, glyphs.mid(i, 1), QPointF(3.5, 1.2), 1.25, 1.25, QColor(168, 220, 255), 1.35);
        }
        const QImage bg = back.copy(35 + 12 * (i % 7), 5, 12, 10);  // the title varies only downward
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const QColor c = cover.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                const QColor base = bg.pixelColor(x, y);
                const double a = c.alphaF();
                img.setPixelColor(12 * i + x, y, Mix(base, QColor(c.red(), c.green(), c.blue()), a));
            }
    }
    return img;
}

QImage ChannelStrip(const QImage& window, Look look, bool selected)
{
    // Sixteen 17 x 17 cells with the channel numbers 1-16.
    QImage img = NewImage(272, 17);
    QPainter p(&img);
    for (int i = 0; i < 16; ++i) {
        QImage cell = window.copy(W - 168 + 19 * (i % 8), 267 + 21 * (i / 8), 17, 17);
        {
            QPainter c(&cell);
            Face f = FaceFor(look);
            if (selected)
                f = {QColor(40, 150, 255), QColor(0, 78, 170), QColor(170, 220, 255), QColor(210, 240, 255, 170),
                     QColor(255, 255, 255)};
            DrawFace(c, QRectF(0, 0, 17, 17), 3, f, look);
            const QString n = QString::number(i + 1);
            const double sx = 1.25, sy = 1.5, gap = 1.0;
            const double w = skinfont::TextWidth(n, sx, gap);
            skinfont::DrawText(c, n, QPointF(std::round((17 - w) / 2 * 2) / 2, 4), sx, sy, f.icon, 1.25, gap);
        }
        p.drawImage(17 * i, 0, cell);
    }
    return img;
}

QImage SliderThumb(const QImage& window)
{
    QImage img = window.copy(482 + 20, H - 27, 7, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(QPointF(0, 0), QPointF(7, 0));
    g.setColorAt(0, QColor(214, 234, 250));
    g.setColorAt(0.5, QColor(150, 190, 224));
    g.setColorAt(1, QColor(70, 110, 150));
    p.setPen(QPen(QColor(4, 12, 20), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 6, 15), 2.5, 2.5);
    p.setPen(QPen(QColor(40, 80, 120), 1.0));
    p.drawLine(QPointF(3.5, 5), QPointF(3.5, 11));
    return img;
}

QImage SliderTrack(const QImage& window)
{
    QImage img = window.copy(482, H - 27, 82, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Groove from the thumb's centre at the minimum (x 3) to the maximum (x 78).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(2, 8, 14));
    p.drawRoundedRect(QRectF(1.5, 6, 79, 4), 2, 2);
    p.setBrush(QColor(0, 96, 190));
    p.drawRoundedRect(QRectF(2.5, 7, 77, 2), 1, 1);
    p.setPen(QPen(QColor(66, 108, 144), 1.0));
    p.drawLine(QPointF(3, 10.5), QPointF(79, 10.5));
    // Ticks at 0, 20, 40, 60 and 80 of the player's range.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i <= 4; ++i) {
        const int x = 3 + static_cast<int>(i * 20 / 80.0 * 75);
        p.fillRect(QRect(x, 12, 1, i % 2 == 0 ? 3 : 2), QColor(92, 140, 180));
    }
    return img;
}

QImage DelayMark(const QImage& window)
{
    // Button 3025 has no command: a stopwatch beside the delay label and slider.
    QImage img = window.copy(449, H - 40, 32, 27);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(16, 15.5);
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(QColor(0, 128, 255, 40), 6 - 2 * i));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 8.5, 8.5);
    }
    QRadialGradient g(c + QPointF(-2, -3), 11);
    g.setColorAt(0, QColor(40, 78, 112));
    g.setColorAt(1, QColor(10, 24, 40));
    p.setPen(QPen(kText, 1.6));
    p.setBrush(g);
    p.drawEllipse(c, 8.5, 8.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kText);
    p.drawRoundedRect(QRectF(13.5, 3, 5, 2.6), 1, 1);
    p.drawRect(QRectF(15.2, 5, 1.6, 2.5));
    p.save();
    p.translate(c);
    p.rotate(45);
    p.drawRoundedRect(QRectF(-1.4, -10.8, 2.8, 2.6), 0.8, 0.8);
    p.restore();
    for (int i = 0; i < 12; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 30);
        p.fillRect(QRectF(-0.5, -7.2, 1, i % 3 == 0 ? 2.2 : 1.2), QColor(120, 166, 206));
        p.restore();
    }
    p.setPen(QPen(QColor(255, 96, 80), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(3.6, -4.2));
    p.setPen(QPen(kTextBright, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(-2.2, 2.6));
    p.setPen(Qt::NoPen);
    p.setBrush(kTextBright);
    p.drawEllipse(c, 1.3, 1.3);
    return img;
}

QImage ProgramIcon()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    IconMark(p, QRectF(0, 0, 32, 32));
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString res = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("res");
    if (!QDir().mkpath(res + "/skin")) {
        std::fprintf(stderr, "make-skin: cannot make %s/skin\n", qPrintable(res));
        return 1;
    }

    const QImage window = PaintWindow();
    Images out;
    out[128] = ProgramIcon();

    // Frame pieces (sizes from the window's frame table). Tiles are cut where the frame repeats.
    out[129] = Crop(window, QRect(300, 0, 32, 16));        // top edge tile
    out[130] = Crop(window, QRect(200, BY, 32, 133));      // bottom band tile
    out[131] = Crop(window, QRect(0, 120, 18, 32));        // left edge tile
    out[132] = Crop(window, QRect(0, BY, 20, 133));        // bottom-left corner
    out[133] = Crop(window, QRect(0, 0, 292, 16));         // top-left piece
    out[134] = Crop(window, QRect(BX, 280, 181, 32));      // right column tile
    out[135] = Crop(window, QRect(BX, BY, 181, 133));      // bottom-right block
    out[136] = Crop(window, QRect(BX, 0, 181, 258));       // top-right block

    // Window buttons 3000-3004, 20 x 20: normal, hover, pressed.
    for (int k = 0; k < 5; ++k) {
        out[137 + 3 * k] = WindowButton(window, k, Normal);
        out[138 + 3 * k] = WindowButton(window, k, Hover);
        out[139 + 3 * k] = WindowButton(window, k, Pressed);
    }
    // Playback buttons 3005-3016 (42 x 24 for the first and last, 34 x 24 between): normal, hover,
    // pressed, disabled.
    for (int k = 0; k < 12; ++k) {
        out[152 + 4 * k] = PlaybackButton(window, k, Normal);
        out[153 + 4 * k] = PlaybackButton(window, k, Hover);
        out[154 + 4 * k] = PlaybackButton(window, k, Pressed);
        out[155 + 4 * k] = PlaybackButton(window, k, Disabled);
    }

    // Calendar: background at the control's size (154 x 148), button strip (6 x 13 x 12), digit strip
    // (11 x 12 x 10).
    out[200] = CalendarBackground();
    out[201] = CalendarButtons(out[200]);
    out[202] = CalendarDigits(out[200]);

    // Close button 3019, 56 x 56: normal, hover, pressed.
    out[203] = CloseButton(window, Normal);
    out[204] = CloseButton(window, Hover);
    out[205] = CloseButton(window, Pressed);

    // Channel selector strips, 16 cells of 17 x 17: normal, hot, selected, unavailable.
    out[206] = ChannelStrip(window, Normal, false);
    out[207] = ChannelStrip(window, Hover, false);
    out[208] = ChannelStrip(window, Normal, true);
    out[209] = ChannelStrip(window, Disabled, false);

    // Open button 3022, 106 x 38: normal (also its pressed image) and hover.
    out[210] = WideButton(window, Normal, true);
    out[211] = WideButton(window, Hover, true);
    // Button 3023 (normal/pressed, hover, disabled). The layout has no place for it, so it takes the
    // size of its neighbour, the Open button, and carries no symbol.
    out[212] = WideButton(window, Normal, false);
    out[213] = WideButton(window, Hover, false);
    out[214] = WideButton(window, Disabled, false);

    // Delay slider: thumb 7 x 16, track at the slider's size, 82 x 16.
    out[215] = SliderThumb(window);
    out[216] = SliderTrack(window);
    // Button 3025, 32 x 27.
    out[217] = DelayMark(window);

    QFile qrc(res + "/skin.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "make-skin: cannot write %s\n", qPrintable(qrc.fileName()));
        return 1;
    }
    QTextStream qs(&qrc);
    qs << "<!DOCTYPE RCC>\n<!-- Written by tools/make-skin: the skin bitmaps by resource id. -->\n"
       << "<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const auto& [id, image] : out) {
        const QString name = QStringLiteral("skin/%1.png").arg(id);
        if (!image.save(res + "/" + name, "PNG")) {
            std::fprintf(stderr, "make-skin: cannot write %s\n", qPrintable(res + "/" + name));
            return 1;
        }
        qs << "  <file>" << name << "</file>\n";
    }
    qs << "</qresource>\n</RCC>\n";
    std::printf("make-skin: %zu bitmaps in %s/skin\n", out.size(), qPrintable(res));
    return 0;
}
