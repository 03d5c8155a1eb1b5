#pragma once

// Finds texts a window draws shorter than they are: the cells and captions
// of a list beside width it leaves free, status-bar panels cut through a
// letter, and cells a user narrowed that do not end in an ellipsis (header
// only: only the ui tests link Qt Widgets).

#include "uListViewHelper.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

// The main window's size where users have it, by the screen: as it opens
// on 1280 x 800 (and at scale 1.5 on 1920 x 1080), on 1024 x 768, and at
// scale 2 on 1366 x 768.
inline QList<std::pair<const char*, QSize>> ScreenWindowSizes() {
    return {{"1280x800", {1080, 600}}, {"1024x768", {1014, 700}}, {"scale 2 on 1366x768", {683, 360}}};
}
// Each of those sizes in Czech and English: rows "<language> <screen>" of
// the columns "language" and "window".
inline void AddScreenRows() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("window");
    for (const char* language : {"cestina.lng", "english.lng"}) {
        for (const auto& [name, size] : ScreenWindowSizes()) {
            QTest::addRow("%s %s", language, name) << QString::fromLatin1(language) << size;
        }
    }
}

// What a window does after a change (fitting its columns) is done once the
// events it queued are handled.
inline void SettleEvents() {
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
    }
}

// The font a cell is drawn in.
using TCellFont = std::function<QFont(const QModelIndex&)>;

// The view's font, as the model's font of the cell changes it.
inline QFont ModelCellFont(const QAbstractItemView* aView, const QModelIndex& aIndex) {
    const QVariant font = aIndex.data(Qt::FontRole);
    return font.isValid() ? font.value<QFont>().resolve(aView->font()) : aView->font();
}

// A cell's text as the user reads it (a rich text without its markup).
inline QString ReadCellText(const QString& aText) {
    if (!aText.contains(QLatin1Char('<')) && !aText.contains(QLatin1Char('&'))) {
        return aText;
    }
    QTextDocument document;
    document.setHtml(aText);
    return document.toPlainText();
}

// The width a cell's text is drawn in: a rich text as laid out (bold
// parts and all), else the plain text.
inline int TextWidth(const QString& aHtml, const QString& aPlain, const QFont& aFont) {
    if (aHtml.contains(QLatin1Char('<')) || aHtml.contains(QLatin1Char('&'))) {
        QTextDocument document;
        document.setDefaultFont(aFont);
        document.setDocumentMargin(0);
        document.setHtml(aHtml);
        return static_cast<int>(std::ceil(document.idealWidth()));
    }
    return static_cast<int>(std::ceil(QFontMetricsF(aFont).horizontalAdvance(aPlain)));
}

// What a caption needs as the header draws it: the sort arrow's room only
// on the column that shows the arrow.
inline int CaptionNeeds(QHeaderView* aHeader, int aColumn) {
    const bool arrows = aHeader->isSortIndicatorShown();
    aHeader->setSortIndicatorShown(arrows && aHeader->sortIndicatorSection() == aColumn);
    const int width = aHeader->sectionSizeHint(aColumn);
    aHeader->setSortIndicatorShown(arrows);
    return width;
}

// The font a cell of a transfer list is drawn in.
inline TCellFont TransferCellFont(TAdvListView* aView, TListKind aKind) {
    return [aView, aKind](const QModelIndex& index) {
        QFont font = aView->font();
        const int delta = DrawListItemProp(aView, index.row(), index.column(), false, aKind).FontDelta;
        if (delta != 0 && font.pixelSize() > 0) {
            font.setPixelSize(std::max(1, font.pixelSize() + delta));
        } else if (delta != 0) {
            font.setPointSizeF(std::max(1.0, font.pointSizeF() + delta));
        }
        return font;
    };
}

// How a list draws its cells.
struct TCellLook {
    // The font of a cell; none: the view's, as the model's font changes it.
    TCellFont Font;
    // Columns that show a picture, not their text.
    QList<int> Pictures;
    // Cells may hold rich text (drawn without its markup).
    bool Markup = true;
    // Columns the user sized: cut as the user left them, and not counted as
    // width to spare.
    QList<int> SizedByUser = {};
};

