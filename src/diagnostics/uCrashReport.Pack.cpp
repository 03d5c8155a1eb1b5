/*
 * Packs a crash report and its attachments into one ZIP archive in a private temporary folder
 * owned by TPackedCrashReport. The constructor creates the folder, writes the report text, adds
 * the environment's attached files and calls PackFilesToZip, which streams each file through
 * libarchive. The archive is encrypted when a password is configured. An archive over the upload
 * limit is repacked with ever shorter debug log tails. The folder, and with it ZipPath, exists
 * only while the object lives.
 */
#include "uCrashReport.Pack.h"

#include "uCrashReport.Environment.h"
#include "uCrashReport.Upload.h"
#include "uExceptions.h"
#include "uSettings.Folders.h"
#include "uSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

// The deleters let unique_ptr free the libarchive writer and each entry on every exit, including
// the throws from RaiseArchiveError midway through PackFilesToZip.
struct TArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct TEntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Appends libarchive's last error text for aArchive to aWhat, using "unknown error" when that text
// is null, and always throws EFileError.
[[noreturn]] void RaiseArchiveError(archive* aArchive, const QString& aWhat) {
    const char* text = archive_error_string(aArchive);
    throw EFileError(aWhat + QStringLiteral(": ") +
                     (text ? QString::fromUtf8(text) : QStringLiteral("unknown error")));
}

// The folder goes under the settings' temp folder, or under the system temp path when no settings
// instance exists. Its fresh UUID name keeps two reports apart, and owner-only permissions keep
// other local users out. A failed mkpath throws.
QString NewPrivateFolder() {
    TSettings* settings = TSettings::AccessInstance(0);
    QString base = settings ? settings->Folders()->TempFolder() : QDir::tempPath() + QLatin1Char('/');
    const QString folder =
        base + QStringLiteral("report-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder)) {
        throw EFileError(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

// The file is named after the report's BugID. QSaveFile renames its temporary file only on commit,
// so a failed open, write or commit leaves no partial report behind and throws.
QString WriteReportFile(const TCrashReport& aReport, const QString& aFolder) {
    const QString path = aFolder + QStringLiteral("/ErrorReport_%1.log").arg(aReport.BugID);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(aReport.Text().toUtf8()) < 0 || !file.commit()) {
        throw EFileError(QStringLiteral("Cannot write the report %1").arg(path));
    }
    return path;
}

} // namespace

void PackFilesToZip(const QStringList& aFiles, const QString& aZipPath, const QString& aPassword) {
    std::unique_ptr<archive, TArchiveDeleter> zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) {
        throw EFileError(QStringLiteral("Cannot make a ZIP archive"));
    }
    // An empty password means no encryption. Both options must be set before the archive is
    // opened.
    if (!aPassword.isEmpty()) {
        if (archive_write_set_options(zip.get(), "zip:encryption=zipcrypt") != ARCHIVE_OK ||
            archive_write_set_passphrase(zip.get(), aPassword.toUtf8().constData()) != ARCHIVE_OK) {
            RaiseArchiveError(zip.get(), QStringLiteral("Cannot encrypt the archive"));
        }
    }
    QFile::remove(aZipPath);
    if (archive_write_open_filename(zip.get(), QFile::encodeName(aZipPath).constData()) != ARCHIVE_OK) {
        RaiseArchiveError(zip.get(), QStringLiteral("Cannot write %1").arg(aZipPath));
    }
    for (const QString& path : aFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw EFileError(QStringLiteral("Cannot read %1").arg(path));
        }
        std::unique_ptr<archive_entry, TEntryDeleter> entry(archive_entry_new());
        // Only the base name is stored, so the archive has no folders. The size must be in the
        // header before any data is written.
        archive_entry_set_pathname_utf8(entry.get(), QFileInfo(path).fileName().toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_size(entry.get(), file.size());
        archive_entry_set_mtime(entry.get(), QFileInfo(path).lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) {
            RaiseArchiveError(zip.get(), QStringLiteral("Cannot pack %1").arg(path));
        }
        // The file is copied in 65536-byte (1 << 16) blocks, and an empty read before the end
        // counts as an error. A zero-length file gets a header and no data.
        while (!file.atEnd()) {
            const QByteArray block = file.read(1 << 16);
            if (block.isEmpty() ||
                archive_write_data(zip.get(), block.constData(), static_cast<size_t>(block.size())) < 0) {
                RaiseArchiveError(zip.get(), QStringLiteral("Cannot pack %1").arg(path));
            }
        }
    }
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        RaiseArchiveError(zip.get(), QStringLiteral("Cannot write %1").arg(aZipPath));
    }
}

// If NewPrivateFolder throws, there is nothing to delete. Any later throw removes the folder and
// rethrows, since the destructor does not run for a failed constructor. The report file is always
// the first entry of FFiles.
TPackedCrashReport::TPackedCrashReport(const TCrashReport& aReport) : FFolder(NewPrivateFolder()) {
    try {
        FFiles << WriteReportFile(aReport, FFolder);
        QStringList attached;
        const std::shared_ptr<IQdvELEnvironment> env = GetCrashReportEnvironment();
        if (env) {
            env->AddAttachedFiles(FFolder, attached);
        }
        // Attached paths are trimmed. Blank paths, non-files and paths already listed (compared by
        // absolute path) are skipped, so each file is packed once.
        for (const QString& path : attached) {
            const QFileInfo info(path.trimmed());
            if (!path.trimmed().isEmpty() && info.isFile() && !FFiles.contains(info.absoluteFilePath())) {
                FFiles << info.absoluteFilePath();
            }
        }
        const QString userID = env ? env->GetUserID() : QString();
        FZipPath = PackedReportFileName(FFolder + QStringLiteral("/report.zip"), userID, aReport.BugID);
        const QString password = CrashReportOptions().ZipPassword;
        PackFilesToZip(FFiles, FZipPath, password);
        // A long debug log is cut further until the archive can be uploaded.
        for (qint64 budget = cMaxAttachedLogBytes / 2; QFileInfo(FZipPath).size() > cMaxReportFileBytes;
             budget /= 2) {
            // The budget starts at half of cMaxAttachedLogBytes and halves each round, and every
            // round repacks the same file list. For example, a budget of 8192 gives rounds at 8192
            // and 4096, then stops below 4096. An empty copy from CopyDebugLogTail also stops the
            // loop and keeps the oversized archive.
            const QString log = budget >= 4096 ? CopyDebugLogTail(FFolder, budget) : QString();
            if (log.isEmpty()) {
                break;
            }
            PackFilesToZip(FFiles, FZipPath, password);
        }
    } catch (...) {
        QDir(FFolder).removeRecursively();
        throw;
    }
}

TPackedCrashReport::~TPackedCrashReport() {
    QDir(FFolder).removeRecursively();
}

QStringList TPackedCrashReport::PackedNames() const {
    QStringList names;
    for (const QString& path : FFiles) {
        names << QFileInfo(path).fileName();
    }
    return names;
}

// Returns empty when aFolder is empty or cannot be made, or when the copy fails. A same-named file
// is removed first because QFile::copy does not overwrite. The archive is copied, so the original
// stays and is deleted with the folder.
QString TPackedCrashReport::KeepIn(const QString& aFolder) {
    if (aFolder.isEmpty() || !QDir().mkpath(aFolder)) {
        return {};
    }
    const QString target = aFolder + QLatin1Char('/') + QFileInfo(FZipPath).fileName();
    QFile::remove(target);
    if (!QFile::copy(FZipPath, target)) {
        return {};
    }
    return target;
}
