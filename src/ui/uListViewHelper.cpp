// The list view of the transfer and batch lists and the routines the list
// frames share.
#include "uListViewHelper.h"

#include "uCoalescedCall.h"
#include "uDesktopOpen.h"
#include "uIniFile.h"
#include "uListViewHelper.Delegate.h"
#include "uPictures.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int cGroupBandHeight = 22;
const QColor cOddRowColor(0xEE, 0xEE, 0xEE);

QIcon ThemeIcon(const char* aName, QStyle::StandardPixmap aFallback) {
    return QIcon::fromTheme(QLatin1String(aName), QApplication::style()->standardIcon(aFallback));
}

// Without a theme, ours: the style's nearest picture (reload arrows) reads
// as "retrying".
QIcon WaitingIcon() {
    return QIcon::fromTheme(QStringLiteral("appointment-soon"), WaitingPicture());
}

} // namespace

const TImageList& TransferImages() {
    static const TImageList images{
        ThemeIcon("document-save", QStyle::SP_DriveHDIcon),           // 0 part on the disk
        ThemeIcon("document-new", QStyle::SP_FileIcon),               // 1 new
        ThemeIcon("media-playback-start", QStyle::SP_MediaPlay),      // 2 running
        ThemeIcon("emblem-default", QStyle::SP_DialogApplyButton),    // 3 finished
        ThemeIcon("dialog-warning", QStyle::SP_MessageBoxWarning),    // 4 local file missing
        ThemeIcon("media-seek-forward", QStyle::SP_MediaSeekForward), // 5 running in the queue
        WaitingIcon(),                                                // 6 waiting for room to start
        ThemeIcon("media-playback-pause", QStyle::SP_MediaPause),     // 7 paused
        ThemeIcon("media-playback-pause", QStyle::SP_MediaPause),     // 8 paused in the queue
        ThemeIcon("go-down", QStyle::SP_ArrowDown),                   // 9 sorted "DOWN"
        ThemeIcon("go-up", QStyle::SP_ArrowUp),                       // 10 sorted "UP"
        // 11 waiting for room to start, the queue's next
        WithCornerMark(WaitingIcon(), ThemeIcon("media-seek-forward", QStyle::SP_MediaSeekForward)),
    };
    return images;
}

// ---- the columns the user sized -----------------------------------------------------

TUserSizedColumns::TUserSizedColumns(QHeaderView* aHeader, std::function<void(int)> aUserSized)
    : QObject(aHeader), FUserSized(std::move(aUserSized)) {
    connect(aHeader, &QHeaderView::sectionResized, this, [this](int column, int before, int now) {
        // Hiding and showing a column is no width of the user's.
        if (FProgramSizing || before <= 0 || now <= 0) {
            return;
        }
        FUser.insert(column);
        if (FUserSized) {
            FUserSized(column);
        }
    });
}

void TUserSizedColumns::Mark(int aColumn, bool aUser) {
    if (aUser) {
        FUser.insert(aColumn);
    } else {
        FUser.remove(aColumn);
    }
}

void TUserSizedColumns::ProgramSizes(const std::function<void()>& aChange) {
    const bool before = FProgramSizing;
    FProgramSizing = true;
    aChange();
    FProgramSizing = before;
}

// ---- the view ---------------------------------------------------------------------

TAdvListView::TAdvListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setFrameShape(QFrame::NoFrame);
    // Cells are measured in the rows in sight, as the user reads them.
    header()->setResizeContentsPrecision(0);
    setMouseTracking(true);
    QFont verdana(QStringLiteral("Verdana"));
    verdana.setPixelSize(13);
    setFont(verdana);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::sectionClicked, this, &TAdvListView::ColumnClicked);
    FUserSized = new TUserSizedColumns(header(), [this](int column) { emit ColumnResizedByUser(column); });
    connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
        emit ColumnRightClicked(header()->logicalIndexAt(pos), header()->mapToGlobal(pos));
    });
}

int TAdvListView::RowCount() const {
    return model() ? model()->rowCount() : 0;
}

int TAdvListView::SourceRow(int aViewRow) const {
    if (aViewRow < 0 || aViewRow >= RowCount()) {
        return -1;
    }
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model())) {
        return proxy->mapToSource(proxy->index(aViewRow, 0)).row();
    }
    return aViewRow;
}

int TAdvListView::ViewRow(int aSourceRow) const {
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model())) {
        if (!proxy->sourceModel() || aSourceRow < 0 || aSourceRow >= proxy->sourceModel()->rowCount()) {
            return -1;
        }
        return proxy->mapFromSource(proxy->sourceModel()->index(aSourceRow, 0)).row();
    }
    return aSourceRow >= 0 && aSourceRow < RowCount() ? aSourceRow : -1;
}

