#include "uRarArchive.h"

#include "uRarArchive.Impl.h"
#include "uRarArchive.Scanner.h"
#include "uRegularFile.h"

#include <QFile>

#include <botan/hash.h>
#include <botan/pwdhash.h>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace {

// More volumes than this are taken for a loop in the names.
constexpr int MaxVolumes = 10000;
// The listing runs on the window's thread: a password is checked only for
// the iteration counts packers use (2^15 by default), not for the 2^24 an
// archive may claim.
constexpr int MaxKdfCount = 18;

// Only a regular file is read: a pipe named like the next volume would
// block the listing (on the window's thread) until a writer comes.
RarScan::Result ScanFile(const QByteArray& path, bool& opened) {
    QFile file;
    opened = OpenRegularFile(file, path) == TRegularFileOpen::Opened;
    return opened ? RarScan::Scan(file) : RarScan::Result{};
}

// RAR5 keeps a check value of the header password: PBKDF2-HMAC-SHA256 with
// 2^count + 32 iterations, folded to eight bytes, followed by four bytes of
// the SHA-256 of those eight.  True/false when it can be checked, nullopt when
// the archive carries no usable check value.
std::optional<bool> Rar5PasswordMatches(const RarScan::Result& scan, const QString& password) {
    if (scan.passwordCheck.size() != 12 || scan.salt.size() != 16 || scan.kdfCount > MaxKdfCount) {
        return std::nullopt;
    }
    const auto* check = reinterpret_cast<const uint8_t*>(scan.passwordCheck.constData());
    const auto sha = Botan::HashFunction::create_or_throw("SHA-256");
    sha->update(check, 8);
    const auto digest = sha->final();
    if (!std::equal(check + 8, check + 12, digest.begin())) {
        return std::nullopt; // the check value itself is damaged
    }
    QByteArray secret = password.toUtf8();
    const auto family = Botan::PasswordHashFamily::create_or_throw("PBKDF2(SHA-256)");
    const auto kdf = family->from_params((size_t(1) << scan.kdfCount) + 32);
    uint8_t value[32] = {};
    kdf->derive_key(value, sizeof value, secret.constData(), size_t(secret.size()),
                    reinterpret_cast<const uint8_t*>(scan.salt.constData()), size_t(scan.salt.size()));
    uint8_t folded[8] = {};
    for (size_t i = 0; i < sizeof value; ++i) {
        folded[i % 8] ^= value[i];
    }
    std::fill(std::begin(value), std::end(value), uint8_t(0));
    std::fill(secret.begin(), secret.end(), '\0');
    return std::equal(folded, folded + 8, check);
}

// A volume's file is looked for by the bytes it is opened by.
bool VolumeExists(const QByteArray& path) {
    struct stat info = {};
    return !path.isEmpty() && ::stat(path.constData(), &info) == 0;
}

} // namespace

TRarArchive::TRarArchive() : d(std::make_unique<Impl>()) {}

TRarArchive::~TRarArchive() = default;

void TRarArchive::Abort() {
    d->abortRequested = true;
}

const TRARArchiveInformation& TRarArchive::ArchiveInformation() const {
    return d->info;
}

QStringList TRarArchive::SkippedEntries() const {
    return d->skipped;
}

// Asked when the archive's headers are encrypted: nothing can be listed
// without decrypting them, which no library here does.  The answer still
// tells a missing password from a wrong one where the archive allows.
static int HeaderPasswordResult(TRarArchive& archive, const QString& fileName, const RarScan::Result& scan) {
    QString password;
    const bool given = archive.OnPasswordRequired && archive.OnPasswordRequired(true, fileName, password);
    if (!given || password.isEmpty()) {
        return TRarArchive::RarResultMissingPassword;
    }
    const std::optional<bool> matches = Rar5PasswordMatches(scan, password);
    password.fill(QChar(0));
    if (matches.has_value() && !*matches) {
        return TRarArchive::RarResultWrongPassword;
    }
    return TRarArchive::RarResultEncryptedUnsupported;
}

