/*
 * Builds a one-line chooser of remote folders: a flat button showing the chosen folder's path, a
 * drop-down menu of the account roots and recently chosen folders, and a refresh button, with the
 * folder tree in a popup frame under the bar. SetUserparams fills the tree from the folder cache's
 * root list first, then the drop-down from the roots and the account's history; the drop-down
 * depends on that order, because it finds its entries through NodeOf and reads RootFolders. Every
 * tree node and menu action carries an index into FNodeFolders, which holds the folder behind it.
 * Every choice goes through SelectNode, which moves the tree's current item, stores the folder,
 * redraws the path bar and emits FolderChosen.
 */
#include "frSelServerFolder.h"

#include "JXV.LIB.Containers.h"
#include "uSettings.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The item data role holding a node's index into FNodeFolders; menu actions carry the same index
// as their data.
constexpr int cFolderRole = Qt::UserRole + 1;
// Half of this width, 156 pixels by integer division, is the frame's minimum width before the
// border is added in SetFramedLook.
constexpr int cPathBarWidth = 313;
constexpr int cPathBarHeight = 25;

// The folder pictures by index: root 0, gallery 1, audios 2, favorites 3,
// videos 4, documents 5, normal 6, (7 and 8 unused), anonymous 9.
TImageList FolderPictures() {
    // Each picture comes from the icon theme when the theme has that name, else from the style's
    // standard icon.
    QStyle* style = QApplication::style();
    const auto themed = [style](const char* name, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(QLatin1String(name), style->standardIcon(fallback));
    };
    const QIcon folder = style->standardIcon(QStyle::SP_DirIcon);
    // The order fixes the indexes FolderImageIndex returns: three plain folders at 6, 7 and 8 put
    // the anonymous picture at 9.
    return {themed("user-home", QStyle::SP_DirHomeIcon),
            themed("folder-pictures", QStyle::SP_DirIcon),
            themed("folder-music", QStyle::SP_DirIcon),
            themed("folder-bookmark", QStyle::SP_DirLinkIcon),
            themed("folder-videos", QStyle::SP_DirIcon),
            themed("folder-documents", QStyle::SP_DirIcon),
            folder,
            folder,
            folder,
            themed("dialog-question", QStyle::SP_MessageBoxQuestion)};
}

} // namespace