QList<int> TAdvListView::SelectedSourceRows() const {
    // From the selection's whole-row ranges, each row once: Qt's
    // selectedRows() looks at every range for every row, which a selection
    // of thousands of rows split into as many ranges (a sort does that)
    // turns into seconds.
    QList<int> viewRows;
    if (selectionModel() && model()) {
        std::vector<std::pair<int, int>> spans; // top, bottom
        const int lastColumn = model()->columnCount() - 1;
        for (const QItemSelectionRange& range : selectionModel()->selection()) {
            if (range.isValid() && range.left() == 0 && range.right() == lastColumn) {
                spans.emplace_back(range.top(), range.bottom());
            }
        }
        std::sort(spans.begin(), spans.end());
        int listedTo = -1; // the last row listed
        for (const auto& [top, bottom] : spans) {
            for (int row = std::max(top, listedTo + 1); row <= bottom; ++row) {
                viewRows.append(row);
            }
            listedTo = std::max(listedTo, bottom);
        }
    }
    QList<int> rows;
    rows.reserve(viewRows.size());
    for (const int row : viewRows) {
        rows.append(SourceRow(row));
    }
    return rows;
}

int SelectedRowCount(const QItemSelectionModel* aSelection) {
    if (!aSelection || !aSelection->model()) {
        return 0;
    }
    // Whole-row ranges may overlap (a row selected twice by shift and
    // control clicks); each row counts once.
    std::vector<std::pair<int, int>> spans; // top, bottom
    for (const QItemSelectionRange& range : aSelection->selection()) {
        const int lastColumn = aSelection->model()->columnCount(range.parent()) - 1;
        if (range.isValid() && range.left() == 0 && range.right() == lastColumn) {
            spans.emplace_back(range.top(), range.bottom());
        }
    }
    std::sort(spans.begin(), spans.end());
    int count = 0;
    int countedTo = -1; // the last row counted
    for (const auto& [top, bottom] : spans) {
        if (bottom > countedTo) {
            count += bottom - std::max(top, countedTo + 1) + 1;
            countedTo = bottom;
        }
    }
    return count;
}

int TAdvListView::SelectedRowCount() const {
    return ::SelectedRowCount(selectionModel());
}

int TAdvListView::SelectedSourceRow() const {
    // The top one of the selection's whole-row ranges: a selection of
    // thousands of rows is not listed row by row (starting a selection asks
    // this once for every download it starts).
    if (!selectionModel() || !model()) {
        return -1;
    }
    const int lastColumn = model()->columnCount() - 1;
    int top = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.left() == 0 && range.right() == lastColumn && (top < 0 || range.top() < top)) {
            top = range.top();
        }
    }
    if (top >= 0) {
        return SourceRow(top);
    }
    const QList<int> rows = SelectedSourceRows();
    return rows.isEmpty() ? -1 : rows.first();
}

