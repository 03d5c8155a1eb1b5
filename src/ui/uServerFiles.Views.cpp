/*
 * Two Qt models for browsing server folders: a flat table of one folder's files and subfolders,
 * and a tree of the folder hierarchy. TFilesListModel keeps a vector of items whose display texts
 * are computed ahead of time by WriteTexts, through FolderItem, FileItem or RefreshRow, so data()
 * only reads stored strings. Its sort orders a list of row numbers, moves the items once, and
 * remaps persistent indexes so selections survive. TFolderTreeModel copies the folder hierarchy
 * into nodes it owns; each model index carries a raw pointer to its node, so indexes into nodes
 * dropped by SetRoots or RemoveFolder must not be used again. FolderDisplayName supplies the
 * folder names both models show and sort by.
 */
#include "uServerFiles.Views.h"

#include "uSettings.h"
#include "uShared.Format.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

// A null folder gives an empty name, and the root folder shows a language text in place of its own
// name.
QString FolderDisplayName(const TServerFolder* aFolder) {
    if (!aFolder) {
        return {};
    }
    if (aFolder->_type() == FolderTypeEnum::root) {
        return s_LangText(444);
    }
    return aFolder->name();
}

namespace {

// Folder rows are bold; private files and folders are italic.
bool IsPrivate(const TFilesListItem& aItem) {
    // Files count as private by their privacy and folders by their visibility; an item that is
    // neither gives false.
    if (aItem.IsFile()) {
        return aItem.File->privacy() == FilePrivacyEnum::private_file;
    }
    return aItem.IsFolder() && aItem.Folder->visibility() == ItemVisibilityEnum::private_;
}

bool IsLocked(const TFilesListItem& aItem) {
    // The ".." row carries a folder but never shows a lock.
    if (aItem.isParentFolderItem) {
        return false;
    }
    if (aItem.IsFile()) {
        return aItem.File->password_protected_file();
    }
    return aItem.IsFolder() && aItem.Folder->is_password_protected();
}

// A three-way comparison built only on operator<, so values that are neither less nor greater give
// 0.
template <class T> int CompareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// ---- TFilesListModel ---------------------------------------------------------------

TFilesListModel::TFilesListModel(QObject* parent) : QAbstractTableModel(parent) {
    // One caption per column, so headerData and setHeaderData can index any section that passes
    // their range test.
    FCaptions.resize(colCount);
    // Names and extensions sort without regard to letter case.
    FCollator.setCaseSensitivity(Qt::CaseInsensitive);
}

void TFilesListModel::SetIconSources(TIconSource aRowIcon, QIcon aLock) {
    FRowIcon = std::move(aRowIcon);
    FLock = std::move(aLock);
}

int TFilesListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TFilesListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant TFilesListModel::data(const QModelIndex& index, int role) const {
    // A row past the end, from an index made before the last change, gives an empty value.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const TFilesListItem& item = Item(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text, so a cut-off name can still be read in full.
    case Qt::ToolTipRole:
        switch (column) {
        case colName:
            return item.Name;
        case colExtension:
            return item.Extension;
        case colSize:
            return item.Size;
        case colUploaded:
            return item.Uploaded;
        default:
            return {};
        }
    case Qt::DecorationRole:
        // The row icon comes from the source on every request; without a source the icon column
        // stays empty.
        if (column == colIcon && FRowIcon) {
            return FRowIcon(item);
        }
        if (column == colLock && IsLocked(item)) {
            return FLock;
        }
        return {};
    case Qt::FontRole: {
        // The ".." row also has a folder, so it is bold like the other folder rows.
        QFont font;
        font.setBold(item.IsFolder());
        font.setItalic(IsPrivate(item));
        return font;
    }
    case Qt::TextAlignmentRole:
        if (column == colSize || column == colUploaded) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        if (column == colLock) {
            return QVariant::fromValue(Qt::AlignCenter);
        }
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TFilesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return FCaptions[section];
    }
    if (role == Qt::TextAlignmentRole && (section == colSize || section == colUploaded)) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

bool TFilesListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                    int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= colCount) {
        return false;
    }
    FCaptions[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags TFilesListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Rows can be selected and dragged but not edited in place.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void TFilesListModel::SetItems(std::vector<TFilesListItem> aItems) {
    // A reset, so views drop their selection and all persistent indexes.
    beginResetModel();
    FItems = std::move(aItems);
    endResetModel();
}

int TFilesListModel::RowOfFile(const TServerFile* aFile) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].File.get() == aFile) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TFilesListModel::RefreshRow(int aRow) {
    if (aRow < 0 || aRow >= rowCount()) {
        return;
    }
    // The texts are rebuilt from the current file or folder before views are told, for objects
    // that changed in place.
    WriteTexts(FItems[static_cast<size_t>(aRow)]);
    emit dataChanged(index(aRow, 0), index(aRow, colCount - 1));
}

