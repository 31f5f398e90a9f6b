// A small stroke font for the skin: capitals, digits and a few signs as polylines on a 4 x 6 grid (y
// downward). Drawn with QPainter paths, so the skin's lettering does not depend on the fonts installed.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <initializer_list>
#include <map>
#include <vector>

namespace skinfont {

using Stroke = std::vector<QPointF>;
using Glyph = std::vector<Stroke>;

// Returns the one glyph table shared by every lookup; each glyph is a list of open polylines in
// grid units, and keys are only upper-case letters, digits and a few signs.
inline const std::map<QChar, Glyph>& Glyphs()
{
    // The lambda runs once, on the first call, and its result is kept for the life of the program,
    // so later calls only return the same map.
    static const std::map<QChar, Glyph> glyphs = [] {
        std::map<QChar, Glyph> g;
        // Wraps a brace list of points into a Stroke so each glyph entry can list several strokes
        // inline.
        auto S = [](std::initializer_list<QPointF> pts) { return Stroke(pts); };
        // This closed ring is reused for '0', 'O' and as the body of 'Q', so changing it changes
        // all three.
        const Stroke ring = S({{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}});
        // Starts at the bottom-left (0,6), so one polyline draws both the stem and the upper bowl;
        // 'R' adds only its leg to this.
        const Stroke bowlP = S({{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}});
        g['0'] = {ring};
        g['1'] = {S({{1, 1}, {2, 0}, {2, 6}}), S({{1, 6}, {3, 6}})};
        g['2'] = {S({{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {0, 6}, {4, 6}})};
        g['3'] = {S({{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 3}}),
                  S({{3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}})};
        g['4'] = {S({{3, 6}, {3, 0}, {0, 4}, {4, 4}})};
        g['5'] = {S({{4, 0}, {0, 0}, {0, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}})};
        g['6'] = {S({{3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}})};
        g['7'] = {S({{0, 0}, {4, 0}, {4, 1}, {1, 6}})};
        g['8'] = {S({{1, 3}, {0, 2}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 3}, {0, 4}, {0, 5}, {1, 6},
                     {3, 6}, {4, 5}, {4, 4}, {3, 3}})};
        g['9'] = {S({{4, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}})};
        g['A'] = {S({{0, 6}, {0, 2}, {2, 0}, {4, 2}, {4, 6}}), S({{0, 4}, {4, 4}})};
        g['B'] = {S({{0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}),
                  S({{3, 3}, {4, 4}, {4, 5}, {3, 6}, {0, 6}, {0, 0}})};
        g['C'] = {S({{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}})};
        g['D'] = {S({{0, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {0, 6}, {0, 0}})};
        g['E'] = {S({{4, 0}, {0, 0}, {0, 6}, {4, 6}}), S({{0, 3}, {3, 3}})};
        g['F'] = {S({{4, 0}, {0, 0}, {0, 6}}), S({{0, 3}, {3, 3}})};
        g['G'] = {S({{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 3}, {2, 3}})};
        g['H'] = {S({{0, 0}, {0, 6}}), S({{4, 0}, {4, 6}}), S({{0, 3}, {4, 3}})};
        g['I'] = {S({{1, 0}, {3, 0}}), S({{2, 0}, {2, 6}}), S({{1, 6}, {3, 6}})};
        g['J'] = {S({{4, 0}, {4, 5}, {3, 6}, {1, 6}, {0, 5}})};
        g['K'] = {S({{0, 0}, {0, 6}}), S({{4, 0}, {0, 4}}), S({{1, 3}, {4, 6}})};
        g['L'] = {S({{0, 0}, {0, 6}, {4, 6}})};
        g['M'] = {S({{0, 6}, {0, 0}, {2, 3}, {4, 0}, {4, 6}})};
        g['N'] = {S({{0, 6}, {0, 0}, {4, 6}, {4, 0}})};
        g['O'] = {ring};
        g['P'] = {bowlP};
        g['Q'] = {ring, S({{2, 4}, {4, 6}})};
        g['R'] = {bowlP, S({{2, 3}, {4, 6}})};
        g['S'] = {S({{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}})};
        g['T'] = {S({{0, 0}, {4, 0}}), S({{2, 0}, {2, 6}})};
        g['U'] = {S({{0, 0}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 0}})};
        g['V'] = {S({{0, 0}, {2, 6}, {4, 0}})};
        g['W'] = {S({{0, 0}, {1, 6}, {2, 3}, {3, 6}, {4, 0}})};
        g['X'] = {S({{0, 0}, {4, 6}}), S({{4, 0}, {0, 6}})};
        g['Y'] = {S({{0, 0}, {2, 3}, {4, 0}}), S({{2, 3}, {2, 6}})};
        g['Z'] = {S({{0, 0}, {4, 0}, {0, 6}, {4, 6}})};
        g['-'] = {S({{1, 3}, {3, 3}})};
        g['/'] = {S({{3.5, 0}, {0.5, 6}})};
        // A stroke of two equal points marks a dot; TextPath gives it a tiny length so it still
        // shows.
        g['.'] = {S({{2, 6}, {2, 6}})};
        g[':'] = {S({{2, 2}, {2, 2}}), S({{2, 5}, {2, 5}})};
        // Space has no strokes but is still in the table, so it advances the pen like any other
        // character.
        g[' '] = {};
        return g;
    }();
    return glyphs;
}

// Width of text in pixels at the given scale and letter gap (both in grid units).
inline double TextWidth(const QString& text, double sx, double gap = 1.5)
{
    if (text.isEmpty())
        return 0;
    // Each character takes 4 grid units plus a gap, except the last, which has no trailing gap;
    // for "AB" at sx 2 with gap 1.5 this is (2 × 5.5 − 1.5) × 2 = 19.
    return (text.size() * (4 + gap) - gap) * sx;
}

// The outline path of text with its top-left grid corner at origin.
inline QPainterPath TextPath(const QString& text, QPointF origin, double sx, double sy, double gap = 1.5)
{
    QPainterPath path;
    double x = origin.x();
    for (QChar c : text) {
        // Lower-case input is drawn with the capital glyph; characters missing from the table draw
        // nothing but still take a cell.
        auto it = Glyphs().find(c.toUpper());
        if (it != Glyphs().end()) {
            for (const Stroke& s : it->second) {
                // Each stroke starts a new subpath, so strokes within a glyph are not joined to
                // one another.
                path.moveTo(x + s[0].x() * sx, origin.y() + s[0].y() * sy);
                if (s.size() == 1 || (s.size() == 2 && s[0] == s[1])) {
                    // Offsetting by 0.01 pixel gives the segment a nonzero length, which the round
                    // cap set in DrawText renders as a round dot.
                    path.lineTo(x + s[0].x() * sx + 0.01, origin.y() + s[0].y() * sy);  // a dot
                    continue;
                }
                for (size_t i = 1; i < s.size(); ++i)
                    path.lineTo(x + s[i].x() * sx, origin.y() + s[i].y() * sy);
            }
        }
        // The pen advances after every character, including the last, matching the cell width that
        // TextWidth uses.
        x += (4 + gap) * sx;
    }
    return path;
}

// Strokes text with a round pen of the given width.
inline void DrawText(QPainter& p, const QString& text, QPointF origin, double sx, double sy, const QColor& color,
                     double penWidth, double gap = 1.5)
{
    // Save and restore keep the pen, brush and antialiasing changes from leaking into the caller's
    // painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // With no brush, closed shapes such as the ring are outlined, not filled.
    p.setBrush(Qt::NoBrush);
    p.drawPath(TextPath(text, origin, sx, sy, gap));
    p.restore();
}

}  // namespace skinfont