void TAdvListView::SelectSourceRow(int aSourceRow, bool aAlone) {
    const int row = ViewRow(aSourceRow);
    if (row < 0 || !selectionModel()) {
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selectionModel()->select(index,
                             (aAlone ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                 QItemSelectionModel::Rows);
    scrollTo(index);
}

void TAdvListView::SetGroupView(bool aOn) {
    FGroupView = aOn;
    setUniformRowHeights(!FGroupView);
    doItemsLayout();
}

int TAdvListView::GroupOfViewRow(int aViewRow) const {
    if (FGroupRole == 0 || !model() || aViewRow < 0 || aViewRow >= RowCount()) {
        return -1;
    }
    return model()->index(aViewRow, 0).data(FGroupRole).toInt();
}

int TAdvListView::BandAbove(const QModelIndex& aIndex) const {
    if (!FGroupView || !aIndex.isValid()) {
        return 0;
    }
    const int row = aIndex.row();
    return row == 0 || GroupOfViewRow(row - 1) != GroupOfViewRow(row) ? cGroupBandHeight : 0;
}

void TAdvListView::SetDetailLine(int aColumn, int aHeight, int aIndent, int aPointSize) {
    FDetailColumn = aColumn;
    FDetailHeight = aHeight;
    FDetailIndent = aIndent;
    FDetailPointSize = aPointSize;
}

void TAdvListView::SetItemHeight(int aHeight) {
    FItemHeight = aHeight;
    doItemsLayout();
}

void TAdvListView::SetHeaderHeight(int aHeight) {
    // The captions read as the rows do: a font whose line (ascent and
    // descent) is the header's height less 4 is the rows' own font, not
    // one whose pixel size is that height.
    header()->setFont(QFont()); // the view's, as it changes
    header()->setFixedHeight(std::max(aHeight, QFontMetrics(font()).height() + 4));
}

void TAdvListView::SetGridLines(bool aOn) {
    FGridLines = aOn;
    viewport()->update();
}

void TAdvListView::ShowSortArrow(int aColumn, const QString& aKind) {
    const bool shown = aColumn >= 0 && (aKind == QLatin1String("DOWN") || aKind == QLatin1String("UP"));
    header()->setSortIndicatorShown(shown);
    header()->setSortIndicator(shown ? aColumn : -1,
                               aKind == QLatin1String("UP") ? Qt::AscendingOrder : Qt::DescendingOrder);
}

std::pair<int, int> TAdvListView::ShownRows() const {
    if (!FShownRowsKnown) {
        const QModelIndex first = indexAt(QPoint(0, 0));
        const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
        FShownRows = {first.isValid() ? first.row() : 0, last.isValid() ? last.row() : RowCount() - 1};
        FShownRowsKnown = true;
        // Scrolling, resizing and new rows change it; forgotten after this pass.
        QTimer::singleShot(0, this, [this] { FShownRowsKnown = false; });
    }
    return FShownRows;
}

void TAdvListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    if (topLeft.isValid() && bottomRight.isValid() && !topLeft.parent().isValid() && isVisible()) {
        const auto [first, last] = ShownRows();
        if (bottomRight.row() < first || topLeft.row() > last) {
            return;
        }
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void TAdvListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    const int width = std::max(viewport()->width(), header()->length());
    const int band = BandAbove(index);
    if (band > 0) {
        const QRect rect(0, option.rect.top(), width, band);
        painter->fillRect(rect, palette().window());
        painter->save();
        QFont bold = font();
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(palette().color(QPalette::WindowText));
        const QString title = FGroupTitle ? FGroupTitle(GroupOfViewRow(index.row())) : QString();
        // The title is plain text whatever it holds.
        painter->drawText(rect.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->restore();
    }
    if (FDetailColumn >= 0 && model()) {
        const QRect rect(0, option.rect.bottom() + 1 - FDetailHeight, width, FDetailHeight);
        const bool selected =
            selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
        const TListItemProp prop =
            DrawListItemProp(this, index.row(), FDetailColumn, selected, TListKind::lkBatch);
        painter->fillRect(rect, prop.Background);
        QFont small = font();
        small.setPointSize(FDetailPointSize);
        TListItemDelegate::DrawRichText(painter, rect.adjusted(FDetailIndent, 0, 0, 0),
                                        model()->index(index.row(), FDetailColumn).data().toString(), small,
                                        prop.Text);
    }
}

QString TAdvListView::AnchorAt(const QPoint& aPos) const {
    const QModelIndex index = indexAt(aPos);
    const auto* delegate = qobject_cast<const TListItemDelegate*>(itemDelegateForIndex(index));
    if (!index.isValid() || !delegate) {
        return {};
    }
    QStyleOptionViewItem option;
    option.rect = visualRect(index);
    return delegate->AnchorAt(option, index, aPos);
}

void TAdvListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (const QString anchor = AnchorAt(event->position().toPoint()); !anchor.isEmpty()) {
            OpenListLink(anchor);
        }
    }
    QTreeView::mouseReleaseEvent(event);
}

void TAdvListView::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !AnchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTreeView::mouseMoveEvent(event);
}

bool TAdvListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && FInfoTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = index.isValid() ? FInfoTip(SourceRow(index.row())) : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    if (event->type() == QEvent::Resize) {
        const bool handled = QTreeView::viewportEvent(event);
        emit ViewportResized();
        return handled;
    }
    return QTreeView::viewportEvent(event);
}

// ---- the group order ----------------------------------------------------------------

TGroupOrderProxy::TGroupOrderProxy(int aGroupRole, QObject* parent)
    : QSortFilterProxyModel(parent), FGroupRole(aGroupRole) {
    setSortRole(aGroupRole);
    setDynamicSortFilter(true);
}

void TGroupOrderProxy::SetGrouped(bool aGrouped) {
    FGrouped = aGrouped;
    if (FGrouped) {
        sort(0, Qt::AscendingOrder);
        invalidate();
    } else {
        // Column -1: the model's own order.
        sort(-1);
    }
}

bool TGroupOrderProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (FGrouped) {
        const int leftGroup = left.data(FGroupRole).toInt();
        const int rightGroup = right.data(FGroupRole).toInt();
        if (leftGroup != rightGroup) {
            return leftGroup < rightGroup;
        }
    }
    return left.row() < right.row();
}

// ---- the shared routines ------------------------------------------------------------

void ApplyListViewStyle(TAdvListView* aView) {
    QPalette palette = aView->palette();
    const QPalette system = QApplication::palette();
    palette.setColor(QPalette::Highlight, system.color(QPalette::Highlight));
    palette.setColor(QPalette::HighlightedText, system.color(QPalette::HighlightedText));
    aView->setPalette(palette);
    aView->setAlternatingRowColors(false);
}

TListItemProp DrawListItemProp(const TAdvListView* aView, int aViewRow, int aColumn, bool aSelected,
                               TListKind aKind) {
    TListItemProp prop;
    const QPalette& palette = aView->palette();
    if (aSelected) {
        prop.Background = palette.color(QPalette::Highlight);
        // The caption column's text vanishes in the selection colour.
        prop.Text = aColumn == 0 && aKind != TListKind::lkBatch ? prop.Background
                                                                : palette.color(QPalette::HighlightedText);
    } else {
        prop.Background = ItemIndexInGroup(aView, aViewRow) % 2 == 1 ? cOddRowColor : QColor(Qt::white);
        prop.Text = aColumn == 0 && aKind != TListKind::lkBatch ? prop.Background : QColor(Qt::black);
    }
    if (aColumn == 1 || (aColumn == 3 && aKind == TListKind::lkUpload)) {
        prop.FontDelta = -1;
    }
    return prop;
}

