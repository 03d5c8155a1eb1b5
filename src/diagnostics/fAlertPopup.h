#pragma once

#include "uAlertsManager.h"

#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

// The small frameless window that shows alerts when the desktop has no
// notification service: the product title, then one block per alert (its
// picture and title, and its file name as a link, or the credit line in
// red).  Every
// text is shown as plain text.  It never takes the focus and sits in the
// screen's bottom-right corner, 5 pixels from its edges.  It shows a page of
// at most cPageSize alerts, with buttons to the other pages when there are
// more (hundreds of downloads may end at once): the window stays small, and
// only the page shown is made of widgets.
class TfrmAlertPopup : public QWidget {
    Q_OBJECT

public:
    static constexpr int cPageSize = 5;

    explicit TfrmAlertPopup(QWidget* parent = nullptr);

    // aLinkKey < 0: a message without a link.
    void AddMessage(tQDVAlertMsgType aKind, const QString& aTitle, const QString& aShownName, int aLinkKey);
    void ClearMessages();
    int MessageCount() const;
    // Shows the first page, sized to its messages, in the window's corner.
    void ShowInCorner();

signals:
    void LinkClicked(int aLinkKey);
    // The user turned a page: the window is being read.
    void PageTurned();

private:
    struct TMessage {
        tQDVAlertMsgType Kind;
        QString Title;
        QString ShownName;
        int LinkKey;
    };

    QWidget* MessageWidget(const TMessage& aMessage);
    void ShowPage(int aPage);
    void RemovePageWidgets();
    int PageCount() const;
    void FitInCorner();

    QList<TMessage> FAll;
    int FPage = 0;
    QVBoxLayout* FMessages;
    QWidget* FPager;
    QToolButton* FPrevious;
    QToolButton* FNext;
    QLabel* FPageLabel;
};
