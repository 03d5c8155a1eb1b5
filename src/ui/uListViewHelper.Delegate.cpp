// The cells of the transfer and batch lists.
#include "uListViewHelper.Delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace {

constexpr int cIconSize = 16;
constexpr int cCellMargin = 3;
const QString cEllipsis = QStringLiteral("\u2026");

// The font of a cell: some columns draw a size smaller than the view.
QFont CellFont(QFont aFont, int aDelta) {
    // Example: a delta of -1 on a 9 point font gives 8 points; a font set in pixels changes its
    // pixel size instead, and neither size drops below 1.
    if (aDelta == 0) {
        return aFont;
    }
    if (aFont.pixelSize() > 0) {
        aFont.setPixelSize(std::max(1, aFont.pixelSize() + aDelta));
    } else {
        aFont.setPointSizeF(std::max(1.0, aFont.pointSizeF() + aDelta));
    }
    return aFont;
}

// Cells laid out lately, by font and text: a repaint of the rows in sight
// lays out only the cells whose text changed.  Drawing is the main
// thread's.
constexpr int cLaidOutCells = 1024;

} // namespace

const QTextDocument& TListItemDelegate::LaidOutDocument(const QString& aHtml, const QFont& aFont) {
    // A static cache of at most 1024 documents, each at QCache's default cost of 1, drops the
    // least recently used document past that. A returned reference is good only until a later call
    // evicts that document, so callers use it at once.
    static QCache<QString, QTextDocument> laidOut(cLaidOutCells);
    // The NUL keeps the font key and the text apart in the key.
    const QString key = aFont.key() + QChar(0) + aHtml;
    if (QTextDocument* document = laidOut.object(key)) {
        return *document;
    }
    auto* document = new QTextDocument;
    SetUpDocument(*document, aHtml, aFont);
    document->documentLayout(); // laid out once, here
    laidOut.insert(key, document);
    return *document;
}

QString TListItemDelegate::ListHtmlToQt(const QString& aHtml) {
    // The lists' FONT tags: "bgcolor" is the text's background, which Qt's
    // rich text ignores, and "size" is in points, where Qt reads the HTML
    // sizes 1 to 7 (and takes 9 as its largest).
    static const QRegularExpression fontTag(QStringLiteral("<font\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression attribute(QStringLiteral("\\b(bgcolor|size)\\s*=\\s*\"([^\"]*)\""),
                                              QRegularExpression::CaseInsensitiveOption);
    // Text without any FONT tag is returned as it is.
    if (!aHtml.contains(QLatin1String("<font"), Qt::CaseInsensitive)) {
        return aHtml;
    }
    QString html;
    qsizetype done = 0;
    // Each tag is rebuilt, and the text between tags is copied unchanged from the end of the last
    // tag.
    for (const QRegularExpressionMatch& tag : fontTag.globalMatch(aHtml)) {
        QString text = tag.captured();
        QStringList style;
        for (const QRegularExpressionMatch& found : attribute.globalMatch(tag.captured())) {
            const QString value = found.captured(2).trimmed();
            const bool size = found.captured(1).compare(QLatin1String("size"), Qt::CaseInsensitive) == 0;
            // A size that is not a positive number adds no style, but its attribute is still
            // removed below.
            const int points = size ? value.toInt() : 0;
            if (!size) {
                style.append(QStringLiteral("background-color:") + value);
            } else if (points > 0) {
                style.append(QStringLiteral("font-size:%1pt").arg(points));
            }
        }
        text.replace(attribute, QString());
        if (!style.isEmpty()) {
            // Position 5 is just after "<font", which has the same length in any letter case.
            // Example: <font size="8" bgcolor="#ff0"> becomes <font
            // style="font-size:8pt;background-color:#ff0"  >.
            text.insert(5, QStringLiteral(" style=\"") + style.join(QLatin1Char(';')) + QLatin1Char('"'));
        }
        html += QStringView(aHtml).mid(done, tag.capturedStart() - done);
        html += text;
        done = tag.capturedEnd();
    }
    // The tail after the last tag.
    html += QStringView(aHtml).mid(done);
    return html;
}

// Margin 0 and no wrapping keep the text on one line whose idealWidth is the width of the text
// alone, which RichTextCut and the cell widths rely on.
void TListItemDelegate::SetUpDocument(QTextDocument& aDocument, const QString& aHtml, const QFont& aFont) {
    aDocument.setDefaultFont(aFont);
    aDocument.setDocumentMargin(0);
    QTextOption option = aDocument.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    aDocument.setDefaultTextOption(option);
    aDocument.setHtml(ListHtmlToQt(aHtml));
}

TListItemDelegate::TListItemDelegate(TAdvListView* aView, TListKind aKind, TColumns aColumns)
    : QStyledItemDelegate(aView), FView(aView), FKind(aKind), FColumns(std::move(aColumns)) {}

