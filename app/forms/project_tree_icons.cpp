// The project tree's small pictures, drawn in code.
#include "app/forms/project_tree_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <functional>

namespace arv::app {

namespace {

// Every picture is drawn on a 16 by 16 pixmap, and all painter coordinates below are in that
// space; a one-pixel pen centred on a .5 coordinate covers exactly one pixel column or row.
constexpr int kSize = 16;

// Starts from a transparent pixmap so only the painted shape shows on the tree, turns on
// antialiasing for the fractional coordinates, then hands the painter to the callback.
QPixmap Draw(const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return pixmap;
}

// A screen with a title bar and three entries.
void PaintMenu(QPainter& p) {
    p.setPen(QPen(QColor(40, 60, 110), 1));
    p.setBrush(QColor(225, 235, 250));
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.fillRect(QRectF(2, 3, 12, 2), QColor(70, 110, 190));
    // Three entry lines at y 7, 9 and 11, below the title bar that fills y 3 to 5.
    for (int y : {7, 9, 11})
        p.fillRect(QRectF(4, y, 8, 1), QColor(40, 60, 110));
}

// A strip of film with its perforations.
void PaintFilm(QPainter& p, const QColor& body) {
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRect(QRectF(2, 1, 12, 14));
    p.setBrush(Qt::white);
    // y takes 2, 5, 8 and 11, giving four holes down each edge; the last spans 11 to 12.5, inside
    // the strip that ends at 15.
    for (int y = 2; y < 14; y += 3) {
        p.drawRect(QRectF(3, y, 1.5, 1.5));
        p.drawRect(QRectF(11.5, y, 1.5, 1.5));
    }
    // Two frames sit between the perforation columns, which end at x 4.5 and start at 11.5.
    p.setBrush(QColor(200, 215, 235));
    p.drawRect(QRectF(5.5, 3, 5, 4.5));
    p.drawRect(QRectF(5.5, 8.5, 5, 4.5));
}

void PaintConverting(QPainter& p) {
    // The converting and converted icons share the film base in a lighter grey than the plain
    // segment icon and differ only in the mark drawn over it.
    PaintFilm(p, QColor(90, 90, 90));
    // A play mark over the film: this title is being made.
    QPainterPath mark;
    mark.moveTo(6, 4);
    mark.lineTo(13, 8);
    mark.lineTo(6, 12);
    mark.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor(230, 140, 20));
    p.drawPath(mark);
}

void PaintConverted(QPainter& p) {
    PaintFilm(p, QColor(90, 90, 90));
    // A wide pen with round caps and joins, so the tick reads at this size.
    p.setPen(QPen(QColor(30, 160, 60), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4, 8.5), QPointF(7, 11.5), QPointF(12.5, 4.5)}));
}

// A loudspeaker with two waves.
void PaintAudio(QPainter& p) {
    QPainterPath speaker;
    speaker.moveTo(1.5, 6);
    speaker.lineTo(4.5, 6);
    speaker.lineTo(8, 2.5);
    speaker.lineTo(8, 13.5);
    speaker.lineTo(4.5, 10);
    speaker.lineTo(1.5, 10);
    speaker.closeSubpath();
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(120, 120, 120));
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 90, 170), 1.3));
    // Arc angles are in sixteenths of a degree: each wave starts at -60 degrees and spans 120, an
    // arc opening to the right of the speaker.
    p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(6, 2.5, 8.5, 11), -60 * 16, 120 * 16);
}

// A speech box with two lines of text.
void PaintSubtitles(QPainter& p) {
    QPainterPath box;
    box.addRoundedRect(QRectF(1.5, 2.5, 13, 9), 2, 2);
    box.moveTo(4, 11.5);
    box.lineTo(4, 14.5);
    box.lineTo(7.5, 11.5);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(255, 250, 210));
    // simplified() merges the tail subpath with the rounded box so the fill and outline come out
    // as one shape.
    p.drawPath(box.simplified());
    p.fillRect(QRectF(4, 5, 8, 1.2), QColor(60, 60, 60));
    p.fillRect(QRectF(4, 8, 6, 1.2), QColor(60, 60, 60));
}

