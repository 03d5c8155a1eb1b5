#pragma once

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

// A link in a dialog: its plain text underlined in olive, a hand cursor, and
// an action on a left click.
class TLinkLabel : public QLabel {
public:
    explicit TLinkLabel(QWidget* parent, const char* aName) : QLabel(parent) {
        setObjectName(QLatin1String(aName));
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        setStyleSheet(QStringLiteral("color: olive;"));
    }

    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) {
            OnClick();
        }
        QLabel::mouseReleaseEvent(event);
    }
};

// The gradient bottom panel of the information dialogs with their close
// button (btnClose, which accepts the dialog).
inline QWidget* NewCloseButtonPanel(QDialog* aDialog, QPushButton*& aButton) {
    auto* bottom = new QWidget(aDialog);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setFixedHeight(45);
    bottom->setStyleSheet(QStringLiteral("#pnlBottom { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                         "stop:0 #f4f4f4, stop:1 #d8d8d8); }"));
    aButton = new QPushButton(bottom);
    aButton->setObjectName(QStringLiteral("btnClose"));
    aButton->move(0, 10);
    QObject::connect(aButton, &QPushButton::clicked, aDialog, &QDialog::accept);
    return bottom;
}
