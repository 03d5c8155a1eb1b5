#pragma once

#include "uShared.Icons.h"

#include <QSet>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <functional>

class QHeaderView;
class QMenu;
class TMemIniFile;

// The columns of a header whose width its user set, by dragging the edge of
// a section (or a double click on it): every change of a shown column's
// width that the program does not make within ProgramSizes.
class TUserSizedColumns : public QObject {
public:
    explicit TUserSizedColumns(QHeaderView* aHeader, std::function<void(int aColumn)> aUserSized = {});

    const QSet<int>& Columns() const { return FUser; }
    bool Contains(int aColumn) const { return FUser.contains(aColumn); }
    // The program gives a column a width the user set (read back from a
    // layout), or one of its own.
    void Mark(int aColumn, bool aUser);
    // The widths aChange gives are the program's.
    void ProgramSizes(const std::function<void()>& aChange);

private:
    QSet<int> FUser;
    bool FProgramSizing = false;
    std::function<void(int)> FUserSized;
};

// The kinds of list the shared cell colours tell apart.
enum class TListKind { lkDownload = 0, lkUpload = 1, lkBatch = 3 };

// The pictures of the transfer lists, by the index the records give
// (p_GetProgressIconIndex) and the sort arrows of the headers (9 down, 10 up);
// 11 is a run waiting for room that is the queue's next.
const TImageList& TransferImages();

// A flat list of rows over a table model, as the transfer and batch lists
// show them: whole-row selection of several rows, no tree, a sort arrow
// from the model's sort setting, and two extras drawn around a row: the
// band of its group above the first row of each group (group view) and a
// detail line under each row with the text of one column.  Rows are given
// to callers as rows of the source model: a view over a proxy maps them.
class TAdvListView : public QTreeView {
    Q_OBJECT

public:
    explicit TAdvListView(QWidget* parent = nullptr);

    // ---- rows ----
    int RowCount() const;
    int SourceRow(int aViewRow) const;
    int ViewRow(int aSourceRow) const;
    // Selected rows of the model in the order the view shows them.
    QList<int> SelectedSourceRows() const;
    // The first selected row as shown; -1 for none.
    int SelectedSourceRow() const;
    int SelectedRowCount() const;
    // Selects the row (alone, or beside the selection) and shows it.
    void SelectSourceRow(int aSourceRow, bool aAlone = true);

    // ---- groups ----
    // The model role that holds a row's group (-1 for none); 0 = no groups.
    void SetGroupRole(int aRole) { FGroupRole = aRole; }
    void SetGroupTitle(std::function<QString(int aGroupId)> aTitle) { FGroupTitle = std::move(aTitle); }
    void SetGroupView(bool aOn);
    bool GroupView() const { return FGroupView; }
    int GroupOfViewRow(int aViewRow) const;
    // The band above the row's cells: the group's title on its first row.
    int BandAbove(const QModelIndex& aIndex) const;

    // ---- the detail line ----
    void SetDetailLine(int aColumn, int aHeight, int aIndent, int aPointSize);
    int DetailColumn() const { return FDetailColumn; }
    int BandBelow() const { return FDetailColumn >= 0 ? FDetailHeight : 0; }

    // The row height without bands, and the header height.
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int aHeight);
    void SetHeaderHeight(int aHeight);

    // The tip shown over a row (by its row of the model); empty: none.
    void SetInfoTip(std::function<QString(int aSourceRow)> aTip) { FInfoTip = std::move(aTip); }

    // Lines between the cells ("showgridinlists").
    void SetGridLines(bool aOn);
    bool GridLines() const { return FGridLines; }
    // The columns its user sized by the header.
    TUserSizedColumns& UserSizedColumns() const { return *FUserSized; }
    // The program has started: from now on a new width of the view gives
    // the columns the user sized in an earlier session their share too.
    void EndStartUp() {
        FStartingUp = false;
        FUserWidthsRestored = FUserWidthsRestored && FShareWidth == 0;
    }

    // Shows the sort arrow of a sort setting (column -1 none; "DOWN", "UP").
    void ShowSortArrow(int aColumn, const QString& aKind);

signals:
    // The rows' area changed its size (the view, or a scroll bar came or went).
    void ViewportResized();
    // A header was clicked with the left or the right button.
    void ColumnClicked(int aColumn);
    void ColumnRightClicked(int aColumn, const QPoint& aGlobalPos);
    // The user set the column's width by the header.
    void ColumnResizedByUser(int aColumn);