bool TRarArchive::OpenFile(const QString& aFileName) {
    d->Reset();
    auto report = [this](int code, TRAROperation operation) {
        if (OnError) {
            OnError(code, operation);
        }
    };
    bool readable = false;
    RarScan::Result scan = ScanFile(d->Bytes(*this, aFileName), readable);
    if (!readable) {
        report(RarResultOpenError, roOpenArchive);
        return false;
    }
    if (scan.format == RarScan::Format::None) {
        report(RarResultBadArchive, roOpenArchive);
        return false;
    }
    report(RarResultSuccess, roOpenArchive);
    d->opened = true;
    d->format = scan.format;
    d->volumes = {aFileName};
    TRARArchiveInformation& info = d->info;
    info.MultiVolume = scan.volume;
    info.Solid = scan.solid;
    info.HeaderEncrypted = scan.headerEncrypted;
    info.Encryption = scan.headerEncrypted;
    info.Comment = scan.comment;
    if (scan.headerEncrypted) {
        report(HeaderPasswordResult(*this, aFileName, scan), roListFiles);
        return false;
    }

    int listResult = RarResultSuccess;
    const bool newNaming = scan.newVolumeNaming || scan.format == RarScan::Format::Rar5;
    QString current = aFileName;
    for (;;) {
        for (const RarScan::Entry& entry : scan.entries) {
            Impl::Item* last = d->items.isEmpty() ? nullptr : &d->items.last();
            if (entry.splitBefore && last && last->header.splitAfter && last->header.name == entry.name) {
                // The next part of the entry before: it now ends where this part ends.
                last->header.splitAfter = entry.splitAfter;
                last->header.dataCut = entry.dataCut;
                continue;
            }
            Impl::Item item;
            item.header = entry;
            item.complete = !entry.splitBefore;
            d->items.append(item);
        }
        if (scan.broken) {
            listResult = RarResultBadData;
            break;
        }
        const bool continues = scan.moreVolumes || (!d->items.isEmpty() && d->items.last().header.splitAfter);
        if (!scan.volume || !continues) {
            break;
        }
        QString next = RarScan::NextVolumeName(current, newNaming);
        if (next.isEmpty() || !VolumeExists(d->Bytes(*this, next))) {
            QString chosen;
            if (!OnNextVolumeRequired || !OnNextVolumeRequired(next, chosen) ||
                !VolumeExists(d->Bytes(*this, chosen))) {
                listResult = RarResultMissingVolume;
                break;
            }
            next = chosen;
        }
        if (d->volumes.contains(next) || d->volumes.size() >= MaxVolumes) {
            listResult = RarResultBadArchive;
            break;
        }
        scan = ScanFile(d->Bytes(*this, next), readable);
        if (!readable) {
            listResult = RarResultOpenError;
            break;
        }
        if (scan.format != d->format || !scan.volume || scan.headerEncrypted) {
            listResult = RarResultBadArchive;
            break;
        }
        d->volumes.append(next);
        current = next;
    }

    for (Impl::Item& it : d->items) {
        const RarScan::Entry& h = it.header;
        it.complete = it.complete && !h.splitAfter && !h.dataCut;
        TRARFileItem& item = it.item;
        item.FileNameW = h.name;
        item.UnCompressedSize = h.unpackedSize;
        item.Encrypted = h.encrypted;
        item.Directory = h.directory;
        // libarchive goes no further than the first entry of a solid RAR4
        // archive, even where the data is stored.
        const bool solidRar4 = d->format == RarScan::Format::Rar4 && h.solid;
        item.Locked = !h.directory && (!it.complete || solidRar4);
        ++info.TotalFiles;
        if (!h.directory) {
            info.UnCompressedSize += h.unpackedSize;
        }
        info.Encryption = info.Encryption || h.encrypted;
    }
    for (const Impl::Item& it : std::as_const(d->items)) {
        if (OnListFile) {
            OnListFile(it.item);
        }
    }
    report(listResult, roListFiles);
    return listResult == RarResultSuccess;
}