// A bookmark ribbon.
void PaintChapters(QPainter& p) {
    QPainterPath ribbon;
    ribbon.moveTo(4, 1.5);
    ribbon.lineTo(12, 1.5);
    ribbon.lineTo(12, 14.5);
    ribbon.lineTo(8, 11);
    ribbon.lineTo(4, 14.5);
    ribbon.closeSubpath();
    p.setPen(QPen(QColor(120, 20, 20), 1));
    p.setBrush(QColor(210, 50, 50));
    p.drawPath(ribbon);
}

// A text line with a cursor.
void PaintMenuText(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 4.5, 15, 7));
    p.fillRect(QRectF(2.5, 7, 7, 2), QColor(40, 80, 160));
    p.fillRect(QRectF(11, 6, 1, 4), Qt::black);
}

// An information sign.
void PaintDetails(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 110, 200));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(7, 3.5, 2, 2));
    p.drawRect(QRectF(7, 6.5, 2, 6));
}

// A picture with a hill and a sun.
void PaintBackground(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(170, 210, 245));
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QRectF(9.5, 4, 3, 3));
    QPainterPath hill;
    hill.moveTo(2, 13);
    hill.lineTo(6.5, 7);
    hill.lineTo(10, 11);
    hill.lineTo(11.5, 9.5);
    hill.lineTo(14, 13);
    hill.closeSubpath();
    p.setBrush(QColor(60, 150, 70));
    p.drawPath(hill);
}

// A letter A drawn with strokes (no font needed).
void PaintFont(QPainter& p) {
    p.setPen(QPen(QColor(30, 30, 30), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPolyline(QPolygonF({QPointF(2.5, 14), QPointF(8, 2), QPointF(13.5, 14)}));
    p.drawLine(QPointF(5, 9.5), QPointF(11, 9.5));
}

// Builds one icon per image value; None yields a null icon, and the return after the switch covers
// any value outside the enumeration.
QIcon Make(ETreeImage image) {
    switch (image) {
        case ETreeImage::None:
            return {};
        case ETreeImage::Menu:
            return QIcon(Draw(PaintMenu));
        case ETreeImage::Segment:
            return QIcon(Draw([](QPainter& p) { PaintFilm(p, QColor(50, 50, 60)); }));
        case ETreeImage::Converting:
            return QIcon(Draw(PaintConverting));
        case ETreeImage::Converted:
            return QIcon(Draw(PaintConverted));
        case ETreeImage::Audio:
            return QIcon(Draw(PaintAudio));
        case ETreeImage::Subtitles:
            return QIcon(Draw(PaintSubtitles));
        case ETreeImage::Chapters:
            return QIcon(Draw(PaintChapters));
        case ETreeImage::MenuText:
            return QIcon(Draw(PaintMenuText));
        case ETreeImage::Details:
            return QIcon(Draw(PaintDetails));
        case ETreeImage::Background:
            return QIcon(Draw(PaintBackground));
        case ETreeImage::Font:
            return QIcon(Draw(PaintFont));
    }
    return {};
}

}  // namespace

const QIcon& TreeIcon(ETreeImage image) {
    // The table holds one slot per value from 0 to Font, so Font must stay the last enumerator and
    // every image passed in must lie in that range.
    constexpr size_t kCount = static_cast<size_t>(ETreeImage::Font) + 1;
    // Made on first use (pixmaps need the application) and kept for the
    // process: freeing pixmaps after the application is gone is not allowed.
    static const auto* icons = [] {
        // Slot i is filled by Make with the image whose value is i, so a lookup by the
        // enumeration's value finds its own picture; None's slot holds a null icon.
        auto* made = new std::array<QIcon, kCount>;
        for (size_t i = 0; i < kCount; ++i)
            (*made)[i] = Make(static_cast<ETreeImage>(i));
        return made;
    }();
    // The reference points into the table, which is never freed, so callers may keep it for the
    // life of the process.
    return (*icons)[static_cast<size_t>(image)];
}

}  // namespace arv::app