void ScaleListViewToDPI(TAdvListView* aView) {
    aView->SetItemHeight(18);
    aView->SetHeaderHeight(20);
}

void SwapListItems(TAdvListView* aView, int i, int j) {
    int a = aView->SourceRow(i);
    int b = aView->SourceRow(j);
    if (a < 0 || b < 0 || a == b) {
        return;
    }
    if (a > b) {
        std::swap(a, b);
    }
    QAbstractItemModel* model = aView->model();
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) {
        model = proxy->sourceModel();
    }
    // Row a goes to b's place; the former row b, now one above, to a's.
    model->moveRow(QModelIndex(), a, QModelIndex(), b + 1);
    if (b - 1 != a) {
        model->moveRow(QModelIndex(), b - 1, QModelIndex(), a);
    }
}

namespace {

// The rows as shown, or the selected ones.
QList<int> ListRows(const TAdvListView* aView, bool aSelectedOnly) {
    if (aSelectedOnly) {
        return aView->SelectedSourceRows();
    }
    QList<int> rows;
    rows.reserve(aView->RowCount());
    for (int row = 0; row < aView->RowCount(); ++row) {
        rows.append(aView->SourceRow(row));
    }
    return rows;
}

} // namespace

int FirstListItemThat(const TAdvListView* aView, const TListRowPredicate& aPredicate, bool aOnlyWhenSelected,
                      bool aSelectedOnly) {
    if (aOnlyWhenSelected && aView->SelectedSourceRow() < 0) {
        return -1;
    }
    for (const int row : ListRows(aView, aSelectedOnly)) {
        if (aPredicate(row)) {
            return row;
        }
    }
    return -1;
}

int CountListItemsThat(const TAdvListView* aView, const TListRowPredicate& aPredicate, bool aSelectedOnly) {
    const QList<int> rows = ListRows(aView, aSelectedOnly);
    return static_cast<int>(std::count_if(rows.cbegin(), rows.cend(), aPredicate));
}

void ForEachListItem(const TAdvListView* aView, const TListRowAction& aAction, bool aSelectedOnly) {
    for (const int row : ListRows(aView, aSelectedOnly)) {
        aAction(row);
    }
}

void ReverseForEachListItem(const TAdvListView* aView, const TListRowAction& aAction, bool aSelectedOnly) {
    const QList<int> rows = ListRows(aView, aSelectedOnly);
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        aAction(*it);
    }
}

int FindListItemByData(const TAdvListView* aView, int aRole, const QVariant& aValue) {
    for (int row = 0; row < aView->RowCount(); ++row) {
        if (aView->model()->index(row, 0).data(aRole) == aValue) {
            return aView->SourceRow(row);
        }
    }
    return -1;
}

int ItemIndexInGroup(const TAdvListView* aView, int aViewRow) {
    if (aViewRow < 0 || aViewRow >= aView->RowCount()) {
        return -1;
    }
    if (aViewRow == 0 || !aView->GroupView()) {
        return aViewRow;
    }
    const int group = aView->GroupOfViewRow(aViewRow);
    int index = 0;
    for (int row = aViewRow - 1; row >= 0; --row) {
        if (aView->GroupOfViewRow(row) == group) {
            ++index;
        }
    }
    return index;
}

int SelectedIndexInGroup(const TAdvListView* aView) {
    return ItemIndexInGroup(aView, aView->ViewRow(aView->SelectedSourceRow()));
}

bool SelectedIsLastInGroup(const TAdvListView* aView) {
    const int selected = aView->ViewRow(aView->SelectedSourceRow());
    if (selected < 0) {
        return false;
    }
    if (!aView->GroupView()) {
        return selected >= aView->RowCount() - 1;
    }
    const int group = aView->GroupOfViewRow(selected);
    for (int row = selected + 1; row < aView->RowCount(); ++row) {
        if (aView->GroupOfViewRow(row) == group) {
            return false;
        }
    }
    return true;
}

bool OpenListLink(const QString& aLink) {
    const QUrl url(aLink.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return false;
    }
    return DesktopOpen::OpenUrl(url);
}

void BuildColumnMenu(QMenu* aMenu, int aColumnCount, const std::function<void(QAction*)>& aOnClick) {
    aMenu->clear();
    for (int column = 0; column < aColumnCount; ++column) {
        QAction* item = aMenu->addAction(QStringLiteral(" "));
        item->setCheckable(true);
        item->setData(column);
        QObject::connect(item, &QAction::triggered, aMenu, [item, aOnClick] { aOnClick(item); });
    }
}