// What a list draws narrower than its text while it has width to spare
// (room right of its columns, or columns wider than their own caption and
// cells): a caption, or a cell of a row in sight, of a shown column; empty
// for nothing.
inline QString CutsBesideFreeWidth(QAbstractItemView* aView, QHeaderView* aHeader, const QString& aList,
                                   const TCellLook& aLook = {}) {
    const TCellFont& aFont = aLook.Font;
    const QList<int>& aPictures = aLook.Pictures;
    const QAbstractItemModel* model = aView->model();
    if (!model) {
        return aList + QStringLiteral(" has no model");
    }
    if (!aView->isVisible()) {
        return aList + QStringLiteral(" is not shown");
    }
    const int margin = 2 * (aView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aView) + 1);
    // The rows in sight.
    QList<int> rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QRect rect = aView->visualRect(model->index(row, 0));
        if (rect.isValid() && rect.bottom() >= 0 && rect.top() < aView->viewport()->height()) {
            rows.append(row);
        }
    }
    QStringList cuts;
    int spare = std::max(0, aView->viewport()->width() - aHeader->length());
    for (int column = 0; column < aHeader->count(); ++column) {
        const int width = aHeader->sectionSize(column);
        if (aHeader->isSectionHidden(column) || width <= 1 || aLook.SizedByUser.contains(column)) {
            continue;
        }
        const QString caption = model->headerData(column, Qt::Horizontal).toString();
        int needs = caption.trimmed().isEmpty() ? 0 : CaptionNeeds(aHeader, column);
        if (needs > width) {
            cuts.append(QStringLiteral("caption \"%1\" needs %2 of %3").arg(caption).arg(needs).arg(width));
        }
        if (aPictures.contains(column)) {
            continue;
        }
        for (const int row : rows) {
            const QModelIndex index = model->index(row, column);
            const QString raw = index.data(Qt::DisplayRole).toString();
            const QString text = aLook.Markup ? ReadCellText(raw) : raw;

            if (text.isEmpty()) {
                continue;
            }
            const QFont font = aFont ? aFont(index) : ModelCellFont(aView, index);
            const int cell = TextWidth(aLook.Markup ? raw : QString(), text, font) + margin;
            if (cell > width) {
                cuts.append(QStringLiteral("\"%1\" in \"%2\" needs %3 of %4")
                                .arg(text, caption)
                                .arg(cell)
                                .arg(width));
            }
            needs = std::max(needs, cell);
        }
        if (aHeader->sectionResizeMode(column) != QHeaderView::Fixed) {
            spare += std::max(0, width - needs);
        }
    }
    // Rounding may leave a pixel or two.
    constexpr int cTolerance = 2;
    if (cuts.isEmpty() || spare <= cTolerance) {
        return {};
    }
    return QStringLiteral("%1, %2 pixels wide with %3 to spare, cuts: %4")
        .arg(aList)
        .arg(aView->viewport()->width())
        .arg(spare)
        .arg(cuts.join(QStringLiteral("; ")));
}

// Fails when the list draws a text narrower than it is beside width to
// spare (CutsBesideFreeWidth).
inline void CheckNoCutBesideFreeWidth(QAbstractItemView* aView, QHeaderView* aHeader, const QString& aList,
                                      const TCellLook& aLook = {}) {
    const QString cuts = CutsBesideFreeWidth(aView, aHeader, aList, aLook);
    QVERIFY2(cuts.isEmpty(), qPrintable(cuts));
}

// Fails when the list scrolls sideways while its columns' captions and the
// cells of its rows in sight would all fit its width: a column is wider
// than its texts need.
inline void CheckNoSidewaysScrollWhileTextsFit(QAbstractItemView* aView, QHeaderView* aHeader,
                                               const QString& aList, const TCellLook& aLook = {}) {
    const QAbstractItemModel* model = aView->model();
    QVERIFY(model);
    const int margin = 2 * (aView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aView) + 1);
    int needs = 0;
    QStringList widths;
    for (int column = 0; column < aHeader->count(); ++column) {
        if (aHeader->isSectionHidden(column) || aHeader->sectionSize(column) <= 1) {
            continue;
        }
        int columnNeeds = model->headerData(column, Qt::Horizontal).toString().trimmed().isEmpty()
                              ? 0
                              : CaptionNeeds(aHeader, column);
        if (aHeader->sectionResizeMode(column) == QHeaderView::Fixed || aLook.Pictures.contains(column)) {
            columnNeeds = aHeader->sectionSize(column);
        } else {
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, column);
                const QString raw = index.data(Qt::DisplayRole).toString();
                const QString text = aLook.Markup ? ReadCellText(raw) : raw;
                if (!text.isEmpty()) {
                    const QFont font = aLook.Font ? aLook.Font(index) : ModelCellFont(aView, index);
                    columnNeeds =
                        std::max(columnNeeds, TextWidth(aLook.Markup ? raw : QString(), text, font) + margin);
                }
            }
        }
        needs += columnNeeds;
        widths.append(QStringLiteral("%1 for %2").arg(aHeader->sectionSize(column)).arg(columnNeeds));
    }
    QVERIFY2(needs > aView->viewport()->width() || !aView->horizontalScrollBar()->isVisible(),
             qPrintable(QStringLiteral("%1 scrolls sideways: its texts need %2 of %3 pixels (columns %4)")
                            .arg(aList)
                            .arg(needs)
                            .arg(aView->viewport()->width())
                            .arg(widths.join(QStringLiteral(", ")))));
}

