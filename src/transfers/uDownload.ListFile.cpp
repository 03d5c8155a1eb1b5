// The download list file "downloads.dat".
#include "uDownload.ListFile.h"

#include "uDownload.Queue.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListFile.Sections.h"
#include "uShared.Format.h"

#include <QLocale>

#include <array>
#include <optional>

namespace {

const QString cKeyDateAdded = QStringLiteral("dateadded");
const QString cKeyTimeAdded = QStringLiteral("timeadded");
const QString cKeyStatus = QStringLiteral("status");
const QString cKeyAddress = QStringLiteral("address");
const QString cKeyFileName = QStringLiteral("filename");
const QString cKeyAccount = QStringLiteral("account");
const QString cKeyAuto = QStringLiteral("auto");
const QString cKeyAutoDafa = QStringLiteral("autodafa");
const QString cKeyExitProgress = QStringLiteral("exitdprogress");
const QString cKeyFileSize = QStringLiteral("filesize");
// The local file a run made and the remote length it was made for, so a
// later run resumes only into its own file.
const QString cKeySavePath = QStringLiteral("savepath");
const QString cKeyFileLength = QStringLiteral("filelength");
// Which file at that path the run made (device and inode) and the bytes of
// it made durable: a later run resumes into that file only.
const QString cKeyFileDevice = QStringLiteral("filedevice");
const QString cKeyFileInode = QStringLiteral("fileinode");
const QString cKeyDurableSize = QStringLiteral("durablesize");
// The digest of the last durable bytes: the file is still the run's after a
// remount or a restore gave it another device or inode.
const QString cKeyDurableDigest = QStringLiteral("durabledigest");

const QString cDateFormat = QStringLiteral("yyyy-MM-dd");
const QString cTimeFormat = QStringLiteral("HH:mm:ss");

// An entry's section is named by its position in the list, starting at 0.
QString EntrySection(int n) {
    return QString::number(n);
}

QString FileInfoSection(int n) {
    return QStringLiteral("DFI%1").arg(n);
}

// Value names as the file stores them, in the order of the enumeration.
const std::array<QString, 3> cDafaNames = {QStringLiteral("dafaNone"), QStringLiteral("dafaDelete"),
                                           QStringLiteral("dafaMove")};
const std::array<QString, 3> cExitNames = {QStringLiteral("edpInactive"), QStringLiteral("edpActive"),
                                           QStringLiteral("edpQueuePointer")};

// Case-insensitive. An unknown or empty name gives nullopt, so the caller picks the default.
template <class Enum>
std::optional<Enum> EnumByName(const std::array<QString, 3>& names, const QString& text) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].compare(text, Qt::CaseInsensitive) == 0) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

// at() throws for a value outside the three names.
template <class Enum> QString EnumName(const std::array<QString, 3>& names, Enum value) {
    return names.at(static_cast<size_t>(value));
}

// The first format that reads the text.
template <class Value> Value ReadWithFormats(const QString& text, const QStringList& formats) {
    // The text is trimmed once, and each format is tried in turn. When none parses, an invalid
    // default value is returned.
    const QString trimmed = text.trimmed();
    for (const QString& format : formats) {
        const Value value = Value::fromString(trimmed, format);
        if (value.isValid()) {
            return value;
        }
    }
    return Value();
}

// The keys of an entry's section, read in one pass over it.
enum TEntryKey {
    kAddress,
    kStatus,
    kDateAdded,
    kTimeAdded,
    kAccount,
    kFileName,
    kAuto,
    kAutoDafa,
    kExitProgress,
    kSavePath,
    kFileLength,
    kFileDevice,
    kFileInode,
    kDurableSize,
    kDurableDigest,
};
const QStringList cEntryKeys = {cKeyAddress,      cKeyStatus,      cKeyDateAdded,    cKeyTimeAdded,
                                cKeyAccount,      cKeyFileName,    cKeyAuto,         cKeyAutoDafa,
                                cKeyExitProgress, cKeySavePath,    cKeyFileLength,   cKeyFileDevice,
                                cKeyFileInode,    cKeyDurableSize, cKeyDurableDigest};

// The keys of an entry's companion section "DFI<n>", numbered after the entry's.
enum TFileInfoKey { kFileSize = kDurableDigest + 1 };
const QList<TListSections::TCompanion> cCompanions = {{QStringLiteral("DFI"), {cKeyFileSize}}};

// A missing key, or text that does not parse as a 64-bit integer, gives aDefault.
qint64 Int64Of(const std::optional<QString>& aText, qint64 aDefault) {
    qint64 value = 0;
    return aText && s_TryStrToInt64(*aText, value) ? value : aDefault;
}