// ---- the column layout ---------------------------------------------------------------

namespace {
const QString cSettingsSection = QStringLiteral("settings");
} // namespace

void SetListColumnShown(TAdvListView* aView, int aColumn, bool aShown, int aWidth,
                        const QList<QMenu*>& aMenus) {
    TUserSizedColumns& user = aView->UserSizedColumns();
    user.Mark(aColumn, false);
    user.ProgramSizes([&] {
        aView->setColumnHidden(aColumn, !aShown);
        if (aShown) {
            aView->setColumnWidth(aColumn, aWidth);
        }
    });
    for (QMenu* menu : aMenus) {
        if (menu && aColumn < menu->actions().size()) {
            menu->actions()[aColumn]->setChecked(aShown);
        }
    }
}

namespace {
// The width a column's caption needs, with room for the sort arrow that any
// column may come to show.
int CaptionWidth(QHeaderView* aHeader, int aColumn) {
    const bool arrows = aHeader->isSortIndicatorShown();
    aHeader->setSortIndicatorShown(true);
    const int width = aHeader->sectionSizeHint(aColumn);
    aHeader->setSortIndicatorShown(arrows);
    return width;
}

// The width a column's caption needs as the header draws it now: the sort
// arrow only on the column that shows it.
int ShownCaptionWidth(QHeaderView* aHeader, int aColumn) {
    const bool arrows = aHeader->isSortIndicatorShown();
    if (arrows && aHeader->sortIndicatorSection() == aColumn) {
        return aHeader->sectionSizeHint(aColumn);
    }
    aHeader->setSortIndicatorShown(false);
    const int width = aHeader->sectionSizeHint(aColumn);
    aHeader->setSortIndicatorShown(arrows);
    return width;
}

// Takes up to aAmount from the columns wider than their floor, in
// proportion to what each has above it; returns what was taken.
int TakeFromWiderColumns(QList<int>& aWidths, const QList<int>& aFloors, int aAmount) {
    int spare = 0;
    for (int i = 0; i < aWidths.size(); ++i) {
        spare += std::max(0, aWidths[i] - aFloors[i]);
    }
    const int wanted = std::min(aAmount, spare);
    int taken = 0;
    for (int i = 0; i < aWidths.size() && wanted > 0; ++i) {
        const int above = std::max(0, aWidths[i] - aFloors[i]);
        const int cut = static_cast<int>(static_cast<qint64>(above) * wanted / spare);
        aWidths[i] -= cut;
        taken += cut;
    }
    // What the rounding down left, a pixel each from those still above.
    for (int i = 0; taken < wanted; i = (i + 1) % static_cast<int>(aWidths.size())) {
        if (aWidths[i] > aFloors[i]) {
            --aWidths[i];
            ++taken;
        }
    }
    return taken;
}

bool BlankCaption(const QHeaderView* aHeader, int aColumn) {
    return !aHeader->model() || aHeader->model()
                                    ->headerData(aColumn, aHeader->orientation(), Qt::DisplayRole)
                                    .toString()
                                    .trimmed()
                                    .isEmpty();
}

// Widths for the view's columns from aBase (a width per column; below 0:
// the column's width now): captions whole, then cut cells, as aFit allows.
QList<int> FittedWidths(QAbstractItemView* aView, QHeaderView* aHeader, const QList<int>& aBase,
                        const TColumnFit& aFit) {
    const int count = aHeader->count();
    QList<int> result(count);
    QList<int> columns;
    QList<int> widths;
    QList<int> captions;
    int used = 0;
    for (int column = 0; column < count; ++column) {
        const int base =
            column < aBase.size() && aBase[column] >= 0 ? aBase[column] : aHeader->sectionSize(column);
        result[column] = base;
        if (aHeader->isSectionHidden(column) || base <= 1) {
            continue;
        }
        used += base;
        // A column of fixed width (an icon) keeps it, and so does a width
        // the user set.
        if (aHeader->sectionResizeMode(column) == QHeaderView::Fixed || aFit.Kept.contains(column)) {
            continue;
        }
        columns.append(column);
        widths.append(base);
        captions.append(BlankCaption(aHeader, column) ? 0 : ShownCaptionWidth(aHeader, column));
    }
    const int viewWidth = aView->viewport()->width();
    int free = std::max(0, viewWidth - aFit.Margin - used);
    // The margin kept free is the last room for captions.
    const int reserve = std::max(0, std::min(aFit.Margin, viewWidth - used));
    // Captions read whole: the room comes from the free width, then from
    // columns wider than their own caption, last from the margin.
    int missing = 0;
    for (int i = 0; i < columns.size(); ++i) {
        missing += std::max(0, captions[i] - widths[i]);
    }
    int margin = reserve;
    if (missing > 0) {
        const int fromFree = std::min(missing, free);
        free -= fromFree;
        QList<int> floors;
        for (int i = 0; i < columns.size(); ++i) {
            floors.append(std::min(widths[i], captions[i]));
        }
        const int taken = TakeFromWiderColumns(widths, floors, missing - fromFree);
        const int fromMargin = std::min(reserve, missing - fromFree - taken);
        margin -= fromMargin;
        int room = fromFree + taken + fromMargin;
        for (int i = 0; i < columns.size() && room > 0; ++i) {
            const int grow = std::min(room, std::max(0, captions[i] - widths[i]));
            widths[i] += grow;
            room -= grow;
        }
        free += room;
    }
    QList<int> cells;
    if (aFit.Cells) {
        // A cut cell takes the free width first (the margin too), then what
        // other columns have beyond their own caption and cells; the
        // smallest need first, so that one long column does not take what
        // several short ones need.
        free += margin;
        QList<std::pair<int, int>> needs;
        for (int i = 0; i < columns.size(); ++i) {
            cells.append(aView->sizeHintForColumn(columns[i]));
            if (cells[i] > widths[i]) {
                needs.append({cells[i] - widths[i], i});
            }
        }
        std::sort(needs.begin(), needs.end());
        QList<int> floors;
        for (int i = 0; i < columns.size(); ++i) {
            floors.append(std::max({captions[i], cells[i], 0}));
        }
        for (const auto& [need, i] : needs) {
            const int fromFree = std::min(need, free);
            free -= fromFree;
            int grow = fromFree;
            if (aFit.FromOthers && grow < need) {
                floors[i] = widths[i];
                grow += TakeFromWiderColumns(widths, floors, need - grow);
            }
            widths[i] += grow;
            floors[i] = widths[i];
        }
    }
    // Columns wider than their own caption and cells give back what the
    // view cannot show: no scroll bar while every text would fit.
    int overflow = -viewWidth;
    for (int column = 0; column < count; ++column) {
        overflow += aHeader->isSectionHidden(column) || result[column] <= 1 ? 0 : result[column];
    }
    for (int i = 0; i < columns.size(); ++i) {
        overflow += widths[i] - result[columns[i]];
    }
    if (overflow > 0) {
        QList<int> texts;
        for (int i = 0; i < columns.size(); ++i) {
            const int cell = i < cells.size() ? cells[i] : aView->sizeHintForColumn(columns[i]);
            texts.append(std::min(widths[i], std::max(captions[i], cell)));
        }
        TakeFromWiderColumns(widths, texts, overflow);
    }
    for (int i = 0; i < columns.size(); ++i) {
        result[columns[i]] = widths[i];
    }
    return result;
}

// Gives the columns their widths; only those that change are touched.
void SetColumnWidths(QHeaderView* aHeader, const QList<int>& aWidths) {
    for (int column = 0; column < aWidths.size() && column < aHeader->count(); ++column) {
        if (!aHeader->isSectionHidden(column) && aHeader->sectionSize(column) != aWidths[column]) {
            aHeader->resizeSection(column, aWidths[column]);
        }
    }
}
} // namespace

