#pragma once

// The add-download dialog's widgets as its tests reach them, and the
// download list it fills.

#include "fAddDownload.h"
#include "uDownload.Views.h"
#include "uDownload.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace AddDownloadTest {

inline QPushButton* Button(QWidget* aDialog, const char* aName) {
    return aDialog->findChild<QPushButton*>(QLatin1String(aName));
}
inline QPlainTextEdit* Memo(QWidget* aDialog) {
    return aDialog->findChild<QPlainTextEdit*>(QStringLiteral("MemoURL"));
}
inline QComboBox* Accounts(QWidget* aDialog) {
    return aDialog->findChild<QComboBox*>(QStringLiteral("ComboAccounts"));
}
// The text of a message box.
inline QString BoxText(QWidget* aBox) {
    const QLabel* label = aBox->findChild<QLabel*>(QStringLiteral("lblMessage"));
    return label ? label->text() : QString();
}

// Types the lines into the memo as the user would.
inline void TypeLines(QPlainTextEdit* aMemo, const QStringList& aLines) {
    aMemo->setFocus();
    for (const QString& line : aLines) {
        QTest::keyClicks(aMemo, line);
        QTest::keyClick(aMemo, Qt::Key_Return);
    }
}

inline QStringList ListedURLs() {
    QStringList urls;
    for (const TDownloadPtr& d : GetDownloadList()) {
        urls.append(d->fvURL.Get());
    }
    return urls;
}
inline QStringList ListedAccounts() {
    QStringList accounts;
    for (const TDownloadPtr& d : GetDownloadList()) {
        accounts.append(d->fvAccount.Get());
    }
    return accounts;
}

// Empties the download list once the file-information workers of the added
// links have ended; false when they did not end.
inline bool ClearDownloadList() {
    const bool ended = QTest::qWaitFor(
        [] {
            return std::none_of(GetDownloadList().cbegin(), GetDownloadList().cend(),
                                [](const TDownloadPtr& d) { return d->DownFileInfoThreadRunning(); });
        },
        30000);
    GetDownloadList().clear();
    TuDownloadViews::Model()->Clear();
    return ended;
}

} // namespace AddDownloadTest