// Throws for an entry with no address or an unknown status; Read catches that and skips only this
// entry.
TDownloadPtr ReadEntry(const TListSections& aList, qsizetype aEntry) {
    const auto value = [&](int key) { return aList.Value(aEntry, key); };
    const auto text = [&](int key) { return value(key).value_or(QString()); };
    const QString address = text(kAddress);
    if (address.trimmed().isEmpty()) {
        throw Exception(QStringLiteral("no address"));
    }
    // A missing status key reads as status 0.
    const QString statusText = value(kStatus).value_or(QStringLiteral("0"));
    bool statusRead = false;
    const int status = statusText.trimmed().toInt(&statusRead);
    // Accepts 0 through dsFull only. "x", "-1" or a value past dsFull is rejected.
    if (!statusRead || status < 0 || status > static_cast<int>(TDownloadStatus::dsFull)) {
        throw Exception(QStringLiteral("unknown status \"%1\"").arg(statusText));
    }

    auto download = std::make_shared<TDownloadClass>();
    const QDate date = TDownloadListFile::ReadDate(text(kDateAdded));
    const QTime time = TDownloadListFile::ReadTime(text(kTimeAdded));
    // The clock only for an entry that lacks its time: reading it costs.
    if (!date.isValid() || !time.isValid()) {
        // One reading of the clock, so a filled-in date and time come from the same instant.
        const QDateTime now = TuDownload::Now();
        download->fvDateAdded.Set(date.isValid() ? date : now.date());
        download->fvTimeAdded.Set(time.isValid() ? time : now.time());
    } else {
        download->fvDateAdded.Set(date);
        download->fvTimeAdded.Set(time);
    }
    download->fvStatus.store(static_cast<TDownloadStatus>(status));
    download->fvURL.Set(address);
    download->fvAccount.Set(text(kAccount));
    download->fvFileName.Set(text(kFileName));
    // When auto is off, the finishing action is not read and keeps the record's default. When auto
    // is on and the name is unknown, it becomes dafaDelete.
    if (TMemIniFile::BoolOf(text(kAuto), false)) {
        download->fvDownloadAuto.store(true);
        download->fvDownloadAutoDafa.store(
            EnumByName<tWhenDownloadAutoFinishedAction>(cDafaNames, text(kAutoDafa))
                .value_or(tWhenDownloadAutoFinishedAction::dafaDelete));
    }
    // An unknown or missing name reads as edpInactive.
    download->fvExitDownloadProgress.store(EnumByName<tExitDownloadProgress>(cExitNames, text(kExitProgress))
                                               .value_or(tExitDownloadProgress::edpInactive));
    download->fvOwnFilePath.Set(text(kSavePath));
    download->fvOwnFileLength.store(Int64Of(value(kFileLength), 0));
    // toULongLong gives 0 for empty or non-numeric text, so a missing device or inode reads as 0.
    download->fvOwnFileIdentity.Set(
        {text(kFileDevice).trimmed().toULongLong(), text(kFileInode).trimmed().toULongLong(),
         Int64Of(value(kDurableSize), 0), text(kDurableDigest).trimmed().toLatin1()});
    download->FPersistedDownFileInfo.Set({Int64Of(value(kFileSize), 0)});
    return download;
}

// Every key is written each time, whatever its value; the file size goes to the companion section
// "DFI<n>".
void WriteEntry(TIniTextWriter& ini, int n, const TDownloadClass& download) {
    const QString s = EntrySection(n);
    ini.WriteString(s, cKeyDateAdded, TDownloadListFile::DateText(download.fvDateAdded.Get()));
    ini.WriteString(s, cKeyTimeAdded, TDownloadListFile::TimeText(download.fvTimeAdded.Get()));
    ini.WriteInteger(s, cKeyStatus, static_cast<int>(download.fvStatus.load()));
    ini.WriteString(s, cKeyAddress, download.fvURL.Get());
    ini.WriteString(s, cKeyFileName, download.fvFileName.Get());
    ini.WriteString(s, cKeyAccount, download.fvAccount.Get());
    ini.WriteBool(s, cKeyAuto, download.fvDownloadAuto.load());
    ini.WriteString(s, cKeyAutoDafa, EnumName(cDafaNames, download.fvDownloadAutoDafa.load()));
    ini.WriteString(s, cKeyExitProgress, EnumName(cExitNames, download.fvExitDownloadProgress.load()));
    ini.WriteString(s, cKeySavePath, download.fvOwnFilePath.Get());
    ini.WriteInt64(s, cKeyFileLength, download.fvOwnFileLength.load());
    const TDownloadClass::TOwnFileIdentity identity = download.fvOwnFileIdentity.Get();
    ini.WriteString(s, cKeyFileDevice, QString::number(identity.Device));
    ini.WriteString(s, cKeyFileInode, QString::number(identity.Inode));
    ini.WriteInt64(s, cKeyDurableSize, identity.DurableSize);
    ini.WriteString(s, cKeyDurableDigest, QString::fromLatin1(identity.TailDigest));
    ini.WriteInt64(FileInfoSection(n), cKeyFileSize, download.FPersistedDownFileInfo.Get().filesize);
}

} // namespace