void FitCutColumns(QAbstractItemView* aView, QHeaderView* aHeader, const TColumnFit& aFit) {
    SetColumnWidths(aHeader, FittedWidths(aView, aHeader, {}, aFit));
}

QSet<int> ReadUserSizedColumns(const QString& aValue, int aColumnCount) {
    QSet<int> columns;
    for (const QString& item : aValue.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool number = false;
        const qlonglong column = item.trimmed().toLongLong(&number);
        if (!number) {
            return {};
        }
        if (column >= 0 && column < aColumnCount) {
            columns.insert(static_cast<int>(column));
        }
    }
    return columns;
}

void RestoreListColumns(TAdvListView* aView, const TMemIniFile& aIni, const QString& aPrefix,
                        const QString& aSizedKey, const QList<int>& aDefaults, const QList<QMenu*>& aMenus) {
    for (int column = 0; column < aDefaults.size(); ++column) {
        const QString key = aPrefix + QString::number(column);
        int width = aIni.ReadInteger(cSettingsSection, key, aDefaults[column]);
        // A column the user never sized shows its whole caption, in any
        // language; a width the user chose stays.
        if (width > 1 && !aIni.ValueExists(cSettingsSection, key)) {
            width = std::max(width, CaptionWidth(aView->header(), column));
        }
        SetListColumnShown(aView, column, width > 1, width, aMenus);
    }
    // The widths alone do not tell the user's from the program's.
    TUserSizedColumns& user = aView->UserSizedColumns();
    const QSet<int> sized =
        ReadUserSizedColumns(aIni.ReadString(cSettingsSection, aSizedKey, QString()), aDefaults.size());
    for (const int column : sized) {
        user.Mark(column, !aView->isColumnHidden(column));
    }
    aView->FUserWidthsRestored = !user.Columns().isEmpty();
}

