/*
 * Implements the string list as a vector of text-and-object entries, where each accessor taking an
 * index calls CheckIndex and throws EArgumentOutOfRangeException outside 0..Count()-1. Lines of
 * the form name=value also serve as a case-insensitive dictionary: IndexOfName finds the first
 * line whose text before the first "=" matches, and Values and SetValue build on it, while lines
 * with no "=" are skipped by name look-ups.
 */
#include "JXV.LIB.ObjectList.h"

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) {
        throw EArgumentOutOfRangeException();
    }
}

const QString& TStringList::Strings(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].Text;
}

void TStringList::SetString(int index, const QString& text) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].Text = text;
}

void* TStringList::Objects(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::SetObject(int index, void* object) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].Object = object;
}

// Returns the new entry's index, so on a list of 3 it returns 3.
int TStringList::AddObject(const QString& text, void* object) {
    FItems.push_back({text, object});
    return Count() - 1;
}

void TStringList::AddStrings(const QStringList& lines) {
    for (const QString& line : lines) {
        Add(line);
    }
}

// Whole entries are copied, object pointers included, so both lists then point at the same
// objects, which neither owns.
void TStringList::AddStrings(const TStringList& other) {
    for (const Entry& e : other.FItems) {
        FItems.push_back(e);
    }
}

// Unlike the accessors, index == Count() is accepted and appends; the new entry carries no object.
void TStringList::Insert(int index, const QString& text) {
    if (index < 0 || index > Count()) {
        throw EArgumentOutOfRangeException();
    }
    FItems.insert(FItems.begin() + index, Entry{text, nullptr});
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

// With duplicates the lowest matching index wins.
int TStringList::IndexOf(const QString& text) const {
    for (int i = 0; i < Count(); ++i) {
        if (FItems[static_cast<size_t>(i)].Text.compare(text, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// For "Port=80=x" the name is "Port" and ValueFromIndex gives "80=x"; a line with no "=" yields
// empty strings from both, and "=abc" has an empty name.
QString TStringList::Names(int index) const {
    const QString& line = Strings(index);
    const auto eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

QString TStringList::ValueFromIndex(int index) const {
    const QString& line = Strings(index);
    const auto eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int TStringList::IndexOfName(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        const QString& line = FItems[static_cast<size_t>(i)].Text;
        const auto eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QString TStringList::Values(const QString& name) const {
    const int index = IndexOfName(name);
    return index < 0 ? QString() : ValueFromIndex(index);
}

// A match has its whole line rebuilt from the name as passed, keeping its object, so setting
// "port" over "Port=80" leaves "port=8080"; an unknown name is appended.
void TStringList::SetValue(const QString& name, const QString& value) {
    const int index = IndexOfName(name);
    const QString line = name + QLatin1Char('=') + value;
    if (index < 0) {
        Add(line);
    } else {
        FItems[static_cast<size_t>(index)].Text = line;
    }
}

QStringList TStringList::ToStringList() const {
    QStringList lines;
    lines.reserve(Count());
    for (const Entry& e : FItems) {
        lines.append(e.Text);
    }
    return lines;
}

// A break follows the last line as well, so ("a","b") gives "a\nb\n"; an empty list gives an empty
// string.
QString TStringList::Text(const QString& lineBreak) const {
    QString text;
    for (const Entry& e : FItems) {
        text += e.Text;
        text += lineBreak;
    }
    return text;
}
