#pragma once

// Finds texts a window draws shorter than they are: the cells and captions
// of a list beside width it leaves free, and status-bar panels cut through a
// letter (header only: only the ui tests link Qt Widgets).

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

// The main window's size where users have it: as it opens on 1280 x 800
// (and at scale 1.5 on 1920 x 1080), on 1024 x 768, and at scale 2 on
// 1366 x 768, each in Czech and English: rows "<language> <screen>" of the
// columns "language" and "window".
inline void AddScreenRows() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("window");
    const QList<std::pair<const char*, QSize>> sizes{
        {"1280x800", {1080, 600}}, {"1024x768", {1014, 700}}, {"scale 2 on 1366x768", {683, 360}}};
    for (const char* language : {"cestina.lng", "english.lng"}) {
        for (const auto& [name, size] : sizes) {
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

// How a list draws its cells.
struct TCellLook {
    // The font of a cell; none: the view's, as the model's font changes it.
    TCellFont Font;
    // Columns that show a picture, not their text.
    QList<int> Pictures;
    // Cells may hold rich text (drawn without its markup).
    bool Markup = true;
};

// Fails when a caption, or a cell of a row in sight, of a shown column is
// drawn narrower than its text while the list has width to spare: room
// right of its columns, or columns wider than their own caption and cells.
inline void CheckNoCutBesideFreeWidth(QAbstractItemView* aView, QHeaderView* aHeader, const QString& aList,
                                      const TCellLook& aLook = {}) {
    const TCellFont& aFont = aLook.Font;
    const QList<int>& aPictures = aLook.Pictures;
    const QAbstractItemModel* model = aView->model();
    QVERIFY(model);
    QVERIFY2(aView->isVisible(), qPrintable(aList + QStringLiteral(" is not shown")));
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
        if (aHeader->isSectionHidden(column) || width <= 1) {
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
    QVERIFY2(cuts.isEmpty() || spare <= cTolerance,
             qPrintable(QStringLiteral("%1, %2 pixels wide with %3 to spare, cuts: %4")
                            .arg(aList)
                            .arg(aView->viewport()->width())
                            .arg(spare)
                            .arg(cuts.join(QStringLiteral("; ")))));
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
