#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <array>
#include <climits>
#include <numeric>

// What the download and upload list models share: the stable sort of their
// rows that keeps the view's selection on the same transfers, and the
// comparisons of their sort columns.
class TTransferListModel : public QAbstractTableModel {
public:
    // The header's sort arrows follow the sort setting; the view hears of
    // it only when the column or the kind changed (the timer asks every
    // tick).
    void HeadersFollow(int aColumn, const QString& aKind) {
        if (FShownSortColumn == aColumn && FShownSortKind == aKind) {
            return;
        }
        FShownSortColumn = aColumn;
        FShownSortKind = aKind;
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

protected:
    using QAbstractTableModel::QAbstractTableModel;

    // Rows came, went or were moved by hand: the next sort runs whatever
    // the keys say.
    void SortOrderStale() { FSortStale = true; }

    // Sorts as SortRows, but only when the sort differs from the last one,
    // the rows changed since (SortOrderStale) or the key of a row under the
    // sort column changed: a refresh that changed no key costs one look at
    // each key.  aKeyOf(row) is what the comparison of that column reads.
    // Returns whether rows moved.
    template <class Row, class Key, class Less, class Reordered>
    bool SortRowsWhenKeysChanged(QList<Row>& aRows, int aColumn, const QString& aKind, Key&& aKeyOf,
                                 Less&& aLess, Reordered&& aReordered) {
        const auto keys = [&] {
            QList<QVariant> result;
            result.reserve(aRows.size());
            for (int row = 0; row < aRows.size(); ++row) {
                result.append(aKeyOf(row));
            }
            return result;
        };
        QList<QVariant> now = keys();
        if (!FSortStale && aColumn == FSortedColumn && aKind == FSortedKind && now == FSortKeys) {
            return false;
        }
        const bool moved = SortRows(aRows, aLess, aReordered);
        FSortKeys = moved ? keys() : std::move(now);
        FSortedColumn = aColumn;
        FSortedKind = aKind;
        FSortStale = false;
        return moved;
    }

    // Tells the view of the row's cells whose bits are set in aColumns, one
    // signal for each run of neighbouring cells.
    void EmitChangedCells(int aRow, quint32 aColumns, const QList<int>& aRoles) {
        for (int first = 0; first < 32 && (aColumns >> first) != 0; ++first) {
            if (((aColumns >> first) & 1U) == 0) {
                continue;
            }
            int last = first;
            while (last + 1 < 32 && ((aColumns >> (last + 1)) & 1U) != 0) {
                ++last;
            }
            emit dataChanged(index(aRow, first), index(aRow, last), aRoles);
            first = last;
        }
    }

    // The header image of a column under the sort column and kind: 9 for
    // "DOWN", 10 for "UP", -1 for none.
    static int SortArrowImage(int aSortColumn, const QString& aKind, int aSection) {
        if (aSortColumn != aSection) {
            return -1;
        }
        return aKind == QLatin1String("DOWN") ? 9 : (aKind == QLatin1String("UP") ? 10 : -1);
    }

    // The header of a transfer list: the column's title, and under
    // aHeaderImageRole the sort arrow of the list's sort setting.
    template <class Title, class Sort>
    static QVariant TransferHeaderData(int aSection, Qt::Orientation aOrientation, int aRole,
                                       int aColumnCount, int aHeaderImageRole, Title&& aTitle, Sort&& aSort) {
        if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= aColumnCount) {
            return {};
        }
        if (aRole == Qt::DisplayRole) {
            return aTitle(aSection);
        }
        if (aRole == aHeaderImageRole) {
            const auto sort = aSort();
            return SortArrowImage(sort.Column, sort.Kind, aSection);
        }
        return {};
    }

    // Sorts aRows stably by aLess (over row numbers); when the order
    // changes, the view hears of it once and its persistent indexes follow
    // their rows.  aReordered runs after the rows moved and before the view
    // is told, for the caller's own row indexes.
    template <class Row, class Less, class Reordered>
    bool SortRows(QList<Row>& aRows, Less&& aLess, Reordered&& aReordered) {
        QList<int> order(aRows.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), aLess);
        if (std::is_sorted(order.cbegin(), order.cend())) {
            return false;
        }
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        QList<int> newRowOf(aRows.size());
        QList<Row> rows;
        rows.reserve(aRows.size());
        for (int i = 0; i < order.size(); ++i) {
            newRowOf[order[i]] = i;
            rows.append(aRows[order[i]]);
        }
        aRows = std::move(rows);
        aReordered();
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            after.append(this->index(newRowOf[index.row()], index.column()));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return true;
    }

private:
    int FShownSortColumn = INT_MIN;
    QString FShownSortKind;
    bool FSortStale = true;
    int FSortedColumn = -1;
    QString FSortedKind;
    QList<QVariant> FSortKeys;
};

// The cells of a row that are made from the record whenever they are drawn,
// by a hash of the text each last showed (0: never drawn), so that a
// rewrite tells the view only of a drawn cell whose text changed.
template <int Count> class TDrawnCells {
public:
    // The text the cell is drawn with, noted.
    QString Drawn(int aSlot, QString aText) const {
        FHashes[aSlot] = HashOf(aText);
        return aText;
    }
    // Whether the cell was drawn: one never drawn needs no text made.
    bool WasDrawn(int aSlot) const { return FHashes[aSlot] != 0; }
    // Whether the view must hear of the cell now showing aText.
    bool Changed(int aSlot, const QString& aText) {
        if (FHashes[aSlot] == 0) {
            return false; // drawn as it is when it is drawn
        }
        const size_t hash = HashOf(aText);
        if (hash == FHashes[aSlot]) {
            return false;
        }
        FHashes[aSlot] = hash;
        return true;
    }

private:
    static size_t HashOf(const QString& aText) {
        const size_t hash = qHash(aText);
        return hash == 0 ? 1 : hash;
    }
    mutable std::array<size_t, Count> FHashes{};
};

// The target row of QAbstractItemModel::moveRows for a single flat row
// (Qt names the row before which it lands); -1 for anything else.
inline int SingleRowMoveTarget(const QModelIndex& aSourceParent, int aSourceRow, int aCount,
                               const QModelIndex& aDestinationParent, int aDestinationChild) {
    if (aSourceParent.isValid() || aDestinationParent.isValid() || aCount != 1) {
        return -1;
    }
    return aDestinationChild > aSourceRow ? aDestinationChild - 1 : aDestinationChild;
}

// 1 when the second is greater, -1 when smaller: the sort lists the
// greatest value first.
template <class T> int CompareDescending(const T& first, const T& second) {
    return second > first ? 1 : (second < first ? -1 : 0);
}

// A time-left cell ("h:mm:ss", unbounded hours) as seconds; an empty cell
// is 0.
inline qint64 TimeLeftSeconds(const QString& aText) {
    qint64 seconds = 0;
    for (const QString& part : aText.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        seconds = seconds * 60 + part.toLongLong();
    }
    return seconds;
}