QRect TListItemDelegate::CellRect(const QRect& aRowRect, const QModelIndex& aIndex) const {
    // The cell is the row minus the band above it, which can differ by index, and the band below.
    return aRowRect.adjusted(0, FView->BandAbove(aIndex), 0, -FView->BandBelow());
}

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {CellWidth(option, index), FView->ItemHeight() + FView->BandAbove(index) + FView->BandBelow()};
}

int TListItemDelegate::CellWidth(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
    // As wide as the cell is drawn: the picture, the bar's figure, or the
    // text in its own font (a rich text as laid out, without its tags).
    if (aIndex.column() == FColumns.IconColumn) {
        // The picture column is always 22 pixels wide: 16 plus 3 on each side.
        return cIconSize + 2 * cCellMargin;
    }
    const TListItemProp prop = DrawListItemProp(FView, aIndex.row(), aIndex.column(), false, FKind);
    const QFont font = CellFont(aOption.font, prop.FontDelta);
    // A progress value of 0 or more draws a bar, so the width fits the percent text, plus the
    // margins and the 2 pixels by which the bar is inset.
    if (FColumns.ProgressRole >= 0) {
        const QVariant progress = aIndex.data(FColumns.ProgressRole);
        if (progress.isValid() && progress.toInt() >= 0) {
            return QFontMetrics(font).horizontalAdvance(QStringLiteral("%1%").arg(progress.toInt())) +
                   2 * cCellMargin + 2;
        }
    }
    const QString text = aIndex.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        return 0;
    }
    if (FColumns.Rich.contains(aIndex.column())) {
        return RichCellWidth(text, font);
    }
    // Rounded up, so fractional advances never cut the last glyph.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 2 * cCellMargin;
}

int TListItemDelegate::RichCellWidth(const QString& aHtml, const QFont& aFont) {
    return static_cast<int>(std::ceil(LaidOutDocument(aHtml, aFont).idealWidth())) + 2 * cCellMargin;
}

// Returns where the visible text ends: the whole width when it fits, else the last glyph boundary
// that leaves room for the ellipsis, or 0 when none does. Example: width 100 and an ellipsis 10
// wide leave room for 90.
qreal TListItemDelegate::RichTextCut(const QTextDocument& aDocument, const QFont& aFont, qreal aWidth) {
    const qreal whole = aDocument.idealWidth();
    if (whole <= aWidth) {
        return whole;
    }
    const QTextLayout* layout = aDocument.firstBlock().layout();
    const qreal room = aWidth - QFontMetricsF(aFont).horizontalAdvance(cEllipsis);
    if (!layout || layout->lineCount() == 0 || room <= 0) {
        return 0;
    }
    // Between two glyphs, never through one.
    const QTextLine line = layout->lineAt(0);
    int position = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
    // xToCursor can give a position whose x lies past the room; the loop steps back by cursor
    // positions, not by characters, until it fits.
    while (position > 0 && line.cursorToX(position) > room) {
        position = layout->previousCursorPosition(position);
    }
    return position > 0 ? line.cursorToX(position) : 0;
}

void TListItemDelegate::DrawRichText(QPainter* aPainter, const QRect& aRect, const QString& aHtml,
                                     const QFont& aFont, const QColor& aColor) {
    const QTextDocument& document = LaidOutDocument(aHtml, aFont);
    aPainter->save();
    // Centred vertically; a document taller than the cell starts at the cell's top.
    const int top =
        aRect.top() + std::max(0, (aRect.height() - static_cast<int>(document.size().height())) / 2);
    aPainter->translate(aRect.left() + cCellMargin, top);
    // aTop is the cell's top in the translated coordinates, zero or negative, so the clip covers
    // exactly the cell's height.
    DrawDocumentCut(aPainter, document, aFont, aRect.width() - 2 * cCellMargin, aRect.top() - top,
                    aRect.height(), aColor);
    aPainter->restore();
}

void TListItemDelegate::DrawDocumentCut(QPainter* aPainter, const QTextDocument& aDocument,
                                        const QFont& aFont, qreal aWidth, qreal aTop, qreal aHeight,
                                        const QColor& aColor) {
    const qreal cut = RichTextCut(aDocument, aFont, aWidth);
    // When the text fits, the cut equals the ideal width and nothing is elided.
    const bool elided = cut < aDocument.idealWidth();
    aPainter->save();
    // When elided, the clip ends at the cut, so the ellipsis drawn at the cut follows the last
    // whole glyph.
    const QRectF clip(0, aTop, elided ? cut : aWidth, aHeight);
    aPainter->setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    // Only the default text colour is set; spans with a colour of their own keep it.
    context.palette.setColor(QPalette::Text, aColor);
    context.clip = clip;
    aDocument.documentLayout()->draw(aPainter, context);
    const QTextLayout* layout = aDocument.firstBlock().layout();
    if (elided && layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineAt(0);
        // The ellipsis lies outside the clip, so clipping is turned off for it, and it is drawn on
        // the first line's baseline.
        aPainter->setClipping(false);
        aPainter->setFont(aFont);
        aPainter->setPen(aColor);
        aPainter->drawText(QPointF(cut, line.y() + line.ascent()), cEllipsis);
    }
    aPainter->restore();
}

