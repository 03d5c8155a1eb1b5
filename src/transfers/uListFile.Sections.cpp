// The numbered sections of a list file.
#include "uListFile.Sections.h"

#include "uIniFile.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// The number a section name stands for: decimal digits as the writer
// writes them ("7", never "07" or "+7").
std::optional<int> EntryNumber(QStringView aName) {
    bool ok = false;
    const int n = aName.toInt(&ok);
    if (!ok || n < 0 || aName != QString::number(n)) {
        return std::nullopt;
    }
    return n;
}

} // namespace

QList<TListSections::TEntry> TListSections::Find(const TMemIniFile& aIni,
                                                 const QStringList& aCompanionPrefixes) {
    const QStringList names = aIni.ReadSections();
    QList<TEntry> entries;
    QList<int> companions;
    for (const QString& name : names) {
        if (const std::optional<int> n = EntryNumber(name)) {
            entries.append({*n, name});
            continue;
        }
        bool companion = false;
        for (const QString& prefix : aCompanionPrefixes) {
            if (name.startsWith(prefix, Qt::CaseInsensitive)) {
                if (const std::optional<int> n = EntryNumber(QStringView(name).sliced(prefix.size()))) {
                    companions.append(*n);
                    companion = true;
                    break;
                }
            }
        }
        if (!companion) {
            aIni.MarkDamaged();
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.Number < b.Number; });
    QSet<int> numbers;
    numbers.reserve(entries.size());
    for (const TEntry& entry : entries) {
        numbers.insert(entry.Number);
    }
    for (const int n : companions) {
        if (!numbers.contains(n)) {
            aIni.MarkDamaged();
            break;
        }
    }
    return entries;
}
