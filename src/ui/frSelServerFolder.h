#pragma once

#include "uAccounts.h"
#include "uServerFiles.h"
#include "uShared.Icons.h"

#include <QFrame>
#include <QString>

#include <memory>
#include <vector>

class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// A one-line chooser of a remote folder: a path bar showing the chosen
// folder's path that opens the account's folder tree, a drop-down of the
// folders used last and a button that reads the trees again.  The tree is
// the folder cache's; the chooser keeps no tree of its own.
class TSelectServerFolderFrame : public QFrame {
    Q_OBJECT

public:
    explicit TSelectServerFolderFrame(QWidget* parent = nullptr);
    ~TSelectServerFolderFrame() override;

    // The frame becomes the path bar's size plus wdth on every side, which
    // shows as a thin black border.
    void SetFramedLook(int wdth);
    // Shows the account's folders (the cache reads the tree on a miss);
    // none shows a placeholder.  The account root is chosen.
    void SetUserparams(const TUserParamsPtr& Value);
    // Chooses the folder of that path (letter case ignored; empty: the
    // account root).  False when the tree has no such folder.
    bool SetCurrSelectedPath(const QString& aPath);

    std::shared_ptr<TServerFolder> CurrSelectedFolder() const { return fCurrSelectedFolder; }
    // The chosen folder's path; empty without one.
    QString CurrSelectedPath() const;
    TUserParamsPtr CurrentUserParams() const { return fCurrentUserParams; }
    // The path bar's button, its tree and the drop-down of recent folders.
    QPushButton* PathBar() const { return btnPathBar; }
    QTreeWidget* FolderTree() const { return FolderExplorerTreeview; }
    QToolButton* DropDownButton() const { return btnDropDown; }
    QToolButton* RefreshButton() const { return btnRefresh; }
    QMenu* DropDownMenu() const { return FDropDownMenu; }

    // Empty for none, "?" for the anonymous placeholder, text 444 for an
    // account root, else the folder's name.
    static QString FolderDisplayName(const TServerFolder* aFolder);
    // The folder picture of the type; -1 for none.
    static int FolderImageIndex(FolderTypeEnum aType);

signals:
    // The user or the program chose a folder.
    void FolderChosen();

protected:
    // A language change names the account roots in the new language at once.
    void changeEvent(QEvent* event) override;

private:
    void FillFolderBar(const TUserParamsPtr& aAccount);
    void FillFolderDropDown(const TUserParamsPtr& aAccount);
    void FolderExplorerTreeviewSelect(QTreeWidgetItem* Node);
    void FolderExplorerTreeviewRefreshClick();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* aParent, const std::shared_ptr<TServerFolder>& aFolder);
    void AddSubNodes(QTreeWidgetItem* aParent, const TServerFolder& aFolder);
    QTreeWidgetItem* NodeOf(const TServerFolder* aFolder) const;
    void SelectNode(QTreeWidgetItem* aNode);
    void AddToDropDown(QTreeWidgetItem* aNode);
    void ShowTree();
    void ShowSelection();

    QPushButton* btnPathBar;
    QToolButton* btnDropDown;
    QToolButton* btnRefresh;
    QMenu* FDropDownMenu;
    QFrame* FTreePopup;
    QTreeWidget* FolderExplorerTreeview;
    QWidget* FPathBar;
    TImageList ilFolders;

    std::shared_ptr<TServerFolderList> RootFolders;
    // The folder of every node, by the index the node carries.
    std::vector<std::shared_ptr<TServerFolder>> FNodeFolders;
    std::shared_ptr<TServerFolder> fCurrSelectedFolder;
    TUserParamsPtr fCurrentUserParams;
    std::shared_ptr<TServerPseudoFolder> fAnonymousRootNode;
    std::shared_ptr<TServerPseudoFolder> fOfflineMyFilesFolder;
};
