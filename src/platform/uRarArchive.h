#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// The archive reader behind the archive preview.  Listing comes from our own
// scanner of the RAR block headers (it sees what libarchive does not report:
// encrypted RAR5 entries, the solid, volume and encryption flags, comments,
// every entry of a solid RAR4 archive); the data of an entry is unpacked by
// libarchive.  What no library here can do (decrypt RAR data, unpack an entry
// of a solid RAR4 archive) is reported: such entries are marked and refused.

enum TRAROperation { roLoadDLL, roOpenArchive, roCloseArchive, roListFiles, roExtract, roTest };

struct TRARFileItem {
    QString FileNameW; // path inside the archive, '/' between folders
    qint64 UnCompressedSize = 0;
    bool Encrypted = false;
    bool Directory = false;
    bool Locked = false; // cannot be extracted here
};

struct TRARArchiveInformation {
    int TotalFiles = 0;
    qint64 UnCompressedSize = 0;
    bool Encryption = false, MultiVolume = false, Solid = false, HeaderEncrypted = false;
    QString Comment;
};

// One per window.  OpenFile and Extract are called from one thread at a time;
// the callbacks run on the thread that called them.  Abort may be called from
// any thread.
class TRarArchive {
public:
    // Result codes handed to OnError, in no order of severity.
    static constexpr int RarResultSuccess = 0;
    // Not a RAR archive, or its headers are broken.
    static constexpr int RarResultBadArchive = 1;
    // The archive file cannot be opened or read.
    static constexpr int RarResultOpenError = 2;
    // An extracted file or folder cannot be written.
    static constexpr int RarResultWriteError = 3;
    // Unpacking failed, the data is cut, or an entry ran past its declared size.
    static constexpr int RarResultBadData = 4;
    // A password was needed and none was given.
    static constexpr int RarResultMissingPassword = 5;
    // Encrypted data or headers: no library here decrypts RAR.
    static constexpr int RarResultEncryptedUnsupported = 6;
    // An absolute or climbing name, a link entry, or a link where a folder should be.
    static constexpr int RarResultUnsafeEntry = 7;
    // The target lacks room for the declared sizes.
    static constexpr int RarResultNoSpace = 8;
    // Abort was called.
    static constexpr int RarResultAborted = 9;
    // An entry of a solid RAR4 archive that builds on the ones before it.
    static constexpr int RarResultLocked = 10;
    // The next volume was not found and not given.
    static constexpr int RarResultMissingVolume = 11;
    // The header password does not match the archive's check value.
    static constexpr int RarResultWrongPassword = 12;
    // A name asked for is not in the archive.
    static constexpr int RarResultNoEntry = 13;

    TRarArchive();
    ~TRarArchive();
    TRarArchive(const TRarArchive&) = delete;
    TRarArchive& operator=(const TRarArchive&) = delete;

    std::function<void(int aErrorCode, TRAROperation aOperation)> OnError; // 0 = the step succeeded
    std::function<void(const TRARFileItem& aItem)> OnListFile;             // once per entry, archive order
    // false = cancel
    std::function<bool(bool aHeaderPassword, const QString& aFileName, QString& aNewPassword)>
        OnPasswordRequired;
    // false = cancel
    std::function<bool(const QString& aRequiredFileName, QString& aNewFileName)> OnNextVolumeRequired;
    std::function<void(const QString& aFileName, qint64 aArchiveBytesTotal, qint64 aArchiveBytesDone,
                       qint64 aFileBytesTotal, qint64 aFileBytesDone)>
        OnProcess;
    // Free bytes of the file system holding a path; the default asks statvfs.
    // Tests replace it.
    std::function<qint64(const QString& aPath)> FreeSpaceQuery;
    // The bytes the file system knows an archive's file by; the default is
    // Qt's conversion.  A program that keeps names that are not UTF-8 in
    // its strings gives its own, so such an archive and its volumes open.
    std::function<QByteArray(const QString& aPath)> PathBytes;

    // Lists (OnListFile per entry) and fills ArchiveInformation; a partly
    // written archive lists what is readable.
    bool OpenFile(const QString& aFileName);
    // Extracts into aPath the entries named in aFiles (all when empty), with
    // their folders when aRestoreFolder.  Callbacks run on the calling thread.
    bool Extract(const QString& aPath, bool aRestoreFolder, const QStringList& aFiles = {});
    void Abort(); // thread-safe; Extract ends soon with RarResultAborted
    const TRARArchiveInformation& ArchiveInformation() const;
    // Names refused by the last Extract (traversal, links, locked, encrypted,
    // oversize), for the window's message.
    QStringList SkippedEntries() const;

private:
    friend class TRarExtraction;
    struct Impl;
    std::unique_ptr<Impl> d;
};