// Fails when a shown panel draws its text narrower than the text without
// ending it with "…" (a text cut through a letter); a panel may also yield
// its room and draw nothing.
inline void CheckPanelsWhole(const QList<QLabel*>& aPanels) {
    for (const QLabel* panel : aPanels) {
        if (!panel->isVisible() || panel->text().trimmed().isEmpty()) {
            continue;
        }
        const QVariant shown = panel->property("shownText");
        const QString drawn = shown.isValid() ? shown.toString() : panel->text();
        const int room = panel->contentsRect().width() - 2 * panel->margin();
        const int needs = panel->fontMetrics().horizontalAdvance(drawn);
        QVERIFY2(drawn.isEmpty() ||
                     (needs <= room && (drawn == panel->text() || drawn.endsWith(QChar(0x2026)))),
                 qPrintable(QStringLiteral("panel %1 draws \"%2\" (%3 pixels) of \"%4\" in %5 pixels")
                                .arg(panel->objectName(), drawn)
                                .arg(needs)
                                .arg(panel->text())
                                .arg(room)));
    }
}

// A list's column narrowed as its user does: the right edge of the
// column's header section dragged by aBy pixels (negative: to the left).
inline void DragColumnEdge(QHeaderView* aHeader, int aColumn, int aBy) {
    QWidget* handle = aHeader->viewport();
    const QPoint edge(aHeader->sectionViewportPosition(aColumn) + aHeader->sectionSize(aColumn) - 1,
                      aHeader->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, edge);
    // In steps, as a hand moves; the header follows each.
    const int steps = std::max(1, std::abs(aBy) / 20);
    for (int step = 1; step <= steps; ++step) {
        QTest::mouseMove(handle, edge + QPoint(aBy * step / steps, 0));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, edge + QPoint(aBy, 0));
}

// A cell of a list as drawn, in device pixels: per pixel how far its darkest
// channel is from white, so the glyphs of any colour (links and plain
// text) on a light background read alike.
inline QImage CellInk(QTreeWidget* aView, int aRow, int aColumn) {
    QTreeWidgetItem* item = aView->topLevelItem(aRow);
    aView->scrollToItem(item);
    const QImage grab = aView->viewport()->grab().toImage();
    const qreal ratio = grab.devicePixelRatio();
    const QRect row = aView->visualItemRect(item);
    const QRect logical(aView->columnViewportPosition(aColumn), row.top(), aView->columnWidth(aColumn),
                        row.height());
    const QRect cell(
        QPoint(qRound(logical.left() * ratio), qRound(logical.top() * ratio)),
        QPoint(qRound((logical.right() + 1) * ratio) - 1, qRound((logical.bottom() + 1) * ratio) - 1));
    QImage ink(cell.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < cell.height(); ++y) {
        for (int x = 0; x < cell.width(); ++x) {
            const QRgb pixel = grab.pixel(cell.left() + x, cell.top() + y);
            ink.setPixel(x, y,
                         qRgb(0, 0, 0) +
                             0x010101 * (255 - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)})));
        }
    }
    return ink;
}

// Ink clear enough to be a glyph's, not its soft edge or the background.
constexpr int cClearInk = 96;

// The rightmost column of a cell's ink, -1 for none.
inline int InkRight(const QImage& aInk) {
    for (int x = aInk.width() - 1; x >= 0; --x) {
        for (int y = 0; y < aInk.height(); ++y) {
            if (qGray(aInk.pixel(x, y)) >= cClearInk) {
                return x;
            }
        }
    }
    return -1;
}

// Two cells' ink alike in their first aWidth columns (the other's missing
// columns count as blank); a few pixels may differ in their soft edges.
inline bool SameInk(const QImage& aOne, const QImage& aOther, int aWidth) {
    if (aOne.height() != aOther.height()) {
        return false;
    }
    const auto at = [](const QImage& image, int x, int y) {
        return x < image.width() ? qGray(image.pixel(x, y)) : qGray(image.pixel(0, y));
    };
    int differ = 0;
    for (int y = 0; y < aOne.height(); ++y) {
        for (int x = 0; x < aWidth; ++x) {
            const int difference = std::abs(at(aOne, x, y) - at(aOther, x, y));
            if (difference > 2 * cClearInk) {
                return false;
            }
            differ += difference > cClearInk / 2 ? 1 : 0;
        }
    }
    return differ <= 2;
}

