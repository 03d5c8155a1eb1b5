/*
 * Status-bar label that paints its own text on one line, cut with a right-side ellipsis to fit its
 * contents rectangle less margins. ShownText and paintEvent use the same width, so the property
 * reports exactly what is drawn.
 */
#include "uStatusPanel.h"

#include <QPainter>
#include <QStyle>

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString TStatusPanel::ShownText() const {
    // E.g. contents width 100 with margin 2 leaves 96 pixels; a negative room is clamped to 0.
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room,
                          static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), ShownText(), foregroundRole());
}