void TFilesListModel::RemoveRowsIf(const std::function<bool(const TFilesListItem&)>& aPredicate) {
    // Walks from the last row back, so erasing a row never shifts rows still to be checked; each
    // removal is signalled on its own.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (aPredicate(FItems[static_cast<size_t>(row)])) {
            beginRemoveRows({}, row, row);
            FItems.erase(FItems.begin() + row);
            endRemoveRows();
        }
    }
}

int TFilesListModel::Compare(const TFilesListItem& A, const TFilesListItem& B, int aColumn,
                             bool aDescending) const {
    // This result and the ".." results below are returned before the descending flip, so folders
    // stay above files and ".." stays on top in both directions.
    if (A.IsFolder() != B.IsFolder()) {
        return A.IsFolder() ? -1 : 1;
    }
    int result = 0;
    if (A.IsFolder()) {
        if (A.isParentFolderItem) {
            return -1;
        }
        if (B.isParentFolderItem) {
            return 1;
        }
        // Folders have no extension or upload time: those columns and the icon column sort folders
        // by name.
        switch (aColumn) {
        case colSize:
            result = CompareValues(A.Folder->files_size_recursive(), B.Folder->files_size_recursive());
            break;
        case colLock:
            result = CompareValues(A.Folder->is_password_protected(), B.Folder->is_password_protected());
            break;
        default:
            result = FCollator.compare(FolderDisplayName(A.Folder.get()), FolderDisplayName(B.Folder.get()));
            break;
        }
    } else if (A.IsFile()) {
        // The icon column sorts files by extension; an unknown column leaves 0, so the stable sort
        // keeps their order.
        switch (aColumn) {
        case colIcon:
        case colExtension:
            result = FCollator.compare(A.File->extension(), B.File->extension());
            break;
        case colName:
            result = FCollator.compare(A.File->name(), B.File->name());
            break;
        case colSize:
            result = CompareValues(A.File->filesize(), B.File->filesize());
            break;
        case colUploaded:
            result = CompareValues(A.File->upload_time(), B.File->upload_time());
            break;
        case colLock:
            result = CompareValues(A.File->password_protected_file(), B.File->password_protected_file());
            break;
        default:
            break;
        }
    }
    return aDescending ? -result : result;
}

