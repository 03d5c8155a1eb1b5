// The numbered sections of a list file.
#include "uListFile.Sections.h"

#include "uIniFile.h"
#include "uShared.LocalPath.h"

#include <QHash>

#include <algorithm>

namespace {

// The number a section name stands for: decimal digits as the writer
// writes them ("7", never "07" or "+7").
std::optional<int> EntryNumber(QByteArrayView aName) {
    if (aName.isEmpty() || aName.size() > 10 || (aName.size() > 1 && aName.front() == '0')) {
        return std::nullopt;
    }
    qint64 n = 0;
    for (const char c : aName) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    return n <= INT_MAX ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
}

// Whether two names are one ignoring letter case, as the reading rules
// compare them: ASCII at once, anything else through Qt's case folding.
bool SameName(QByteArrayView aName, const QString& aKey) {
    if (IsAscii(aName)) {
        return aName.size() == aKey.size() &&
               QLatin1String(aName.data(), aName.size()).compare(aKey, Qt::CaseInsensitive) == 0;
    }
    return s_LocalPathFromBytes(aName).compare(aKey, Qt::CaseInsensitive) == 0;
}

// The rest of aName after aPrefix (ignoring case), none when it does not start with it.
std::optional<QByteArrayView> AfterPrefix(QByteArrayView aName, const QString& aPrefix) {
    if (IsAscii(aName)) {
        if (aName.size() < aPrefix.size() || !SameName(aName.first(aPrefix.size()), aPrefix)) {
            return std::nullopt;
        }
        return aName.sliced(aPrefix.size());
    }
    // Beyond ASCII no name is a number: only whether it starts so matters.
    return std::nullopt;
}

} // namespace

TListSections::TListSections(QByteArray aFileBytes, const QStringList& aKeys,
                             const QList<TCompanion>& aCompanions)
    : FFileBytes(std::move(aFileBytes)) {
    bool clean = true;
    FText = IniTextBytes(FFileBytes, FConverted, &clean);
    FWhole = clean;
    Scan(aKeys, aCompanions);
}

void TListSections::Scan(const QStringList& aKeys, const QList<TCompanion>& aCompanions) {
    // Key k of a slot: the entry's keys first, then each companion's.
    QList<qsizetype> firstKeyOf;
    FKeyCount = static_cast<int>(aKeys.size());
    for (const TCompanion& companion : aCompanions) {
        firstKeyOf.append(FKeyCount);
        FKeyCount += static_cast<int>(companion.Keys.size());
    }
    // A list file is a header every few lines: room for all at once (a
    // bracket in a value makes it rather more).
    const auto sections = static_cast<size_t>(std::count(FText.begin(), FText.end(), '['));
    const size_t expected = sections / static_cast<size_t>(aCompanions.size() + 1) + 1;
    QHash<int, size_t> slotOf;
    slotOf.reserve(static_cast<qsizetype>(expected));
    FSlots.reserve(expected);
    FPlaces.reserve(expected * static_cast<size_t>(FKeyCount));
    const auto slotFor = [&](int aNumber) {
        const auto found = slotOf.constFind(aNumber);
        if (found != slotOf.constEnd()) {
            return *found;
        }
        const size_t slot = FSlots.size();
        FSlots.push_back({aNumber, false});
        FPlaces.resize(FPlaces.size() + static_cast<size_t>(FKeyCount));
        slotOf.insert(aNumber, slot);
        return slot;
    };

    // Where the keys of the current section go: a slot and its first key
    // and key names; none in a section that is none of the list's.
    std::optional<size_t> slot;
    const QStringList* keys = nullptr;
    qsizetype firstKey = 0;
    const auto sectionFound = [&](QByteArrayView aName) {
        slot.reset();
        if (const std::optional<int> n = EntryNumber(aName)) {
            slot = slotFor(*n);
            FSlots[*slot].HasEntry = true;
            keys = &aKeys;
            firstKey = 0;
            return;
        }
        for (qsizetype c = 0; c < aCompanions.size(); ++c) {
            const std::optional<QByteArrayView> rest = AfterPrefix(aName, aCompanions[c].Prefix);
            if (const std::optional<int> n = rest ? EntryNumber(*rest) : std::nullopt) {
                slot = slotFor(*n);
                keys = &aCompanions[c].Keys;
                firstKey = firstKeyOf[c];
                return;
            }
        }
        FWhole = false;
    };
    const char* const base = FText.data();
    const auto value = [&](QByteArrayView aName, QByteArrayView aValue) {
        if (!slot) {
            return;
        }
        for (qsizetype k = 0; k < keys->size(); ++k) {
            TPlace& place =
                FPlaces[*slot * static_cast<size_t>(FKeyCount) + static_cast<size_t>(firstKey + k)];
            // The first of a name counts, also across a section named twice.
            if (place.Pos < 0 && SameName(aName, keys->at(k))) {
                place = {aValue.data() ? aValue.data() - base : 0, aValue.size()};
                return;
            }
        }
    };
    FWhole = ScanIniText(FText, sectionFound, value) && FWhole;

    for (size_t s = 0; s < FSlots.size(); ++s) {
        if (FSlots[s].HasEntry) {
            FOrder.push_back(s);
        } else {
            FWhole = false; // a companion of no entry
        }
    }
    std::sort(FOrder.begin(), FOrder.end(),
              [this](size_t a, size_t b) { return FSlots[a].Number < FSlots[b].Number; });
}

int TListSections::Number(qsizetype aEntry) const {
    return FSlots[FOrder[static_cast<size_t>(aEntry)]].Number;
}

std::optional<QString> TListSections::Value(qsizetype aEntry, int aKey) const {
    const TPlace& place = FPlaces[FOrder[static_cast<size_t>(aEntry)] * static_cast<size_t>(FKeyCount) +
                                  static_cast<size_t>(aKey)];
    if (place.Pos < 0) {
        return std::nullopt;
    }
    return s_LocalPathFromBytes(FText.sliced(place.Pos, place.Len));
}