protected:
    // Rows out of sight are not looked at: a refresh that rewrites thousands
    // of rows costs the view only the rows it shows.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QString AnchorAt(const QPoint& aPos) const;
    // The rows in sight, worked out once per pass of the event loop.
    std::pair<int, int> ShownRows() const;

    int FGroupRole = 0;
    bool FGroupView = false;
    std::function<QString(int)> FGroupTitle;
    std::function<QString(int)> FInfoTip;
    int FDetailColumn = -1;
    int FDetailHeight = 0;
    int FDetailIndent = 0;
    int FDetailPointSize = 9;
    int FItemHeight = 18;
    bool FGridLines = false;
    TUserSizedColumns* FUserSized;
    // What the shares last gave the columns (before fitting), and the width
    // of the rows' area they were given for.
    QList<int> FShareBase;
    int FShareWidth = 0;
    // The user's widths came from a layout: until the start-up ends (or,
    // for a view first shown after it, until the window's size changes)
    // the shares leave them as saved.
    bool FUserWidthsRestored = false;
    bool FStartingUp = true;
    // The window's size when such a view first showed after the start-up.
    QSize FRestoredWindowSize;
    friend void RestoreListColumns(TAdvListView*, const TMemIniFile&, const QString&, const QString&,
                                   const QList<int>&, const QList<QMenu*>&);
    friend void ApplyListColumnShares(TAdvListView*, const QList<double>&, int&);
    friend void RefitListColumns(TAdvListView*, const QList<double>&, int&);
    mutable std::pair<int, int> FShownRows{-1, -1};
    mutable bool FShownRowsKnown = false;
};

// Keeps the rows of one group together in group view and in the model's
// order within each group; without groups it shows the model's order.
class TGroupOrderProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    TGroupOrderProxy(int aGroupRole, QObject* parent);
    void SetGrouped(bool aGrouped);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int FGroupRole;
    bool FGrouped = false;
};

// The colours and font of one cell (the shared look of the lists).
struct TListItemProp {
    QColor Background;
    QColor Text;
    // Points added to the view's font size.
    int FontDelta = 0;
};

// Predicates and actions over rows get the row of the model.
using TListRowPredicate = std::function<bool(int aSourceRow)>;
using TListRowAction = std::function<void(int aSourceRow)>;

// Info tips, the progress cell colours, selection in the system's
// highlight colours, no grid.
void ApplyListViewStyle(TAdvListView* aView);
// The look of a cell: selected rows in the highlight colours; others
// alternate white and light grey, counted within their group in group view;
// column 1 (and 3 in the upload list) one point smaller; black text.
TListItemProp DrawListItemProp(const TAdvListView* aView, int aViewRow, int aColumn, bool aSelected,
                               TListKind aKind);
// Item and header heights of the view.  Qt already scales for the screen,
// so the sizes are set as they are at 96 pixels per inch.
void ScaleListViewToDPI(TAdvListView* aView);
// Exchanges rows i and j as shown (rows between them stay where they are).
void SwapListItems(TAdvListView* aView, int i, int j);
// The first row (first selected row) the predicate accepts, -1 for none;
// with aOnlyWhenSelected none, without asking the predicate, while nothing
// is selected.
int FirstListItemThat(const TAdvListView* aView, const TListRowPredicate& aPredicate, bool aOnlyWhenSelected,
                      bool aSelectedOnly);
int CountListItemsThat(const TAdvListView* aView, const TListRowPredicate& aPredicate, bool aSelectedOnly);
// How many whole rows a view of whole-row selection has selected, counted
// from the selection's ranges: a selection of many thousand rows is not
// listed row by row for a count the status bar shows a few times a second.
int SelectedRowCount(const QItemSelectionModel* aSelection);
void ForEachListItem(const TAdvListView* aView, const TListRowAction& aAction, bool aSelectedOnly);
void ReverseForEachListItem(const TAdvListView* aView, const TListRowAction& aAction, bool aSelectedOnly);
// The first row whose value of that role is the value, -1 for none.
int FindListItemByData(const TAdvListView* aView, int aRole, const QVariant& aValue);
// The row's place among the rows of its group as shown (its place in the
// list without groups); -1 for none.
int ItemIndexInGroup(const TAdvListView* aView, int aViewRow);
int SelectedIndexInGroup(const TAdvListView* aView);
// False without a selection; else whether no later row shares its group.
bool SelectedIsLastInGroup(const TAdvListView* aView);

