#pragma once

#include <QStyledItemDelegate>

#include <array>

// Draws the rows of the transfer log: the background by the row's kind
// code (hidden last column), the message column as HTML with its links,
// and reports a clicked link.  The message text is escaped HTML already
// (s_LinkifyURLs), so nothing the service sent can add markup.
class TTerminalDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int cMessageColumn = 1;
    static constexpr int cKindColumn = 3;

    // aColors: background per kind code 0..99 as $00BBGGRR values.
    TTerminalDelegate(const std::array<quint32, 100>* aColors, QObject* parent);

    // The background of a row of that kind code text: white for a code
    // outside 0..99, a text that is no number, or a colour of 0.
    QColor RowColor(const QString& aKind) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void LinkClicked(const QString& aLink);

private:
    // The link under the point of the message cell, empty for none.
    QString LinkAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& aPos) const;

    const std::array<quint32, 100>* FColors;
};
