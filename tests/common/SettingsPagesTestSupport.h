#pragma once

// The settings dialog's pages as a user walks them: a click on a page's
// node in the tree, and the scroll bars a page shows (header only: only the
// ui tests link Qt Widgets).

#include "fSettings.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <algorithm>

// A click on the tree's node of the page.
inline void ClickSettingsNode(QTreeWidget* aTree, int aPage) {
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() == aPage) {
            aTree->scrollToItem(*it);
            QTest::mouseClick(aTree->viewport(), Qt::LeftButton, {}, aTree->visualItemRect(*it).center());
            return;
        }
    }
}

// What a window manager takes from the dialog as it keeps Qt's size
// steps: at a fractional scale Qt asks for sizes in whole device pixels
// of the scale (two at 1.5), and the window manager rounds the window's
// size down to them; the widget's size is the rounded one scaled back.
inline QSize LostToSizeSteps(const QWidget* aDialog) {
    const qreal ratio = aDialog->devicePixelRatioF();
    const int step = std::max(1, qRound(ratio));
    const auto kept = [&](int length) {
        const int device = qRound(length * ratio);
        return qRound((device - device % step) / ratio);
    };
    return {aDialog->width() - kept(aDialog->width()), aDialog->height() - kept(aDialog->height())};
}
// A shown page whose content fits its room yet shows a scroll bar, or
// would once a window manager has sized the dialog.
inline QString NeedlessScrollBars(QStackedWidget* aPages, int aNumber, QSize aLost) {
    auto* scroller = qobject_cast<QScrollArea*>(aPages->currentWidget());
    if (!scroller || !scroller->widget()) {
        return QStringLiteral("page %1 cannot scroll").arg(aNumber);
    }
    const QWidget* page = scroller->widget();
    const QScrollBar* across = scroller->horizontalScrollBar();
    const QScrollBar* down = scroller->verticalScrollBar();
    // The room without scroll bars, and what the page needs in it.
    const QSize room = scroller->viewport()->size() + QSize(down->isVisible() ? down->width() : 0,
                                                            across->isVisible() ? across->height() : 0);
    const QSize least = page->minimumSizeHint();
    const int height = page->hasHeightForWidth()
                           ? std::max(least.height(), page->heightForWidth(room.width()))
                           : least.height();
    const QSize needs(least.width(), height);
    const auto describe = [&](const QSize& aRoom) {
        return QStringLiteral("page %1 (%2x%3 in %4x%5)")
            .arg(aNumber)
            .arg(needs.width())
            .arg(needs.height())
            .arg(aRoom.width())
            .arg(aRoom.height());
    };
    if (needs.width() > room.width() || needs.height() > room.height()) {
        return {};
    }
    if (across->isVisible() || down->isVisible()) {
        return describe(room) + QStringLiteral(" shows a scroll bar");
    }
    const QSize kept = room - aLost;
    if (needs.width() > kept.width() || needs.height() > kept.height()) {
        return describe(kept) + QStringLiteral(" scrolls once a window manager keeps Qt's size steps");
    }
    return {};
}

// The pages in the order the tree shows them, as a user walks them.
inline QList<int> SettingsPagesInTreeOrder(QTreeWidget* aTree) {
    QList<int> pages;
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        pages << (*it)->data(0, Qt::UserRole).toInt();
    }
    return pages;
}

// The language chosen as a user does: its page, then a click on its file in
// the list.  What went wrong, if anything.
inline QStringList ChooseSettingsLanguage(QWidget* aDialog, const QString& aFile) {
    auto* tree = aDialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    auto* languages = aDialog->findChild<QListWidget*>(QStringLiteral("listLanguages"));
    ClickSettingsNode(tree, TfrmSettings::pgLanguage);
    const QList<QListWidgetItem*> wanted = languages->findItems(aFile, Qt::MatchExactly);
    if (!languages->isVisible() || wanted.isEmpty()) {
        return {QStringLiteral("no %1 to choose").arg(aFile)};
    }
    languages->scrollToItem(wanted.first());
    QTest::mouseClick(languages->viewport(), Qt::LeftButton, {},
                      languages->visualItemRect(wanted.first()).center());
    if (GetLanguageManager()->LanguageFile() != aFile) {
        return {QStringLiteral("%1 not chosen").arg(aFile)};
    }
    return {};
}

// Every page opened from the tree; the ones that scroll content that fits.
inline QStringList NeedlessScrollBarsOnEveryPage(QWidget* aDialog) {
    auto* tree = aDialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    auto* pages = aDialog->findChild<QStackedWidget*>(QStringLiteral("PageControl1"));
    QStringList wrong;
    for (const int page : SettingsPagesInTreeOrder(tree)) {
        ClickSettingsNode(tree, page);
        const QString needless = NeedlessScrollBars(pages, page, LostToSizeSteps(aDialog));
        if (!needless.isEmpty()) {
            wrong << needless;
        }
    }
    return wrong;
}