void SaveListColumns(const TAdvListView* aView, TMemIniFile& aIni, const QString& aPrefix,
                     const QString& aSizedKey) {
    const int count = aView->model() ? aView->model()->columnCount() : 0;
    QList<int> sized;
    for (int column = 0; column < count; ++column) {
        const int width = aView->isColumnHidden(column) ? 0 : aView->columnWidth(column);
        aIni.WriteInteger(cSettingsSection, aPrefix + QString::number(column), width);
        if (width > 1 && aView->UserSizedColumns().Contains(column)) {
            sized.append(column);
        }
    }
    QStringList numbers;
    for (const int column : sized) {
        numbers.append(QString::number(column));
    }
    aIni.WriteString(cSettingsSection, aSizedKey, numbers.join(QLatin1Char(',')));
}

QList<double> ListColumnShares(const TAdvListView* aView) {
    const int count = aView->model() ? aView->model()->columnCount() : 0;
    QList<int> widths;
    int sum = 0;
    for (int column = 0; column < count; ++column) {
        widths.append(aView->isColumnHidden(column) ? 0 : aView->columnWidth(column));
        sum += widths.last();
    }
    QList<double> shares;
    for (const int width : widths) {
        shares.append(sum != 0 && width > 1 ? width * 100.0 / sum : 0.0);
    }
    return shares;
}

namespace {
// The width left free of columns when they share the view.
constexpr int cShareMargin = 30;

// Gives the columns the user did not size their widths fitted from aBase.
void FitSharedColumns(TAdvListView* aView, const QList<int>& aBase) {
    TUserSizedColumns& user = aView->UserSizedColumns();
    const QList<int> widths =
        FittedWidths(aView, aView->header(), aBase, {cShareMargin, true, true, user.Columns()});
    bool changes = false;
    for (int column = 0; column < widths.size(); ++column) {
        changes = changes || (!aView->isColumnHidden(column) && aView->columnWidth(column) != widths[column]);
    }
    if (!changes) {
        return;
    }
    aView->setUpdatesEnabled(false);
    user.ProgramSizes([&] { SetColumnWidths(aView->header(), widths); });
    aView->setUpdatesEnabled(true);
}
} // namespace

void ApplyListColumnShares(TAdvListView* aView, const QList<double>& aShares, int& aLastWidth) {
    const int width = aView->viewport()->width();
    // A view not shown yet (its page hidden, the window still being laid
    // out) has no width to share: its columns would all shrink to nothing
    // and their shares with them.
    if (width == aLastWidth || !aView->isVisible() || width <= cShareMargin) {
        return;
    }
    // The user's width stays while the view keeps its own; a view of
    // another width gives it its share, as it gives every column.
    // Widths read back from a layout stay as saved while the window takes
    // its place at start-up; a view hidden then keeps them from its first
    // showing on while the window keeps its size: its page settling (a
    // scroll bar that comes and goes) is no new width of the user's.
    if (!aView->FStartingUp && aView->FUserWidthsRestored) {
        const QSize window = aView->window()->size();
        if (!aView->FRestoredWindowSize.isValid()) {
            aView->FRestoredWindowSize = window;
        } else if (window != aView->FRestoredWindowSize) {
            aView->FUserWidthsRestored = false;
        }
    }
    const bool sameWidth = width == aView->FShareWidth || aView->FUserWidthsRestored;
    const TUserSizedColumns& user = aView->UserSizedColumns();
    QList<int> base;
    for (int column = 0; column < aShares.size(); ++column) {
        const double share = aShares[column];
        base.append(aView->isColumnHidden(column) || (sameWidth && user.Contains(column)) ? -1
                    : std::nearbyint(share) != 0
                        ? static_cast<int>(std::nearbyint(share * (width - cShareMargin) / 100))
                        : 0);
    }
    aView->FShareBase = base;
    aView->FShareWidth = width;
    aLastWidth = width;
    // A share too small for its caption or its cells takes the room the
    // others leave (their own texts read whole).
    FitSharedColumns(aView, base);
}

void RefitListColumns(TAdvListView* aView, const QList<double>& aShares, int& aLastWidth) {
    const int width = aView->viewport()->width();
    if (width != aView->FShareWidth || aView->FShareBase.size() != aShares.size()) {
        aLastWidth = 0;
        ApplyListColumnShares(aView, aShares, aLastWidth);
        return;
    }
    if (!aView->isVisible()) {
        return;
    }
    // The texts changed, not the shares: each fit starts from what the
    // shares gave, so a column shrinks back once its cells are short again.
    QList<int> base = aView->FShareBase;
    for (const int column : aView->UserSizedColumns().Columns()) {
        if (column < base.size()) {
            base[column] = -1;
        }
    }
    FitSharedColumns(aView, base);
}

