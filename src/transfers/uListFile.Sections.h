#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The entries of a list file: sections named by a number ("0", "1", ...),
// each optionally with companion sections named by a prefix and the same
// number ("DFI0").  All numbered sections count, in the order of their
// numbers, so a gap left by a damaged header costs only its own entry.
// Any other section (a name a damaged line left, a companion of no entry)
// would be dropped by the next save: it makes the file not whole, so the
// file is kept aside first.
//
// A list may hold a million entries: it is read straight from the file's
// bytes with the reading rules of TMemIniFile, keeping only where the
// values asked for stand; a value becomes text when it is taken.
class TListSections {
public:
    struct TCompanion {
        QString Prefix;
        QStringList Keys;
    };

    // aKeys are read of each entry, then each companion's keys, numbered on
    // in that order.  The bytes are the whole file's, as read.
    TListSections(QByteArray aFileBytes, const QStringList& aKeys, const QList<TCompanion>& aCompanions = {});

    qsizetype Count() const { return static_cast<qsizetype>(FOrder.size()); }
    int Number(qsizetype aEntry) const;
    // The first value of a key in the entry's sections; none when absent.
    std::optional<QString> Value(qsizetype aEntry, int aKey) const;

    // False when something of the file will not be written back: a damaged
    // line, UTF-16 that did not decode, a section that is no entry's, or an
    // entry its reader could not take (MarkNotWhole).
    bool Whole() const { return FWhole; }
    void MarkNotWhole() { FWhole = false; }

private:
    struct TPlace {
        qsizetype Pos = -1; // -1: the entry has no such key
        qsizetype Len = 0;
    };
    struct TSlot {
        int Number = 0;
        bool HasEntry = false;
    };

    void Scan(const QStringList& aKeys, const QList<TCompanion>& aCompanions);

    QByteArray FFileBytes;
    QByteArray FConverted;
    QByteArrayView FText;
    int FKeyCount = 0;
    std::vector<TSlot> FSlots;
    // FKeyCount places per slot.
    std::vector<TPlace> FPlaces;
    // Slots with an entry section, in the order of their numbers.
    std::vector<size_t> FOrder;
    bool FWhole = true;
};
