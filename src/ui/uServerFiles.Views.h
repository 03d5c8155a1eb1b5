#pragma once

// The models behind the file manager's views: the folder tree of one account
// and the rows of one folder (its parent, its subfolders, its files).
// Names from the service are shown as plain text; fonts, colours and
// pictures come through the item roles.  Main thread only.

#include "uServerFiles.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QCollator>
#include <QIcon>

#include <functional>
#include <memory>
#include <vector>

// The name a folder is shown with: text 444 for the account root.
QString FolderDisplayName(const TServerFolder* aFolder);

// One row of the file list: a folder (the parent row too) or a file.  The row
// keeps its object alive, so a folder dropped from the tree meanwhile is
// never read after it was freed.
struct TFilesListItem {
    std::shared_ptr<TServerFolder> Folder;
    std::shared_ptr<TServerFile> File;
    bool isParentFolderItem = false;
    // The texts of columns 1 to 4, made when the row is written.
    QString Name;
    QString Extension;
    QString Size;
    QString Uploaded;

    bool IsFolder() const { return Folder != nullptr; }
    bool IsFile() const { return File != nullptr; }
};

// The file list: icon, name, extension, size, upload time, lock.
class TFilesListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn { colIcon, colName, colExtension, colSize, colUploaded, colLock, colCount };
    // The icon of a row (column 0) and the lock picture (column 5).
    using TIconSource = std::function<QIcon(const TFilesListItem& aItem)>;

    explicit TFilesListModel(QObject* parent = nullptr);

    void SetIconSources(TIconSource aRowIcon, QIcon aLock);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row at once (one reset, whatever the count).
    void SetItems(std::vector<TFilesListItem> aItems);
    void Clear() { SetItems({}); }
    const TFilesListItem& Item(int aRow) const { return FItems[static_cast<size_t>(aRow)]; }
    const std::vector<TFilesListItem>& Items() const { return FItems; }
    // The row showing the file, -1 when none does.
    int RowOfFile(const TServerFile* aFile) const;
    // Writes the row's texts again from its object.
    void RefreshRow(int aRow);
    // Removes the rows the predicate picks, from the last to the first.
    void RemoveRowsIf(const std::function<bool(const TFilesListItem&)>& aPredicate);

    // Sorts by the column; the parent row and the folders stay first.  The
    // order of rows with equal keys is kept.
    void SortRows(int aColumn, bool aDescending);
    // Below 0 puts A first (the frame's FilesListCompare).
    int Compare(const TFilesListItem& A, const TFilesListItem& B, int aColumn, bool aDescending) const;

    // Row texts (SetFolderListItem, SetFileListItem).
    static TFilesListItem FolderItem(const std::shared_ptr<TServerFolder>& aFolder, bool aParent);
    static TFilesListItem FileItem(const std::shared_ptr<TServerFile>& aFile);
    static void WriteTexts(TFilesListItem& aItem);

private:
    std::vector<TFilesListItem> FItems;
    QStringList FCaptions;
    TIconSource FRowIcon;
    QIcon FLock;
    QCollator FCollator;
};

// The folder tree: the roots of one account (favourites first, then the
// account root) with every subfolder.  Each node keeps its folder alive.
class TFolderTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // The picture of a folder, the lock beside it when protected.
    using TIconSource = std::function<QIcon(const TServerFolder& aFolder)>;

    explicit TFolderTreeModel(QObject* parent = nullptr);
    ~TFolderTreeModel() override;

    void SetIconSource(TIconSource aSource) { FIconSource = std::move(aSource); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Rebuilds the tree from the roots (none empties it).
    void SetRoots(const TServerFolderList* aRoots);
    // The folder of an index, none for an invalid one.
    std::shared_ptr<TServerFolder> FolderAt(const QModelIndex& aIndex) const;
    // The index of the folder's node, searched depth first in display order;
    // invalid when it is not in the tree.
    QModelIndex IndexOf(const TServerFolder* aFolder) const;
    // Every index in display order (each node before its children).
    QList<QModelIndex> AllIndexes() const;
    // A new child node of the parent's node at the row.
    void InsertFolder(const QModelIndex& aParent, int aRow, const std::shared_ptr<TServerFolder>& aFolder);
    // Takes the node with its subtree out.
    void RemoveFolder(const QModelIndex& aIndex);
    // The node's texts and pictures changed.
    void RefreshFolder(const QModelIndex& aIndex);

private:
    struct TNode;
    TNode* NodeOf(const QModelIndex& aIndex) const;
    const std::vector<std::unique_ptr<TNode>>& ChildrenOf(const TNode* aNode) const;
    std::unique_ptr<TNode> MakeNode(const std::shared_ptr<TServerFolder>& aFolder, TNode* aParent) const;
    int RowOf(const TNode* aNode) const;

    std::vector<std::unique_ptr<TNode>> FRoots;
    TIconSource FIconSource;
};