namespace {

// Calls its job soon after the rows changed (a fit walks every row), and
// when the view shows: what changed while it was hidden is seen then.
class TSoon : public TCoalescedCall {
public:
    TSoon(QObject* aParent, std::function<void()> aJob)
        : TCoalescedCall(aParent, cMinGapMs, std::move(aJob)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            Request();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int cMinGapMs = 250;
};

// Asks aSoon whenever the view's rows or their texts change.
void RequestOnRowChanges(QAbstractItemView* aView, TSoon* aSoon) {
    QAbstractItemModel* model = aView->model();
    if (!model) {
        return;
    }
    const auto request = [aSoon] { aSoon->Request(); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, aSoon, request);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, aSoon, request);
    QObject::connect(model, &QAbstractItemModel::modelReset, aSoon, request);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, aSoon, request);
    QObject::connect(model, &QAbstractItemModel::dataChanged, aSoon, request);
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, aSoon, request);
}

// Fits a view's columns when its rows, captions or size changed, while its
// setting says so.  Widths the user gave a column (by the header) are kept;
// the others are fitted from the width the program gave them, which is
// also the width kept in the layout.
class TColumnFitter : public QObject {
public:
    TColumnFitter(QAbstractItemView* aView, QHeaderView* aHeader, std::function<bool()> aAuto)
        : QObject(aView), FView(aView), FHeader(aHeader), FAuto(std::move(aAuto)),
          FSoon(new TSoon(this, [this] { Fit(); })), FUser(new TUserSizedColumns(aHeader)) {
        Fitters().insert(aView, this);
        aView->viewport()->installEventFilter(this);
        connect(aHeader, &QHeaderView::sectionCountChanged, FSoon, [this] { FSoon->Request(); });
        // The sort arrow takes room from the caption beside it.
        connect(aHeader, &QHeaderView::sortIndicatorChanged, FSoon, [this] { FSoon->Request(); });
        RequestOnRowChanges(aView, FSoon);
    }
    ~TColumnFitter() override { Fitters().remove(FView); }

    static QHash<const QAbstractItemView*, TColumnFitter*>& Fitters() {
        static QHash<const QAbstractItemView*, TColumnFitter*> fitters;
        return fitters;
    }

    void SetWidth(int aColumn, int aWidth, bool aUser) {
        if (aColumn >= FBase.size()) {
            FBase.resize(aColumn + 1, -1);
        }
        FBase[aColumn] = aWidth;
        FUser->Mark(aColumn, aUser);
        FUser->ProgramSizes([&] { FHeader->resizeSection(aColumn, aWidth); });
        FSoon->Request();
    }
    int WidthToKeep(int aColumn) const {
        return FUser->Contains(aColumn) || aColumn >= FBase.size() || FBase[aColumn] < 0
                   ? FHeader->sectionSize(aColumn)
                   : FBase[aColumn];
    }
    void Request() { FSoon->Request(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            FSoon->Request();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Fit() {
        if (!FView->isVisible()) {
            return;
        }
        // The widths the program gave: each fit starts from them, so a
        // column shrinks back once its cells are short again.
        QList<int> base(FHeader->count(), -1);
        for (int column = 0; column < base.size(); ++column) {
            if (!FUser->Contains(column) && column < FBase.size()) {
                base[column] = FBase[column];
            } else if (!FUser->Contains(column) && !FHeader->isSectionHidden(column)) {
                // A width given before the fitter watched the view.
                FBase.resize(std::max<qsizetype>(FBase.size(), column + 1), -1);
                FBase[column] = FHeader->sectionSize(column);
            }
        }
        const QList<int> widths =
            FAuto() ? FittedWidths(FView, FHeader, base, {0, true, true, FUser->Columns()}) : base;
        FUser->ProgramSizes([&] { SetColumnWidths(FHeader, widths); });
    }

    QAbstractItemView* FView;
    QHeaderView* FHeader;
    std::function<bool()> FAuto;
    TSoon* FSoon;
    TUserSizedColumns* FUser;
    QList<int> FBase;
};

} // namespace

void KeepColumnsFitted(QAbstractItemView* aView, QHeaderView* aHeader, std::function<bool()> aAuto) {
    new TColumnFitter(aView, aHeader, std::move(aAuto));
}

void SetFittedColumnWidth(QAbstractItemView* aView, int aColumn, int aWidth, bool aUser) {
    if (TColumnFitter* fitter = TColumnFitter::Fitters().value(aView)) {
        fitter->SetWidth(aColumn, aWidth, aUser);
    }
}

int FittedColumnWidthToKeep(const QAbstractItemView* aView, QHeaderView* aHeader, int aColumn) {
    const TColumnFitter* fitter = TColumnFitter::Fitters().value(aView);
    return fitter ? fitter->WidthToKeep(aColumn) : aHeader->sectionSize(aColumn);
}

void RefitColumnsSoon(QAbstractItemView* aView) {
    if (TColumnFitter* fitter = TColumnFitter::Fitters().value(aView)) {
        fitter->Request();
    }
}

void WhenRowsChange(QAbstractItemView* aView, std::function<void()> aJob) {
    auto* soon = new TSoon(aView, [aView, job = std::move(aJob)] {
        if (aView->isVisible()) {
            job();
        }
    });
    RequestOnRowChanges(aView, soon);
    aView->viewport()->installEventFilter(soon);
}
