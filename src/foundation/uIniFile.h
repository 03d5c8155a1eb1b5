#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>

// An INI file held in memory, read when the object is made and written back
// only by UpdateFile.  Reading rules: lines are trimmed, empty lines and lines
// starting with ";" are skipped, "[name]" opens a section, the first "="
// splits a line into name and value (both trimmed), section and key names
// ignore letter case, a byte-order mark names the encoding (UTF-8 without
// one), Booleans are "1" and "0".  A section named twice is one section; of
// two keys of one name the first counts.  Values are kept as written until
// the file is read again.  Writing: UTF-8 with a byte-order mark, into
// a new file that is renamed over the old one, so an interrupted save never
// loses the file.  A value, key or section name never carries a line break:
// the writer turns breaks into blanks, so no value can add lines of its own.
class TMemIniFile {
public:
    explicit TMemIniFile(QString fileName);
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const QString& FileName() const { return FFileName; }
    bool Modified() const { return FModified; }
    // False when some bytes of the file were no text in its encoding (they
    // read as replacement characters, so a save would not write them back).
    bool ReadWhole() const { return FReadWhole; }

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
    // one; tests use it to interrupt a save.
    static void SetBeforeReplaceHook(std::function<void()> hook);

private:
    using Entry = std::pair<QString, QString>;
    using Entries = std::list<Entry>;
    // Sections and keys stay in file order in their lists; two indexes find
    // them by the case-folded name (keys by their section and name), each
    // pointing at the first of its name, so a file of many sections or keys
    // loads in linear time.
    struct Section {
        QString Name;
        Entries Values;
        bool RepeatedNames = false; // some key name occurs twice
    };
    using Sections = std::list<Section>;
    using KeyOfSection = std::pair<const Section*, QString>;

    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    Section& AddSection(const QString& name);
    const Entry* FindValue(const Section& section, const QString& key) const;
    Entry* FindValue(Section& section, const QString& key);
    void AddValue(Section& section, QString name, QString value);
    void Load();

    QString FFileName;
    Sections FSections;
    QHash<QString, Sections::iterator> FSectionIndex;
    QHash<KeyOfSection, Entries::iterator> FKeyIndex;
    bool FModified = false;
    bool FReadWhole = true;
};

// Text of a file whose byte-order mark names its encoding: UTF-8 (also
// without a mark), UTF-16 little- or big-endian.
QString DecodeTextWithBom(const QByteArray& bytes, bool* clean = nullptr);