void TFilesListModel::SortRows(int aColumn, bool aDescending) {
    // A layout change rather than a reset, so views keep their selection and scroll position
    // through the remapped persistent indexes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Sorts row numbers rather than items; newRowOf then maps each old row to its new one. With
    // order {2,0,1}, old row 2 becomes row 0, old row 0 row 1, and old row 1 row 2.
    std::vector<size_t> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return Compare(FItems[a], FItems[b], aColumn, aDescending) < 0;
    });
    std::vector<TFilesListItem> sorted;
    sorted.reserve(FItems.size());
    std::vector<int> newRowOf(FItems.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newRowOf[order[i]] = static_cast<int>(i);
        sorted.push_back(std::move(FItems[order[i]]));
    }
    FItems = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // Each persistent index keeps its column and moves to its item's new row.
        after.append(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TFilesListItem TFilesListModel::FolderItem(const std::shared_ptr<TServerFolder>& aFolder, bool aParent) {
    TFilesListItem item;
    item.Folder = aFolder;
    item.isParentFolderItem = aParent;
    WriteTexts(item);
    return item;
}

TFilesListItem TFilesListModel::FileItem(const std::shared_ptr<TServerFile>& aFile) {
    TFilesListItem item;
    item.File = aFile;
    WriteTexts(item);
    return item;
}

void TFilesListModel::WriteTexts(TFilesListItem& aItem) {
    if (aItem.IsFolder()) {
        // The ".." row gets no size text; other folders show the size of all files below them.
        aItem.Name = aItem.isParentFolderItem ? QStringLiteral("..") : FolderDisplayName(aItem.Folder.get());
        aItem.Extension.clear();
        aItem.Size =
            aItem.isParentFolderItem ? QString() : s_FormatSize(aItem.Folder->files_size_recursive(), 1000);
        aItem.Uploaded.clear();
    } else if (aItem.IsFile()) {
        // The name without any path and without its extension.
        const QString name = aItem.File->name().section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        aItem.Name = dot > 0 ? name.left(dot) : name;
        aItem.Extension = aItem.File->extension();
        aItem.Size = s_FormatSize(aItem.File->filesize(), 1000);
        // A file without a valid upload time shows an empty date.
        const QDateTime uploaded = aItem.File->upload_time();
        // The program's own format, as the download list and the information
        // panel show dates, whatever the system's language.
        aItem.Uploaded = uploaded.isValid()
                             ? uploaded.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"))
                             : QString();
    }
}

// ---- TFolderTreeModel --------------------------------------------------------------

struct TFolderTreeModel::TNode {
    // Each node owns its children; Parent points back up, and is null for top-level nodes.
    std::shared_ptr<TServerFolder> Folder;
    TNode* Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;
};

TFolderTreeModel::TFolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TFolderTreeModel::~TFolderTreeModel() = default;

TFolderTreeModel::TNode* TFolderTreeModel::NodeOf(const QModelIndex& aIndex) const {
    // Each valid index holds its node's pointer; an invalid index stands for the invisible root.
    return aIndex.isValid() ? static_cast<TNode*>(aIndex.internalPointer()) : nullptr;
}

const std::vector<std::unique_ptr<TFolderTreeModel::TNode>>&
TFolderTreeModel::ChildrenOf(const TNode* aNode) const {
    // A null node means the root, whose children are the top-level folders.
    return aNode ? aNode->Children : FRoots;
}

int TFolderTreeModel::RowOf(const TNode* aNode) const {
    // Finds the row by a linear scan of the siblings; -1 when the node is not among them.
    const auto& siblings = ChildrenOf(aNode->Parent);
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == aNode) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const auto& children = ChildrenOf(NodeOf(parent));
    // Only column 0 exists; any other column or row out of range gives an invalid index.
    if (column != 0 || row < 0 || row >= static_cast<int>(children.size())) {
        return {};
    }
    return createIndex(row, 0, children[static_cast<size_t>(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const {
    const TNode* node = NodeOf(child);
    // Top-level nodes have the invisible root as parent, shown by an invalid index.
    if (!node || !node->Parent) {
        return {};
    }
    return createIndex(RowOf(node->Parent), 0, node->Parent);
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    return static_cast<int>(ChildrenOf(NodeOf(parent)).size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const {
    const TNode* node = NodeOf(index);
    if (!node) {
        return {};
    }
    const TServerFolder& folder = *node->Folder;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return FolderDisplayName(&folder);
    case Qt::DecorationRole:
        // Without an icon source the tree shows no icons.
        return FIconSource ? QVariant(FIconSource(folder)) : QVariant();
    case Qt::FontRole: {
        QFont font;
        font.setItalic(folder.visibility() == ItemVisibilityEnum::private_);
        return font;
    }
    case Qt::ForegroundRole:
        // Every folder row uses the same text color.
        return QBrush(QColor(0x99, 0x0F, 0x6B));
    case Qt::BackgroundRole:
        // The root and favorites folders get a grey background; others keep the view's default.
        if (folder._type() == FolderTypeEnum::root || folder._type() == FolderTypeEnum::favorites) {
            return QBrush(QColor(0xef, 0xef, 0xef));
        }
        return {};
    default:
        return {};
    }
}

std::unique_ptr<TFolderTreeModel::TNode>
TFolderTreeModel::MakeNode(const std::shared_ptr<TServerFolder>& aFolder, TNode* aParent) const {
    // Copies the whole subtree as it stands now; later changes to the folders' children reach the
    // tree only through SetRoots or InsertFolder.
    auto node = std::make_unique<TNode>();
    node->Folder = aFolder;
    node->Parent = aParent;
    for (const auto& child : aFolder->Folders()) {
        node->Children.push_back(MakeNode(child, node.get()));
    }
    return node;
}

// A null list gives an empty tree.
void TFolderTreeModel::SetRoots(const TServerFolderList* aRoots) {
    beginResetModel();
    FRoots.clear();
    if (aRoots) {
        for (const auto& root : *aRoots) {
            FRoots.push_back(MakeNode(root, nullptr));
        }
    }
    endResetModel();
}

std::shared_ptr<TServerFolder> TFolderTreeModel::FolderAt(const QModelIndex& aIndex) const {
    const TNode* node = NodeOf(aIndex);
    return node ? node->Folder : nullptr;
}

QList<QModelIndex> TFolderTreeModel::AllIndexes() const {
    QList<QModelIndex> all;
    // Depth-first, so each folder comes before its subfolders; std::function lets the lambda call
    // itself.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < rowCount(parent); ++row) {
            const QModelIndex child = index(row, 0, parent);
            all.append(child);
            walk(child);
        }
    };
    walk({});
    return all;
}

QModelIndex TFolderTreeModel::IndexOf(const TServerFolder* aFolder) const {
    if (!aFolder) {
        return {};
    }
    // Matches by pointer identity and returns the first hit in depth-first order, or an invalid
    // index when the folder is not in the tree.
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int row = 0; row < rowCount(parent); ++row) {
            const QModelIndex child = index(row, 0, parent);
            if (NodeOf(child)->Folder.get() == aFolder) {
                return child;
            }
            const QModelIndex below = find(child);
            if (below.isValid()) {
                return below;
            }
        }
        return {};
    };
    return find({});
}

void TFolderTreeModel::InsertFolder(const QModelIndex& aParent, int aRow,
                                    const std::shared_ptr<TServerFolder>& aFolder) {
    TNode* parentNode = NodeOf(aParent);
    auto& children = parentNode ? parentNode->Children : FRoots;
    // The row is clamped into range: asking for row 10 with three children inserts at row 3, the
    // end.
    aRow = std::clamp(aRow, 0, static_cast<int>(children.size()));
    beginInsertRows(aParent, aRow, aRow);
    // The new folder's existing subfolders are inserted with it.
    children.insert(children.begin() + aRow, MakeNode(aFolder, parentNode));
    endInsertRows();
}

void TFolderTreeModel::RemoveFolder(const QModelIndex& aIndex) {
    TNode* node = NodeOf(aIndex);
    if (!node) {
        return;
    }
    // Erasing the owning pointer destroys the node and its whole subtree, so their indexes become
    // dangling.
    auto& siblings = node->Parent ? node->Parent->Children : FRoots;
    const int row = RowOf(node);
    beginRemoveRows(aIndex.parent(), row, row);
    siblings.erase(siblings.begin() + row);
    endRemoveRows();
}

void TFolderTreeModel::RefreshFolder(const QModelIndex& aIndex) {
    // Only this one cell is signalled; its child rows are not refreshed.
    if (aIndex.isValid()) {
        emit dataChanged(aIndex, aIndex);
    }
}
