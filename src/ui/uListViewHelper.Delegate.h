#pragma once

#include "uListViewHelper.h"

#include <QSet>
#include <QStyledItemDelegate>
#include <QTextDocument>

// Draws the cells of the transfer and batch lists: the shared colours, the
// status picture, the progress bar ("%d%", green over white), and cells
// whose text is rich text (escaped names, links) through a text document,
// so a link can be found under the mouse.  Plain cells are drawn as text,
// whatever they hold.
class TListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    struct TColumns {
        // Rich-text columns.
        QSet<int> Rich;
        // The column of the status picture (its text is not drawn), -1 none.
        int IconColumn = -1;
        int IconRole = -1;
        // The role of a progress percentage (-1 for none: the text shows).
        int ProgressRole = -1;
    };

    TListItemDelegate(TAdvListView* aView, TListKind aKind, TColumns aColumns);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The link under a point of a rich cell, empty for none.
    QString AnchorAt(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex,
                     const QPoint& aPos) const;
    // The cell's area without the bands above and below it.
    QRect CellRect(const QRect& aRowRect, const QModelIndex& aIndex) const;
    // The lists' rich text as Qt's reads it: a FONT tag's "bgcolor" becomes
    // the text's background and its "size" a size in points.
    static QString ListHtmlToQt(const QString& aHtml);
    // A cell's rich text laid out as it is drawn: one line, no margins, in
    // the lists' own rich text (ListHtmlToQt).
    static void SetUpDocument(QTextDocument& aDocument, const QString& aHtml, const QFont& aFont);
    // The width a rich cell needs to show its text whole, with its margins.
    static int RichCellWidth(const QString& aHtml, const QFont& aFont);
    // Where a laid-out rich text is cut to fit aWidth with an ellipsis after
    // it: at the last gap between glyphs that leaves room for the ellipsis;
    // the text's whole width when it fits.
    static qreal RichTextCut(const QTextDocument& aDocument, const QFont& aFont, qreal aWidth);
    // Draws a rich text in a rectangle in one colour (links keep theirs);
    // a text too wide ends in an ellipsis.
    static void DrawRichText(QPainter* aPainter, const QRect& aRect, const QString& aHtml, const QFont& aFont,
                             const QColor& aColor);
    // Draws a laid-out one-line rich text from the painter's origin in
    // aWidth, clipped to the band aTop..aTop+aHeight; a text too wide ends
    // in an ellipsis after its last whole glyph that leaves room for it.
    static void DrawDocumentCut(QPainter* aPainter, const QTextDocument& aDocument, const QFont& aFont,
                                qreal aWidth, qreal aTop, qreal aHeight, const QColor& aColor);

    // The progress bar's colours.
    static constexpr const char* cProgressFrom = "#2E8109";
    static constexpr const char* cProgressTo = "#FFFFFF";
    static constexpr const char* cProgressTextFrom = "#FFFFFF";
    static constexpr const char* cProgressTextTo = "#400000";

private:
    // The width the cell's content is drawn in, with its margins.
    int CellWidth(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const;
    // The cell's document as SetUpDocument makes it, kept for the next paint.
    static const QTextDocument& LaidOutDocument(const QString& aHtml, const QFont& aFont);
    void DrawProgress(QPainter* aPainter, const QRect& aRect, int aPercent, const QFont& aFont) const;

    TAdvListView* FView;
    TListKind FKind;
    TColumns FColumns;
};