// Opens an address of a list cell: only http and https; false otherwise.
bool OpenListLink(const QString& aLink);
// Fills a column menu: one checkable item per column, tagged with it.
void BuildColumnMenu(QMenu* aMenu, int aColumnCount, const std::function<void(QAction*)>& aOnClick);

// ---- the column layout kept in "setup.ini" (section "settings") ----
// Each column's width from "<prefix><column>" (default from the list); 0
// or 1 hides the column and unchecks its items (tagged with the column) in
// the menus, any other width shows it and checks them.  The shown columns
// listed under aSizedKey keep the width the user gave them, as in the
// session they were saved from.
void RestoreListColumns(TAdvListView* aView, const TMemIniFile& aIni, const QString& aPrefix,
                        const QString& aSizedKey, const QList<int>& aDefaults, const QList<QMenu*>& aMenus);
// Each column's width into "<prefix><column>"; a hidden column as 0.  The
// shown columns the user sized go into aSizedKey.
void SaveListColumns(const TAdvListView* aView, TMemIniFile& aIni, const QString& aPrefix,
                     const QString& aSizedKey);
// The columns (0 to aColumnCount - 1) a stored list of column numbers
// ("2,5") names; none for an empty or unreadable value, and numbers out of
// range are passed over (a list of a version with other columns).
QSet<int> ReadUserSizedColumns(const QString& aValue, int aColumnCount);
// Shows a column at aWidth or hides it, and checks its menu items to match;
// the width is the program's, not the user's.
void SetListColumnShown(TAdvListView* aView, int aColumn, bool aShown, int aWidth,
                        const QList<QMenu*>& aMenus);
// Each column's share of the sum of all widths in percent (0 for a hidden
// column or a sum of 0).
QList<double> ListColumnShares(const TAdvListView* aView);
// Widths from the shares for the view's width less 30 when that width
// changed since aLastWidth (which is then updated); columns whose share
// rounds to 0 get width 0.  Captions stay whole, and cut cells take the
// free width and the room other columns have beyond their own texts.  A
// column the user sized is left as the user set it (its cells cut) while
// the view keeps the width the shares were last given for, and takes its
// share when that width changes; only the others are fitted.
void ApplyListColumnShares(TAdvListView* aView, const QList<double>& aShares, int& aLastWidth);
// The columns the user did not size fitted again to their captions and
// cells, from the widths the shares last gave them, while the view keeps
// that width (else the shares are applied as above).
void RefitListColumns(TAdvListView* aView, const QList<double>& aShares, int& aLastWidth);

// What FitCutColumns may do.
struct TColumnFit {
    // The width kept free right of the columns while no text needs it.
    int Margin = 0;
    // Columns whose cells are cut grow into the free width...
    bool Cells = false;
    // ... and into the room other columns have beyond their caption and cells.
    bool FromOthers = false;
    // Columns left as they are (widths the user set).
    QSet<int> Kept;
};
// Shown columns take what the view's width less the margin leaves free: a
// column narrower than its caption gets the caption's width, from the free
// width or else from columns wider than their own caption, last from the
// margin; then cut cells grow as aFit allows.  Never wider than the view.
void FitCutColumns(QAbstractItemView* aView, QHeaderView* aHeader, const TColumnFit& aFit);
// While aAuto says so, the view's columns are fitted (captions whole, cut
// cells into the free width and the room other fitted columns have beyond
// their own texts) when its rows or their texts change, its
// captions change or it is resized.  A width the user gives a column by its
// header is kept as set; the others are fitted from the width the program
// gave them (SetFittedColumnWidth), and without aAuto go back to it.
void KeepColumnsFitted(QAbstractItemView* aView, QHeaderView* aHeader, std::function<bool()> aAuto);
// The program gives a column of such a view its width: aUser, a width the
// user set (read back from the layout), kept as it is; else the width the
// column is fitted from.
void SetFittedColumnWidth(QAbstractItemView* aView, int aColumn, int aWidth, bool aUser);
// The width a layout keeps for such a column: the user's, or the one the
// program gave it (not what fitting made of it).
int FittedColumnWidthToKeep(const QAbstractItemView* aView, QHeaderView* aHeader, int aColumn);
// Fits such a view again soon (its setting changed).
void RefitColumnsSoon(QAbstractItemView* aView);
// Runs aJob once the current events are handled whenever the view's rows
// or their texts changed, while the view is shown.
void WhenRowsChange(QAbstractItemView* aView, std::function<void()> aJob);