QString TListItemDelegate::AnchorAt(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex,
                                    const QPoint& aPos) const {
    if (!FColumns.Rich.contains(aIndex.column())) {
        return {};
    }
    const QRect cell = CellRect(aOption.rect, aIndex);
    const TListItemProp prop = DrawListItemProp(FView, aIndex.row(), aIndex.column(), false, FKind);
    const QFont font = CellFont(FView->font(), prop.FontDelta);
    QTextDocument document;
    SetUpDocument(document, aIndex.data(Qt::DisplayRole).toString(), font);
    // The same centring and margin as DrawRichText, so the point maps onto the document as it was
    // drawn.
    const int top =
        cell.top() + std::max(0, (cell.height() - static_cast<int>(document.size().height())) / 2);
    return document.documentLayout()->anchorAt(QPointF(aPos.x() - cell.left() - cCellMargin, aPos.y() - top));
}

void TListItemDelegate::DrawProgress(QPainter* aPainter, const QRect& aRect, int aPercent,
                                     const QFont& aFont) const {
    const QRect bar = aRect.adjusted(1, 1, -1, -1);
    // Example: a cell 102 pixels wide gives a bar 100 wide, and 37% fills 37 pixels; values
    // outside 0 to 100 are clamped for the fill, while the text shows the value as given.
    const int filled = bar.width() * std::clamp(aPercent, 0, 100) / 100;
    const QRect done(bar.left(), bar.top(), filled, bar.height());
    const QRect left(bar.left() + filled, bar.top(), bar.width() - filled, bar.height());
    const QString text = QStringLiteral("%1%").arg(aPercent);
    aPainter->save();
    aPainter->setFont(aFont);
    aPainter->fillRect(left, QColor(QLatin1String(cProgressTo)));
    aPainter->fillRect(done, QColor(QLatin1String(cProgressFrom)));
    // The text in the colour of the part it stands on.
    aPainter->setClipRect(left);
    aPainter->setPen(QColor(QLatin1String(cProgressTextTo)));
    aPainter->drawText(bar, Qt::AlignCenter, text);
    // The text is drawn twice, each time clipped to one part, so each half of a glyph takes the
    // colour of the part it stands on.
    aPainter->setClipRect(done);
    aPainter->setPen(QColor(QLatin1String(cProgressTextFrom)));
    aPainter->drawText(bar, Qt::AlignCenter, text);
    aPainter->setClipping(false);
    aPainter->setPen(QColor(Qt::gray));
    // The rectangle is one pixel smaller because a one-pixel outline covers its width and height
    // plus one.
    aPainter->drawRect(bar.adjusted(0, 0, -1, -1));
    aPainter->restore();
}

void TListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect cell = CellRect(option.rect, index);
    // The selection only changes the colours DrawListItemProp returns.
    const bool selected = option.state & QStyle::State_Selected;
    const TListItemProp prop = DrawListItemProp(FView, index.row(), index.column(), selected, FKind);
    painter->fillRect(cell, prop.Background);
    // Only the right and bottom edges are drawn, so neighbouring cells share single lines.
    if (FView->GridLines()) {
        painter->save();
        painter->setPen(QColor(Qt::lightGray));
        painter->drawLine(cell.topRight(), cell.bottomRight());
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        painter->restore();
    }
    const QFont font = CellFont(option.font, prop.FontDelta);
    // The picture column draws the image its role names from the transfer images; an index out of
    // range leaves only the background.
    if (index.column() == FColumns.IconColumn) {
        const int image = index.data(FColumns.IconRole).toInt();
        const TImageList& images = TransferImages();
        if (image >= 0 && image < images.size()) {
            const QRect target(cell.left() + cCellMargin, cell.top() + (cell.height() - cIconSize) / 2,
                               cIconSize, cIconSize);
            images[image].paint(painter, target);
        }
        return;
    }
    // A progress value of 0 or more draws a bar in place of the cell's text.
    if (FColumns.ProgressRole >= 0) {
        const QVariant progress = index.data(FColumns.ProgressRole);
        if (progress.isValid() && progress.toInt() >= 0) {
            DrawProgress(painter, cell, progress.toInt(), font);
            return;
        }
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        return;
    }
    if (FColumns.Rich.contains(index.column())) {
        DrawRichText(painter, cell, text, font, prop.Text);
        return;
    }
    // The model's alignment is kept, and the text is always centred vertically and elided at the
    // right to fit between the margins.
    const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    painter->save();
    painter->setFont(font);
    painter->setPen(prop.Text);
    const QRect textRect = cell.adjusted(cCellMargin, 0, -cCellMargin, 0);
    painter->drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter),
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}
