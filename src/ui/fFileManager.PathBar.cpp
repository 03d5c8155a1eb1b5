/*
 * Builds a path bar: a row of buttons, one for each folder from the root down to FCurrent, plus a
 * drop-down menu of visited folders with the most recent first. The buttons are rebuilt from
 * FCurrent whenever it changes, and the menu is rebuilt from FDropDown each time it opens. A click
 * on a path button or a menu entry goes through Choose, which makes that folder current and emits
 * FolderChosen. RemoveFolder and Clear remove folders from both the list and the path. The shared
 * pointers held by FDropDown, FCurrent and the button and entry lambdas keep those folders alive
 * until then.
 */
#include "fFileManager.PathBar.h"

#include "uServerFiles.Views.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMenu>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

// True when the folder is aAncestor or lies below it.
bool IsSameOrBelow(const TServerFolder* aFolder, const TServerFolder* aAncestor) {
    // Holds each ancestor's shared pointer across a loop step, so the raw pointer the loop moves
    // to stays valid until the next step replaces it.
    std::shared_ptr<TServerFolder> parent;
    // Walks up through ParentFolder until a folder has none. For a/b/c with a as the ancestor, it
    // returns true at the third step; for an unrelated ancestor, it returns false after the root.
    for (const TServerFolder* folder = aFolder; folder; folder = parent.get()) {
        if (folder == aAncestor) {
            return true;
        }
        parent = folder->ParentFolder();
    }
    return false;
}

} // namespace

TFolderPathBar::TFolderPathBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FCrumbs = new QHBoxLayout;
    FCrumbs->setSpacing(0);
    layout->addLayout(FCrumbs);
    layout->addStretch(1);
    FDropDownMenu = new QMenu(this);
    FDropDownButton = new QToolButton(this);
    FDropDownButton->setObjectName(QStringLiteral("btnFolderDropDown"));
    FDropDownButton->setArrowType(Qt::DownArrow);
    FDropDownButton->setPopupMode(QToolButton::InstantPopup);
    FDropDownButton->setMenu(FDropDownMenu);
    connect(FDropDownMenu, &QMenu::aboutToShow, this, [this] { FillDropDownMenu(); });
    layout->addWidget(FDropDownButton);
    FRefreshButton = new QToolButton(this);
    FRefreshButton->setObjectName(QStringLiteral("btnFolderRefresh"));
    layout->addWidget(FRefreshButton);
}

void TFolderPathBar::SetRefreshAction(QAction* aAction) {
    FRefreshButton->setDefaultAction(aAction);
    FRefreshButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TFolderPathBar::SetCurrent(const std::shared_ptr<TServerFolder>& aFolder) {
    FCurrent = aFolder;
    Rebuild();
}

void TFolderPathBar::AddToDropDown(const std::shared_ptr<TServerFolder>& aFolder) {
    if (!aFolder) {
        return;
    }
    // Erasing first keeps each folder only once. With [B, A] and A added again, the list becomes
    // [A, B] rather than [A, B, A].
    std::erase(FDropDown, aFolder);
    FDropDown.insert(FDropDown.begin(), aFolder);
    // Past cMaxDropDown (20), the oldest entries at the end are dropped; for example, a 21st
    // folder pushes out the last one.
    if (FDropDown.size() > cMaxDropDown) {
        FDropDown.resize(cMaxDropDown);
    }
}

void TFolderPathBar::RemoveFolder(const TServerFolder* aFolder) {
    // IsSameOrBelow also removes every folder below the removed one, not only the folder itself.
    std::erase_if(FDropDown, [aFolder](const auto& folder) { return IsSameOrBelow(folder.get(), aFolder); });
    // Its entries hold their folders: made again when the drop-down opens.
    FDropDownMenu->clear();
    if (FCurrent && IsSameOrBelow(FCurrent.get(), aFolder)) {
        FCurrent.reset();
    }
    Rebuild();
}

void TFolderPathBar::Clear() {
    FDropDown.clear();
    FDropDownMenu->clear();
    FCurrent.reset();
    Rebuild();
}

void TFolderPathBar::RefreshTexts() {
    Rebuild();
}

void TFolderPathBar::Choose(const std::shared_ptr<TServerFolder>& aFolder) {
    SetCurrent(aFolder);
    emit FolderChosen(aFolder);
}

void TFolderPathBar::Rebuild() {
    // takeAt(0) returns null once the layout is empty, which ends the loop; each crumb button is
    // deleted together with its layout item.
    while (QLayoutItem* item = FCrumbs->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<std::shared_ptr<TServerFolder>> path;
    // Walking up and inserting at the front gives root-first order: for c below b below a, the
    // path becomes [a, b, c].
    for (auto folder = FCurrent; folder; folder = folder->ParentFolder()) {
        path.insert(path.begin(), folder);
    }
    for (const auto& folder : path) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        // Plain text: the name comes from the service.
        button->setText(FolderDisplayName(folder.get()));
        button->setProperty("crumb", true);
        // The lambda holds the folder's shared pointer, so the folder lives as long as its button
        // does.
        connect(button, &QToolButton::clicked, this, [this, folder] { Choose(folder); });
        FCrumbs->addWidget(button);
    }
}

void TFolderPathBar::FillDropDownMenu() {
    FDropDownMenu->clear();
    for (const auto& folder : FDropDown) {
        const QString path = folder->MyFolderPath();
        // A menu would read "&" as a mnemonic.
        QString text = path.isEmpty() ? FolderDisplayName(folder.get()) : path;
        // The menu entry's lambda holds its folder the same way; clearing the menu releases those
        // pointers.
        QAction* entry = FDropDownMenu->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        connect(entry, &QAction::triggered, this, [this, folder] { Choose(folder); });
    }
}
