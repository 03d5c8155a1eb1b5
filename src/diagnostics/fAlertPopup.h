#pragma once

#include "uAlertsManager.h"

#include <QWidget>

class QVBoxLayout;

// The small frameless window that shows alerts when the desktop has no
// notification service: the product title, then one block per alert (its
// picture and title, and its file name as a link, or the credit line in
// red).  Every
// text is shown as plain text.  It never takes the focus and sits in the
// screen's bottom-right corner, 5 pixels from its edges.
class TfrmAlertPopup : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAlertPopup(QWidget* parent = nullptr);

    // aLinkKey < 0: a message without a link.
    void AddMessage(tQDVAlertMsgType aKind, const QString& aTitle, const QString& aShownName, int aLinkKey);
    void ClearMessages();
    int MessageCount() const;
    // Sizes the window to its messages and shows it in its corner.
    void ShowInCorner();

signals:
    void LinkClicked(int aLinkKey);

private:
    QVBoxLayout* FMessages;
};
