#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

// An INI file held in memory, read when the object is made and written back
// only by UpdateFile.  Reading rules: lines are trimmed, empty lines and lines
// starting with ";" are skipped, "[name]" opens a section, the first "="
// splits a line into name and value (both trimmed), section and key names
// ignore letter case, a byte-order mark names the encoding (UTF-8 without
// one), Booleans are "1" and "0".  A section named twice is one section; of
// two keys of one name the first counts.  Values are kept as written until
// the file is read again.  Bytes of a UTF-8 file that are not UTF-8 (a path
// in another encoding) are kept as escaped code units (uShared.LocalPath.h)
// and written back as the same bytes.  A damaged line (a header without its
// closing bracket, control characters, text outside any section) is passed
// over; the keys under a damaged header belong to no section, so they never
// mix into the entry before it.  Writing: UTF-8 with a byte-order mark, into
// a new file that is synced and renamed over the old one, the folder synced
// after, so an interrupted save never loses the file.  A value, key or
// section name never carries a line break: the writer turns breaks into
// blanks, so no value can add lines of its own.
class TMemIniFile {
public:
    explicit TMemIniFile(QString fileName);
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const QString& FileName() const { return FFileName; }
    bool Modified() const { return FModified; }
    // False when something of the file was lost in reading: a damaged line,
    // UTF-16 that does not decode, or what a reader of the values marked (an
    // entry it could not take).  Bytes that are no UTF-8 are not lost: they
    // are written back as they were.  True again once the file is written.
    bool ReadWhole() const { return !FDamaged; }
    bool Damaged() const { return FDamaged; }
    void MarkDamaged() const { FDamaged = true; }
    // Whether the settings' persistence keeps the file aside before it
    // replaces a damaged one (the accounts store keeps its own file).
    bool KeepAsideWhenDamaged() const { return FKeepAsideWhenDamaged; }
    void SetKeepAsideWhenDamaged(bool aKeep) { FKeepAsideWhenDamaged = aKeep; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    qint64 ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    double ReadFloat(const QString& section, const QString& key, double defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteInt64(const QString& section, const QString& key, qint64 value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteFloat(const QString& section, const QString& key, double value);

    // A value as ReadInteger and ReadBool read it.
    static int IntegerOf(const QString& text, int defaultValue);
    static bool BoolOf(const QString& text, bool defaultValue) {
        return IntegerOf(text, defaultValue ? 1 : 0) != 0;
    }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    // The key names of a section, in file order.
    QStringList ReadSection(const QString& section) const;
    // The lines "name=value" of a section, in file order.
    QStringList ReadSectionValues(const QString& section) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void Clear();

    // Writes the file when it was modified (or always with force); raises
    // EFileError when it cannot.  The object is unmodified afterwards.
    void UpdateFile(bool force = false);

    // The whole text as it would be written (without the byte-order mark).
    QString ToText() const;
    void SetText(const QString& text);

    // Called after the new file is written and before it replaces the old
    // one (by every durable write); tests use it to interrupt a save.
    static void SetBeforeReplaceHook(std::function<void()> hook);

private:
    // A text of the pool: the loaded file's text and every text written
    // since are kept in one string, so a long file costs no allocation per
    // key or section; keys and names are places in it.
    struct Span {
        qsizetype Pos = 0;
        qsizetype Len = 0;
    };
    struct Entry {
        Span Name;
        Span Value;
    };
    using Entries = std::vector<Entry>;
    // Sections and keys stay in file order.  An index finds sections by
    // the case-folded name; the few keys of a section are searched in
    // order, and a section of many keys gets an index of its own (first of
    // each name), so any file loads in linear time without an index entry
    // per key of a long list.
    using KeyIndex = QHash<QString, size_t>;
    struct Section {
        Span Name;
        Entries Values;
        std::unique_ptr<KeyIndex> Keys; // made once the section holds many keys
    };
    using Sections = std::list<Section>;

    QStringView View(const Span& span) const { return QStringView(FPool).mid(span.Pos, span.Len); }
    QString Text(const Span& span) const { return View(span).toString(); }
    Span Keep(QStringView text);
    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    Section& AddSection(QStringView name);
    size_t FirstOfName(const Section& section, QStringView key) const;
    const Entry* FindValue(const Section& section, QStringView key) const;
    Entry* FindValue(Section& section, QStringView key);
    void AddValue(Section& section, Span name, Span value);
    void IndexKeys(Section& section) const;
    // Texts no longer used take pool room until the pool holds mostly them.
    void Forget(qsizetype length);
    void CompactPool();
    void Load();
    void Parse(QByteArrayView aText);
    Span KeepBytes(QByteArrayView aBytes);

    QString FFileName;
    QString FPool;
    qsizetype FPoolUnused = 0;
    Sections FSections;
    QHash<QString, Sections::iterator> FSectionIndex;
    bool FModified = false;
    mutable bool FDamaged = false;
    bool FKeepAsideWhenDamaged = false;
};

// Writes INI text straight from records, with the rules and the write
// calls of TMemIniFile, without holding the file in memory: a lists's save
// builds its text on a worker in linear time.  The keys of one section are
// written together; a write to another section than the last one begins it.
//
// The file's bytes are a byte-order mark, then UTF-8 with escaped bytes as
// themselves.  Made with a sink, the writer hands them on in pieces of about
// aPieceSize bytes, each of whole lines, reusing one buffer: a long list's
// text is never whole in memory (on a worker its megabytes would stay with
// the thread's heap arena once freed).
class TIniTextWriter {
public:
    using TSink = std::function<void(QByteArrayView aPiece)>;
    static constexpr qsizetype cPieceSize = qsizetype(256) * 1024;

    // Holds the whole text for Bytes().
    TIniTextWriter() = default;
    explicit TIniTextWriter(TSink aSink, qsizetype aPieceSize = cPieceSize);

    void WriteString(const QString& aSection, const QString& aKey, const QString& aValue);
    void WriteInteger(const QString& aSection, const QString& aKey, int aValue);
    void WriteInt64(const QString& aSection, const QString& aKey, qint64 aValue);
    void WriteBool(const QString& aSection, const QString& aKey, bool aValue);
    // The whole text (of a writer without a sink).
    QByteArray Bytes() const;
    // With a sink: hands on what is not handed on yet.  Call once at the end.
    void Flush();

private:
    // Appends printable ASCII as it is; false for any other text.  A name
    // (key or section) also must not hold a blank or aNameStop.
    bool AppendPlain(const QString& aText, std::optional<char16_t> aNameStop = std::nullopt);

    // UTF-8 as it goes: half the memory of the text, and no copy at the end.
    QByteArray FBytes{"\xEF\xBB\xBF"};
    QString FSection;
    bool FFirst = true;
    const TSink FSink;
    const qsizetype FPieceSize = 0;
};

// Writes the bytes into a new file beside aPath, syncs it, renames it over
// aPath and syncs the folder, so the new content is durable when this
// returns and a crash at any moment leaves the old file or the new one.
// The rename runs inside aAroundReplace when one is given (a caller's lock
// held only for it).  Raises EFileError when it cannot.
using TAroundReplace = std::function<void(const std::function<void()>& aReplace)>;
void WriteFileDurably(const QString& aPath, const QByteArray& aBytes,
                      const TAroundReplace& aAroundReplace = {});
// The same, with the bytes written piece by piece: aWriteBytes hands each
// piece to the function it is given, which writes it into the new file.
// When either raises, the new file is removed and the old one stays.
using TByteWriter = std::function<void(const std::function<void(QByteArrayView aPiece)>& aWrite)>;
void WriteFileDurably(const QString& aPath, const TByteWriter& aWriteBytes,
                      const TAroundReplace& aAroundReplace = {});

// The text of a file's bytes as UTF-8 without the byte-order mark: a view
// into aFileBytes, or UTF-16 converted into aConverted (*aClean false when
// it did not decode).  Bytes that are no UTF-8 stay as they are.
QByteArrayView IniTextBytes(const QByteArray& aFileBytes, QByteArray& aConverted, bool* aClean = nullptr);

// Goes through INI text (IniTextBytes) line by line with the reading rules
// of TMemIniFile, holding nothing: aSection gets the name of each sound
// header, aValue the name and value of each key line under one (all
// trimmed; a line without "=" is a name with no value).  Returns false
// when a line was damaged; keys under a damaged header reach neither.
bool ScanIniText(QByteArrayView aText, const std::function<void(QByteArrayView aName)>& aSection,
                 const std::function<void(QByteArrayView aName, QByteArrayView aValue)>& aValue);

// True when every byte is ASCII.
bool IsAscii(QByteArrayView aBytes);

// Text of a file whose byte-order mark names its encoding: UTF-8 (also
// without a mark), UTF-16 little- or big-endian.
QString DecodeTextWithBom(const QByteArray& bytes, bool* clean = nullptr);