// Each entry is read on its own. A failing one is logged and skipped, and the list is marked not
// whole, which the caller learns through aWhole.
QList<TDownloadPtr> TDownloadListFile::Read(const QByteArray& aFileBytes, bool* aWhole) {
    TListSections sections(aFileBytes, cEntryKeys, cCompanions);
    QList<TDownloadPtr> list;
    list.reserve(sections.Count());
    for (qsizetype i = 0; i < sections.Count(); ++i) {
        try {
            list.append(ReadEntry(sections, i));
        } catch (const std::exception& e) {
            sections.MarkNotWhole();
            GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Download list entry %1 skipped: %2")
                                                       .arg(sections.Number(i))
                                                       .arg(QString::fromUtf8(e.what())));
        }
    }
    if (aWhole) {
        *aWhole = sections.Whole();
    }
    return list;
}

void TDownloadListFile::Write(TIniTextWriter& aIni, const QList<TDownloadPtr>& aList) {
    // Entries are numbered by list position, so the written sections run 0, 1, 2… without gaps,
    // whatever their numbers were when read.
    for (int n = 0; n < aList.size(); ++n) {
        WriteEntry(aIni, n, *aList[n]);
    }
}

namespace {

// The digits of aText from aFrom on, -1 when one is no digit.
int Digits(QStringView aText, qsizetype aFrom, qsizetype aCount) {
    int value = 0;
    for (qsizetype i = aFrom; i < aFrom + aCount; ++i) {
        const char16_t c = aText[i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The forms this program writes, read without a format parser: a long list
// reads them once per entry.
QDate FixedDate(QStringView aText) {
    // The dashes must be at positions 4 and 7, as in "yyyy-MM-dd". Digits that form no real date,
    // such as month 13, give an invalid QDate, and ReadDate then falls back to the format parser.
    if (aText.size() != 10 || aText[4] != u'-' || aText[7] != u'-') {
        return {};
    }
    const int year = Digits(aText, 0, 4);
    const int month = Digits(aText, 5, 2);
    const int day = Digits(aText, 8, 2);
    return year < 0 || month < 0 || day < 0 ? QDate() : QDate(year, month, day);
}

QTime FixedTime(QStringView aText) {
    // The colons must be at positions 2 and 5, as in "HH:mm:ss". An hour of 25 gives an invalid
    // QTime, so ReadTime tries its formats.
    if (aText.size() != 8 || aText[2] != u':' || aText[5] != u':') {
        return {};
    }
    const int hour = Digits(aText, 0, 2);
    const int minute = Digits(aText, 3, 2);
    const int second = Digits(aText, 6, 2);
    return hour < 0 || minute < 0 || second < 0 ? QTime() : QTime(hour, minute, second);
}

} // namespace

QDate TDownloadListFile::ReadDate(const QString& aText) {
    // The fixed form is tried first. Then come the program's own format, "d.M.yyyy", and the
    // system's short date format, in that order.
    if (const QDate date = FixedDate(QStringView(aText).trimmed()); date.isValid()) {
        return date;
    }
    return ReadWithFormats<QDate>(
        aText, {cDateFormat, QStringLiteral("d.M.yyyy"), QLocale::system().dateFormat(QLocale::ShortFormat)});
}

QTime TDownloadListFile::ReadTime(const QString& aText) {
    if (const QTime time = FixedTime(QStringView(aText).trimmed()); time.isValid()) {
        return time;
    }
    // Fallbacks in order: the program's form, "H:mm:ss", "H:mm", then the system's long and short
    // time formats.
    return ReadWithFormats<QTime>(aText, {cTimeFormat, QStringLiteral("H:mm:ss"), QStringLiteral("H:mm"),
                                          QLocale::system().timeFormat(QLocale::LongFormat),
                                          QLocale::system().timeFormat(QLocale::ShortFormat)});
}

// Writes the form FixedDate reads, so the program's own files take the fast path. An invalid date
// writes empty text, which reads back as invalid and so as the current date.
QString TDownloadListFile::DateText(const QDate& aDate) {
    return aDate.toString(cDateFormat);
}

QString TDownloadListFile::TimeText(const QTime& aTime) {
    return aTime.toString(cTimeFormat);
}
