#pragma once

#include <QList>
#include <QString>

class TMemIniFile;

// The entries of a list file: sections named by a number ("0", "1", ...),
// each optionally with companion sections named by a prefix and the same
// number ("DFI0").  All numbered sections count, in the order of their
// numbers, so a gap left by a damaged header costs only its own entry.
// Any other section (a name a damaged line left, a companion of no entry)
// would be dropped by the next save: it marks the file damaged, so the file
// is kept aside first.
namespace TListSections {

struct TEntry {
    int Number = 0;
    QString Name;
};

QList<TEntry> Find(const TMemIniFile& aIni, const QStringList& aCompanionPrefixes = {});

} // namespace TListSections
