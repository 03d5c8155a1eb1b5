#include "uTerminalDelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

namespace {

QColor FromBGR(quint32 aValue) {
    return QColor(static_cast<int>(aValue & 0xFF), static_cast<int>((aValue >> 8) & 0xFF),
                  static_cast<int>((aValue >> 16) & 0xFF));
}

void PrepareDocument(QTextDocument& document, const QStyleOptionViewItem& option, const QString& html) {
    document.setDefaultFont(option.font);
    document.setDocumentMargin(2);
    document.setHtml(html);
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
    const QString html = opt.text;
    opt.text.clear();
    // The style draws the cell without its text (the base class would take
    // the text from the model again and draw it a second time, tags and all).
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    QTextDocument document;
    PrepareDocument(document, opt, html);
    painter->save();
    painter->translate(opt.rect.topLeft());
    const QRect clip(0, 0, opt.rect.width(), opt.rect.height());
    painter->setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QString TTerminalDelegate::LinkAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                  const QPoint& aPos) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QTextDocument document;
    PrepareDocument(document, opt, opt.text);
    return document.documentLayout()->anchorAt(aPos - opt.rect.topLeft());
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