// Two placeholder folders are made once here: the anonymous one, shown when there is no account,
// and a root, shown when an account has no folder list.
TSelectServerFolderFrame::TSelectServerFolderFrame(QWidget* parent)
    : QFrame(parent), ilFolders(FolderPictures()),
      fAnonymousRootNode(std::make_shared<TServerPseudoFolder>(FolderTypeEnum::anonymous)),
      fOfflineMyFilesFolder(std::make_shared<TServerPseudoFolder>(FolderTypeEnum::root)) {
    setObjectName(QStringLiteral("frameSelFolder"));
    // Black behind the path bar, so its margin shows as a thin border.
    setAutoFillBackground(true);
    // The frame's own background is black, behind the path bar.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    FPathBar = new QWidget(this);
    FPathBar->setObjectName(QStringLiteral("FolderExplorerTreeviewBar"));
    FPathBar->setAutoFillBackground(true);
    // The bar's own colours, set one by one: a palette taken whole from the
    // application sets nothing and would inherit the frame's black, on which
    // the chosen folder's black text cannot be seen.
    QPalette colours = FPathBar->palette();
    // The bar's Window colour is the application's Base colour, the background of text fields; the
    // other five roles keep the application's colour for that role.
    const QPalette standard = QApplication::palette();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText,
                            QPalette::Base, QPalette::Text}) {
        colours.setColor(role, standard.color(role == QPalette::Window ? QPalette::Base : role));
    }
    FPathBar->setPalette(colours);
    btnPathBar = new QPushButton(FPathBar);
    btnPathBar->setObjectName(QStringLiteral("btnPathBar"));
    btnPathBar->setFlat(true);
    btnPathBar->setStyleSheet(QStringLiteral("text-align: left; padding-left: 4px;"));
    btnDropDown = new QToolButton(FPathBar);
    btnDropDown->setObjectName(QStringLiteral("btnDropDown"));
    btnDropDown->setArrowType(Qt::DownArrow);
    // With a menu set, InstantPopup opens it on any press; with none set, the clicked handler
    // below opens the tree instead.
    btnDropDown->setPopupMode(QToolButton::InstantPopup);
    btnDropDown->setAutoRaise(true);
    FDropDownMenu = new QMenu(btnDropDown);
    FDropDownMenu->setObjectName(QStringLiteral("DropDownMenu"));
    btnDropDown->setMenu(FDropDownMenu);
    btnRefresh = new QToolButton(FPathBar);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"),
                                         QApplication::style()->standardIcon(QStyle::SP_BrowserReload)));
    btnRefresh->setAutoRaise(true);
    auto* bar = new QHBoxLayout(FPathBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(btnPathBar, 1);
    bar->addWidget(btnDropDown);
    bar->addWidget(btnRefresh);

    // A Qt::Popup frame is a top-level window that closes on a click outside it; ShowTree places
    // it under the bar each time it opens.
    FTreePopup = new QFrame(this, Qt::Popup);
    FTreePopup->setObjectName(QStringLiteral("FolderTreePopup"));
    FTreePopup->setFrameShape(QFrame::StyledPanel);
    FolderExplorerTreeview = new QTreeWidget(FTreePopup);
    FolderExplorerTreeview->setObjectName(QStringLiteral("FolderExplorerTreeview"));
    FolderExplorerTreeview->setHeaderHidden(true);
    FolderExplorerTreeview->setColumnCount(1);
    auto* popup = new QVBoxLayout(FTreePopup);
    popup->setContentsMargins(0, 0, 0, 0);
    popup->addWidget(FolderExplorerTreeview);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(FPathBar);
    FPathBar->setFixedHeight(cPathBarHeight);
    // One line high wherever it is placed; the black shows only as a border.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height becomes fixed at 25 here, so the 49 of the following resize cannot take effect;
    // only its width of 336 applies.
    SetFramedLook(0);
    resize(336, 49);

    connect(btnPathBar, &QPushButton::clicked, this, [this] { ShowTree(); });
    // Only when FillFolderDropDown left the button without a menu does a click open the tree.
    connect(btnDropDown, &QToolButton::clicked, this, [this] {
        if (!btnDropDown->menu()) {
            ShowTree();
        }
    });
    // The popup closes before the node is chosen, so it is already hidden when the FolderChosen
    // handlers run.
    connect(FolderExplorerTreeview, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        FTreePopup->hide();
        SelectNode(item);
    });
    connect(FolderExplorerTreeview, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        FTreePopup->hide();
        SelectNode(item);
    });
    // The action's data is an FNodeFolders index; the folder is taken back to its node so that the
    // tree's current item and the path bar move to it as well.
    connect(FDropDownMenu, &QMenu::triggered, this, [this](QAction* action) {
        SelectNode(NodeOf(FNodeFolders[static_cast<size_t>(action->data().toInt())].get()));
    });
    connect(btnRefresh, &QToolButton::clicked, this, [this] { FolderExplorerTreeviewRefreshClick(); });
}

TSelectServerFolderFrame::~TSelectServerFolderFrame() = default;

// Example: wdth 2 gives margins of 2, a fixed height of 29 and a minimum width of 160.
void TSelectServerFolderFrame::SetFramedLook(int wdth) {
    layout()->setContentsMargins(wdth, wdth, wdth, wdth);
    setFixedHeight(cPathBarHeight + 2 * wdth);
    setMinimumWidth(cPathBarWidth / 2 + 2 * wdth);
}

QString TSelectServerFolderFrame::FolderDisplayName(const TServerFolder* aFolder) {
    if (!aFolder) {
        return QString();
    }
    switch (aFolder->_type()) {
    case FolderTypeEnum::anonymous:
        return QStringLiteral("?");
    case FolderTypeEnum::root:
        // The text is looked up on every call, which lets changeEvent rename the roots after a
        // language change.
        return s_LangText(444);
    default:
        return aFolder->name();
    }
}

// The indexes follow FolderPictures' order; tv has no picture and gets -1, which AddNode takes as
// no icon.
int TSelectServerFolderFrame::FolderImageIndex(FolderTypeEnum aType) {
    switch (aType) {
    case FolderTypeEnum::root:
        return 0;
    case FolderTypeEnum::gallery:
        return 1;
    case FolderTypeEnum::normal:
        return 6;
    case FolderTypeEnum::favorites:
        return 3;
    case FolderTypeEnum::documents:
        return 5;
    case FolderTypeEnum::audios:
        return 2;
    case FolderTypeEnum::videos:
        return 4;
    case FolderTypeEnum::anonymous:
        return 9;
    case FolderTypeEnum::tv:
        break;
    }
    return -1;
}