// The blobs of clear ink in the columns from aLeft on: their bounding boxes.
inline QList<QRect> InkBlobs(const QImage& aInk, int aLeft) {
    QList<QRect> blobs;
    QImage seen(aInk.size(), QImage::Format_Grayscale8);
    seen.fill(0);
    for (int x = aLeft; x < aInk.width(); ++x) {
        for (int y = 0; y < aInk.height(); ++y) {
            if (qGray(seen.pixel(x, y)) != 0 || qGray(aInk.pixel(x, y)) < cClearInk) {
                continue;
            }
            QRect box(x, y, 1, 1);
            QList<QPoint> todo{{x, y}};
            seen.setPixel(x, y, 0xFFFFFFFF);
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                box |= QRect(p, QSize(1, 1));
                for (const QPoint next :
                     {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)}) {
                    if (next.x() >= aLeft && next.x() < aInk.width() && next.y() >= 0 &&
                        next.y() < aInk.height() && qGray(seen.pixel(next)) == 0 &&
                        qGray(aInk.pixel(next)) >= cClearInk) {
                        seen.setPixel(next, 0xFFFFFFFF);
                        todo.append(next);
                    }
                }
            }
            blobs.append(box);
        }
    }
    return blobs;
}

// Fails unless the list's cell (aRow, aColumn), its text wider than the
// cell, is drawn as whole glyphs of its text and an ellipsis after them.
// The rows aPrefixRows hold the text's beginnings, one glyph more each, in
// the same kind of row; aWide is each row's cell as drawn whole in a wider
// column.  The cell must show the ink of a beginning drawn whole in the
// same column, then three dots of one size on one line, and nothing else.
inline void CheckCellEndsInEllipsis(QTreeWidget* aView, int aRow, int aColumn, const QList<int>& aPrefixRows,
                                    const QMap<int, QImage>& aWide) {
    const QImage cut = CellInk(aView, aRow, aColumn);
    const int width = cut.width();
    QVERIFY2(InkRight(aWide.value(aRow)) >= width,
             qPrintable(QStringLiteral("the text fits the %1 pixels of its cell").arg(width)));
    QStringList tried;
    for (const int prefix : aPrefixRows) {
        // A beginning the narrowing left as it was: drawn whole.
        const QImage wide = aWide.value(prefix);
        const int right = InkRight(wide);
        if (right < 0 || right >= width || !SameInk(CellInk(aView, prefix, aColumn), wide, width)) {
            continue;
        }
        if (!SameInk(cut, wide, right + 1)) {
            continue;
        }
        // A link's underline may reach a pixel further than its last glyph.
        const QList<QRect> dots = InkBlobs(cut, right + 2);
        QString looks;
        for (const QRect& dot : dots) {
            looks +=
                QStringLiteral(" %1x%2+%3+%4").arg(dot.width()).arg(dot.height()).arg(dot.x()).arg(dot.y());
        }
        tried.append(QStringLiteral("after row %1 (ink to %2):%3").arg(prefix).arg(right).arg(looks));
        const bool ellipsis =
            dots.size() == 3 && std::all_of(dots.cbegin(), dots.cend(), [&](const QRect& dot) {
                return std::abs(dot.height() - dots[0].height()) <= 1 &&
                       std::abs(dot.width() - dots[0].width()) <= 1 &&
                       std::abs(dot.bottom() - dots[0].bottom()) <= 1 && dot.height() * 3 <= cut.height();
            });
        if (ellipsis) {
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("the cell of %1 pixels is no beginning of its text and an ellipsis; %2")
                         .arg(width)
                         .arg(tried.isEmpty() ? QStringLiteral("its ink matches no beginning drawn whole")
                                              : tried.join(QStringLiteral("; ")))));
}

// Fails unless the cell aRow of a list's column, narrowed by its user from
// wider than its text to about half of it, ends in an ellipsis after whole
// glyphs (CheckCellEndsInEllipsis, which the rows aPrefixRows serve).
inline void CheckNarrowedCellEndsInEllipsis(QTreeWidget* aView, int aColumn, int aRow,
                                            const QList<int>& aPrefixRows) {
    QHeaderView* header = aView->header();
    const int needs = static_cast<QAbstractItemView*>(aView)->sizeHintForColumn(aColumn);
    DragColumnEdge(header, aColumn, needs + 20 - header->sectionSize(aColumn));
    QVERIFY2(header->sectionSize(aColumn) >= needs,
             qPrintable(QStringLiteral("widened to %1 of %2").arg(header->sectionSize(aColumn)).arg(needs)));
    QMap<int, QImage> wide;
    for (const int row : aPrefixRows + QList<int>{aRow}) {
        wide.insert(row, CellInk(aView, row, aColumn));
    }
    const int half = qRound(InkRight(wide.value(aRow)) / aView->devicePixelRatioF() / 2);
    DragColumnEdge(header, aColumn, half - header->sectionSize(aColumn));
    QVERIFY2(
        std::abs(header->sectionSize(aColumn) - half) <= 1,
        qPrintable(QStringLiteral("narrowed to %1, not %2").arg(header->sectionSize(aColumn)).arg(half)));
    CheckCellEndsInEllipsis(aView, aRow, aColumn, aPrefixRows, wide);
}
