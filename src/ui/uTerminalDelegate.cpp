#include "uTerminalDelegate.h"

#include "uListViewHelper.Delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

QColor FromBGR(quint32 aValue) {
    return QColor(static_cast<int>(aValue & 0xFF), static_cast<int>((aValue >> 8) & 0xFF),
                  static_cast<int>((aValue >> 16) & 0xFF));
}

// The message laid out on one line with no margin of its own: the style's
// text rectangle of the cell gives the room, as for the other columns.
void PrepareDocument(QTextDocument& document, const QStyleOptionViewItem& option, const QString& html) {
    document.setDefaultFont(option.font);
    document.setDocumentMargin(0);
    document.setHtml(html);
}

QStyle* StyleOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

// The room the style gives the one-line texts of the other columns: its
// text rectangle less its text margin on both sides.
QRect MessageRoom(const QStyleOptionViewItem& option) {
    QStyle* style = StyleOf(option);
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    return text.adjusted(margin, 0, -margin, 0);
}

// Where the message's first line starts in the cell: placed as the style
// places the one-line texts of the other columns (its text margin, centred
// in the height), so the columns share one baseline.
QPoint MessageOrigin(const QStyleOptionViewItem& option) {
    const QRect room = MessageRoom(option);
    const int line = QFontMetrics(option.font).height();
    return {room.left(), room.top() + (room.height() - line) / 2};
}

} // namespace

TTerminalDelegate::TTerminalDelegate(const std::array<quint32, 100>* aColors, QObject* parent)
    : QStyledItemDelegate(parent), FColors(aColors) {}

QColor TTerminalDelegate::RowColor(const QString& aKind) const {
    bool ok = false;
    const int kind = aKind.toInt(&ok);
    if (!ok || kind < 0 || kind > 99 || (*FColors)[static_cast<size_t>(kind)] == 0) {
        return Qt::white;
    }
    return FromBGR((*FColors)[static_cast<size_t>(kind)]);
}

void TTerminalDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!(opt.state & QStyle::State_Selected)) {
        painter->fillRect(opt.rect, RowColor(index.siblingAtColumn(cKindColumn).data().toString()));
    }
    if (index.column() != cMessageColumn) {
        opt.backgroundBrush = Qt::NoBrush;
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    QTextDocument document;
    PrepareDocument(document, opt, opt.text);
    const QPoint origin = MessageOrigin(opt);
    opt.text.clear();
    // The style draws the cell without its text (the base class would take
    // the text from the model again and draw it a second time, tags and all).
    StyleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    // A message wider than its room ends in an ellipsis, as the other
    // columns' texts and the transfer lists' cells do.
    painter->save();
    painter->translate(origin);
    TListItemDelegate::DrawDocumentCut(painter, document, opt.font, MessageRoom(opt).width(),
                                       opt.rect.top() - origin.y(), opt.rect.height(),
                                       opt.palette.color(QPalette::Text));
    painter->restore();
}

QSize TTerminalDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == cMessageColumn) {
        // The row is made as tall as the message's line, whatever its markup.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QTextDocument document;
        PrepareDocument(document, opt, opt.text);
        const int margin = 2 * StyleOf(opt)->pixelMetric(QStyle::PM_FocusFrameVMargin, &opt, opt.widget);
        size.setHeight(
            std::max(size.height(), static_cast<int>(std::ceil(document.size().height())) + margin));
        // As wide as its text is laid out, not its markup, with the margins
        // the other columns' texts have on both sides.
        const int textMargin = MessageOrigin(opt).x() - opt.rect.left();
        size.setWidth(static_cast<int>(std::ceil(document.idealWidth())) + 2 * std::max(0, textMargin));
    }
    return size;
}

QString TTerminalDelegate::LinkAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                  const QPoint& aPos) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QTextDocument document;
    PrepareDocument(document, opt, opt.text);
    return document.documentLayout()->anchorAt(aPos - MessageOrigin(opt));
}

bool TTerminalDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (index.column() == cMessageColumn && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QString link = LinkAt(option, index, mouse->position().toPoint());
            if (!link.isEmpty()) {
                emit LinkClicked(link);
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