QTreeWidgetItem* TSelectServerFolderFrame::AddNode(QTreeWidgetItem* aParent,
                                                   const std::shared_ptr<TServerFolder>& aFolder) {
    // A null parent makes a top-level item of the tree.
    auto* node = aParent ? new QTreeWidgetItem(aParent) : new QTreeWidgetItem(FolderExplorerTreeview);
    node->setText(0, FolderDisplayName(aFolder.get()));
    const int picture = FolderImageIndex(aFolder->_type());
    // An index outside the image list leaves the node without an icon.
    if (picture >= 0 && picture < ilFolders.size()) {
        node->setIcon(0, ilFolders[picture]);
    }
    // The index is taken before the push, so it is the folder's position in FNodeFolders: the
    // first node gets 0. The indexes stay valid until FillFolderBar clears the tree and the vector
    // together.
    node->setData(0, cFolderRole, static_cast<int>(FNodeFolders.size()));
    FNodeFolders.push_back(aFolder);
    return node;
}

// Depth-first: each subfolder's node is made, then its own subfolders under it, in the order
// Folders() gives.
void TSelectServerFolderFrame::AddSubNodes(QTreeWidgetItem* aParent, const TServerFolder& aFolder) {
    for (const auto& sub : aFolder.Folders()) {
        AddSubNodes(AddNode(aParent, sub), *sub);
    }
}

QTreeWidgetItem* TSelectServerFolderFrame::NodeOf(const TServerFolder* aFolder) const {
    if (!aFolder) {
        return nullptr;
    }
    // A linear walk over every node in the tree's order, comparing folder pointers; the first node
    // holding the folder is returned.
    for (QTreeWidgetItemIterator it(FolderExplorerTreeview); *it; ++it) {
        const int index = (*it)->data(0, cFolderRole).toInt();
        if (FNodeFolders[static_cast<size_t>(index)].get() == aFolder) {
            return *it;
        }
    }
    return nullptr;
}

void TSelectServerFolderFrame::FillFolderBar(const TUserParamsPtr& aAccount) {
    // The tree, the index vector and the choice are cleared together, since each node's index
    // points into FNodeFolders.
    FolderExplorerTreeview->clear();
    FNodeFolders.clear();
    fCurrSelectedFolder.reset();
    // A null account gives no root list; otherwise the cache's list for the user name is used, and
    // it may also be null.
    RootFolders = aAccount ? GetServerFoldersCache()->GetAccountFolders(aAccount->Username()) : nullptr;
    if (RootFolders) {
        FPathBar->setEnabled(true);
        {
            // The cache stays locked for reading while its lists are walked, and the lock is
            // released before SelectNode emits FolderChosen.
            TJXVReadGuard guard(GetServerFoldersCache());
            for (const auto& root : *RootFolders) {
                AddSubNodes(AddNode(nullptr, root), *root);
            }
        }
        // The last top-level node becomes the choice, so with several roots the last one in the
        // list is the default.
        if (FolderExplorerTreeview->topLevelItemCount() > 0) {
            SelectNode(FolderExplorerTreeview->topLevelItem(FolderExplorerTreeview->topLevelItemCount() - 1));
        }
    } else {
        // Without a root list the bar is disabled and a single placeholder node is shown and
        // chosen: the offline root when there is an account, the anonymous folder when there is
        // not.
        FPathBar->setEnabled(false);
        SelectNode(AddNode(nullptr, aAccount ? fOfflineMyFilesFolder : fAnonymousRootNode));
    }
    FolderExplorerTreeview->expandAll();
    // When no node was chosen, this clears the path bar's text and icon.
    ShowSelection();
}

void TSelectServerFolderFrame::AddToDropDown(QTreeWidgetItem* aNode) {
    if (!aNode) {
        return;
    }
    QAction* action = FDropDownMenu->addAction(aNode->icon(0), aNode->text(0));
    action->setData(aNode->data(0, cFolderRole));
}

void TSelectServerFolderFrame::FillFolderDropDown(const TUserParamsPtr& aAccount) {
    FDropDownMenu->clear();
    if (RootFolders) {
        // The roots go in from last to first, so the root that FillFolderBar chooses by default
        // heads the menu.
        for (int i = RootFolders->Count() - 1; i >= 0; --i) {
            AddToDropDown(NodeOf((*RootFolders)[i].get()));
        }
    }
    if (aAccount && RootFolders) {
        // The accounts and the folder cache both stay locked for reading while the history is
        // matched, the accounts first.
        TJXVReadGuard accounts(GetAccounts());
        TJXVReadGuard folders(GetServerFoldersCache());
        QStringList gone;
        for (const QString& path : aAccount->HistorySelectedServerFolders()) {
            const auto folder = TuServerFilesManager::FindFolderWithMyFolderPath(path, RootFolders.get());
            if (folder) {
                AddToDropDown(NodeOf(folder.get()));
            } else {
                // Paths whose folder is gone are only collected here and are removed once the walk
                // over the history is done.
                gone.append(path);
            }
        }
        // Folders that no longer exist leave the history.
        for (const QString& path : gone) {
            aAccount->RemoveFolderFromHistory(path);
        }
    }
    btnDropDown->setVisible(!FDropDownMenu->isEmpty());
    // Without recently chosen folders the list would only repeat the roots:
    // the button opens the tree then.
    const bool recent = FDropDownMenu->actions().size() > (RootFolders ? RootFolders->Count() : 0);
    btnDropDown->setMenu(recent ? FDropDownMenu : nullptr);
}

// FillFolderBar sets RootFolders and the tree that FillFolderDropDown needs. The account is stored
// between the two calls, so handlers of the FolderChosen emitted by FillFolderBar still get the
// previous account from CurrentUserParams.
void TSelectServerFolderFrame::SetUserparams(const TUserParamsPtr& Value) {
    FillFolderBar(Value);
    fCurrentUserParams = Value;
    FillFolderDropDown(Value);
}

// Fails without a root list, and when no folder matches the path or the folder found has no node;
// the cache lock is released before SelectNode emits FolderChosen.
bool TSelectServerFolderFrame::SetCurrSelectedPath(const QString& aPath) {
    if (!RootFolders) {
        return false;
    }
    std::shared_ptr<TServerFolder> folder;
    {
        TJXVReadGuard guard(GetServerFoldersCache());
        folder = TuServerFilesManager::FindFolderWithMyFolderPath(aPath, RootFolders.get());
    }
    QTreeWidgetItem* node = NodeOf(folder.get());
    if (!node) {
        return false;
    }
    SelectNode(node);
    return true;
}

QString TSelectServerFolderFrame::CurrSelectedPath() const {
    return fCurrSelectedFolder ? fCurrSelectedFolder->MyFolderPath() : QString();
}

void TSelectServerFolderFrame::SelectNode(QTreeWidgetItem* aNode) {
    if (!aNode) {
        return;
    }
    // The current item is set first because ShowSelection builds the path from the tree's current
    // item, not from the node passed in.
    FolderExplorerTreeview->setCurrentItem(aNode);
    FolderExplorerTreeviewSelect(aNode);
}

void TSelectServerFolderFrame::FolderExplorerTreeviewSelect(QTreeWidgetItem* Node) {
    if (!Node) {
        return;
    }
    // The folder becomes the choice and FolderChosen is emitted even when the same folder was
    // already chosen.
    fCurrSelectedFolder = FNodeFolders[static_cast<size_t>(Node->data(0, cFolderRole).toInt())];
    ShowSelection();
    emit FolderChosen();
}

void TSelectServerFolderFrame::ShowSelection() {
    QTreeWidgetItem* node = FolderExplorerTreeview->currentItem();
    QStringList crumbs;
    // Walks up to the top-level item, prepending each name, so folder B under A under root R reads
    // "R › A › B".
    for (QTreeWidgetItem* n = node; n; n = n->parent()) {
        crumbs.prepend(n->text(0));
    }
    btnPathBar->setText(crumbs.join(QStringLiteral(" \u203A ")));
    btnPathBar->setIcon(node ? node->icon(0) : QIcon());
    btnPathBar->update();
}

void TSelectServerFolderFrame::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) {
        return;
    }
    // Every node and every menu action is renamed from its folder, so the account roots get text
    // 444 in the new language.
    for (QTreeWidgetItemIterator it(FolderExplorerTreeview); *it; ++it) {
        const auto index = static_cast<size_t>((*it)->data(0, cFolderRole).toInt());
        (*it)->setText(0, FolderDisplayName(FNodeFolders[index].get()));
    }
    for (QAction* action : FDropDownMenu->actions()) {
        const auto index = static_cast<size_t>(action->data().toInt());
        if (index < FNodeFolders.size()) {
            action->setText(FolderDisplayName(FNodeFolders[index].get()));
        }
    }
    ShowSelection();
}

void TSelectServerFolderFrame::ShowTree() {
    // The popup is at least 240 pixels wide and 260 high, and is placed in screen coordinates at
    // the bar's lower left corner.
    FTreePopup->resize(std::max(FPathBar->width(), 240), 260);
    FTreePopup->move(FPathBar->mapToGlobal(QPoint(0, FPathBar->height())));
    FTreePopup->show();
    FolderExplorerTreeview->setFocus();
    if (QTreeWidgetItem* current = FolderExplorerTreeview->currentItem()) {
        FolderExplorerTreeview->scrollToItem(current);
    }
}

void TSelectServerFolderFrame::FolderExplorerTreeviewRefreshClick() {
    // The cache is emptied and the chooser rebuilt for the same account; the choice returns to the
    // default root, and FolderChosen is emitted.
    GetServerFoldersCache()->Clear();
    SetUserparams(fCurrentUserParams);
}
