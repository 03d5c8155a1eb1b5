// The extraction part of the archive reader: which entries may be written,
// the free-space check, and the data itself unpacked by libarchive (in a
// helper process under limits) into files made by the safe writer.

#include "uRarArchive.h"
#include "uRarArchive.Decoder.h"
#include "uRarArchive.Impl.h"
#include "uRarArchive.Writer.h"

#include <QHash>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

// How far ahead of where it is expected libarchive's entry is looked for in
// our listing (libarchive skips none of the entries we list).
constexpr qsizetype PairingWindow = 64;

// One entry to write and where.
struct Planned {
    int index = 0;          // in the listing
    QStringList components; // below the target folder
    bool done = false;
};

QString WithoutTrailingSlash(QString name) {
    while (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    return name;
}

bool WriteAll(int fd, const char* data, qint64 size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

// The extraction of one call: owns the plan and the running totals.
class TRarExtraction {
public:
    TRarExtraction(TRarArchive& owner, TRarArchive::Impl& d) : FOwner(owner), d(d) {}

    bool Run(const QString& path, bool restoreFolder, const QStringList& files);

private:
    void Report(int code) {
        if (code != TRarArchive::RarResultSuccess) {
            FFailed = true;
        }
        if (FOwner.OnError) {
            FOwner.OnError(code, roExtract);
        }
    }
    void Refuse(int index, int code) {
        d.skipped.append(d.items[index].item.FileNameW);
        Report(code);
    }
    bool Aborted() {
        if (!d.abortRequested) {
            return false;
        }
        if (!FAbortReported) {
            FAbortReported = true;
            Report(TRarArchive::RarResultAborted);
        }
        return true;
    }
    QList<int> Choose(const QStringList& files);
    // The code that refuses the entry, or success when it may be written.
    int RefusalOf(int index);
    void UnpackPlanned(RarWrite::TargetFolder& target);
    // Our entry for libarchive's current one: the next of the listing with
    // its name, looked for a short way ahead only; -1 when none.
    int PairedIndex(const QByteArray& name, bool hasName, int next) const;
    // Copies the current entry's data; false when the whole run must stop.
    bool WriteEntry(TRarDecoder& decoder, const Planned& plan, RarWrite::TargetFolder& target);
    // Passes over the rest of the current entry's data; false when the
    // helper could not go on.
    bool DrainEntry(TRarDecoder& decoder);

    TRarArchive& FOwner;
    TRarArchive::Impl& d;
    QList<Planned> FPlanned;
    bool FFailed = false;
    bool FAbortReported = false;
    bool FPasswordAsked = false;
    int FPasswordResult = TRarArchive::RarResultMissingPassword;
    qint64 FArchiveTotal = 0;
    qint64 FArchiveDone = 0;
};

QList<int> TRarExtraction::Choose(const QStringList& files) {
    QList<int> chosen;
    if (files.isEmpty()) {
        for (int i = 0; i < d.items.size(); ++i) {
            chosen.append(i);
        }
        return chosen;
    }
    // Names to their entries, so that a long list of names costs one pass; a
    // name that occurs twice takes its entries in order.
    QHash<QString, QList<int>> byName;
    for (int i = int(d.items.size()) - 1; i >= 0; --i) {
        byName[WithoutTrailingSlash(d.items[i].item.FileNameW)].append(i);
    }
    for (const QString& wanted : files) {
        const QString name =
            WithoutTrailingSlash(QString(wanted).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QList<int>& candidates = byName[name];
        const int found = candidates.isEmpty() ? -1 : candidates.takeLast();
        if (found < 0) {
            d.skipped.append(wanted);
            Report(TRarArchive::RarResultNoEntry);
        } else {
            chosen.append(found);
        }
    }
    return chosen;
}

int TRarExtraction::RefusalOf(int index) {
    const TRarArchive::Impl::Item& it = d.items[index];
    if (it.header.link || RarWrite::SafeComponents(it.item.FileNameW).isEmpty()) {
        return TRarArchive::RarResultUnsafeEntry;
    }
    if (it.item.Directory) {
        return TRarArchive::RarResultSuccess;
    }
    if (!it.complete) {
        return it.header.dataCut ? TRarArchive::RarResultBadData : TRarArchive::RarResultMissingVolume;
    }
    if (it.item.Locked) {
        return TRarArchive::RarResultLocked;
    }
    if (it.header.sizeUnknown) {
        // Without a declared size nothing bounds what it would write.
        return TRarArchive::RarResultBadData;
    }
    if (it.item.Encrypted) {
        // No library here decrypts RAR data; the password is still asked for
        // once, so a missing one is told apart.
        if (!FPasswordAsked) {
            FPasswordAsked = true;
            QString password;
            const bool given =
                FOwner.OnPasswordRequired && FOwner.OnPasswordRequired(false, it.item.FileNameW, password);
            FPasswordResult = given && !password.isEmpty() ? TRarArchive::RarResultEncryptedUnsupported
                                                           : TRarArchive::RarResultMissingPassword;
            password.fill(QChar(0));
        }
        return FPasswordResult;
    }
    return TRarArchive::RarResultSuccess;
}

bool TRarExtraction::Run(const QString& path, bool restoreFolder, const QStringList& files) {
    if (!d.opened || d.format == RarScan::Format::None) {
        Report(TRarArchive::RarResultOpenError);
        return false;
    }
    if (d.info.HeaderEncrypted) {
        Report(TRarArchive::RarResultEncryptedUnsupported);
        return false;
    }
    QList<int> folders;
    for (const int index : Choose(files)) {
        const int refusal = RefusalOf(index);
        if (refusal != TRarArchive::RarResultSuccess) {
            Refuse(index, refusal);
            continue;
        }
        const TRarArchive::Impl::Item& it = d.items[index];
        QStringList components = RarWrite::SafeComponents(it.item.FileNameW);
        if (it.item.Directory) {
            if (restoreFolder) {
                folders.append(index);
            }
            continue;
        }
        if (!restoreFolder) {
            components = QStringList{components.last()};
        }
        FPlanned.append({index, components, false});
        FArchiveTotal += it.item.UnCompressedSize;
    }
    if (Aborted()) {
        return false;
    }
    const qint64 free = FOwner.FreeSpaceQuery ? FOwner.FreeSpaceQuery(path) : RarWrite::FreeBytes(path);
    if (free >= 0 && FArchiveTotal > free) {
        for (const Planned& plan : std::as_const(FPlanned)) {
            d.skipped.append(d.items[plan.index].item.FileNameW);
        }
        Report(TRarArchive::RarResultNoSpace);
        return false;
    }
    RarWrite::TargetFolder target(path);
    if (target.OpenOutcome() != RarWrite::Outcome::Ok) {
        Report(target.OpenOutcome() == RarWrite::Outcome::Unsafe ? TRarArchive::RarResultUnsafeEntry
                                                                 : TRarArchive::RarResultWriteError);
        return false;
    }
    for (const int index : std::as_const(folders)) {
        const RarWrite::Outcome outcome =
            target.MakeFolders(RarWrite::SafeComponents(d.items[index].item.FileNameW));
        if (outcome == RarWrite::Outcome::Unsafe) {
            Refuse(index, TRarArchive::RarResultUnsafeEntry);
        } else if (outcome == RarWrite::Outcome::Failed) {
            Report(TRarArchive::RarResultWriteError);
        }
    }
    if (!FPlanned.isEmpty()) {
        UnpackPlanned(target);
    }
    if (!FAbortReported) {
        for (const Planned& plan : std::as_const(FPlanned)) {
            if (!plan.done) {
                // libarchive never reached it (a solid archive it cannot follow, broken data).
                Refuse(plan.index, TRarArchive::RarResultBadData);
            }
        }
    }
    if (!FFailed) {
        Report(TRarArchive::RarResultSuccess);
    }
    return !FFailed;
}

int TRarExtraction::PairedIndex(const QByteArray& name, bool hasName, int next) const {
    if (!hasName) {
        // A name libarchive could not convert (a legacy code page): the
        // order of the headers is the same as ours.
        return next < d.items.size() ? next : -1;
    }
    const QString wanted = WithoutTrailingSlash(QString::fromUtf8(name));
    const int end = int(qMin<qsizetype>(d.items.size(), qsizetype(next) + PairingWindow));
    for (int i = next; i < end; ++i) {
        if (WithoutTrailingSlash(d.items[i].item.FileNameW) == wanted) {
            return i;
        }
    }
    return -1;
}

void TRarExtraction::UnpackPlanned(RarWrite::TargetFolder& target) {
    QList<QByteArray> names;
    for (const QString& volume : std::as_const(d.volumes)) {
        names.append(TRarArchive::Impl::Bytes(FOwner, volume));
    }
    TRarDecoder decoder;
    if (!decoder.Start(names)) {
        Report(TRarArchive::RarResultOpenError);
        return;
    }
    QHash<int, qsizetype> planIndex;
    for (qsizetype i = 0; i < FPlanned.size(); ++i) {
        planIndex.insert(FPlanned[i].index, i);
    }
    int remaining = int(FPlanned.size());
    int listed = 0; // where the listing is expected to go on
    QByteArray name;
    bool hasName = false;
    while (remaining > 0) {
        if (Aborted()) {
            return;
        }
        const TRarDecoder::Step step = decoder.Next(name, hasName, [this] { return bool(d.abortRequested); });
        if (step == TRarDecoder::Step::OpenFailed) {
            Report(TRarArchive::RarResultOpenError);
            return;
        }
        if (step != TRarDecoder::Step::Header) {
            // The end, or a helper that failed (its limits, a crash): what
            // is left counts as bad data below.
            Aborted();
            return;
        }
        // Pair libarchive's entry with ours (it goes through them in the same order).
        const int index = PairedIndex(name, hasName, listed);
        const auto at = index < 0 ? planIndex.cend() : planIndex.constFind(index);
        const bool wanted = at != planIndex.cend() && !FPlanned[*at].done;
        if (index >= 0) {
            listed = index + 1;
        }
        if (!decoder.Answer(wanted)) {
            return;
        }
        if (wanted) {
            Planned& plan = FPlanned[*at];
            plan.done = true;
            --remaining;
            if (!WriteEntry(decoder, plan, target)) {
                return;
            }
        }
    }
}

bool TRarExtraction::WriteEntry(TRarDecoder& decoder, const Planned& plan, RarWrite::TargetFolder& target) {
    const TRARFileItem& item = d.items[plan.index].item;
    int fd = -1;
    const RarWrite::Outcome outcome = target.CreateFile(plan.components, fd);
    if (outcome != RarWrite::Outcome::Ok) {
        Refuse(plan.index, outcome == RarWrite::Outcome::Unsafe ? TRarArchive::RarResultUnsafeEntry
                                                                : TRarArchive::RarResultWriteError);
        return DrainEntry(decoder);
    }
    const qint64 declared = item.UnCompressedSize;
    qint64 written = 0;
    int result = TRarArchive::RarResultSuccess;
    QByteArray buffer;
    bool named = false;
    auto progress = [&] {
        if (FOwner.OnProcess) {
            FOwner.OnProcess(item.FileNameW, FArchiveTotal, FArchiveDone, declared, written);
        }
    };
    progress();
    for (;;) {
        if (Aborted()) {
            result = TRarArchive::RarResultAborted;
            break;
        }
        const TRarDecoder::Step step = decoder.Next(buffer, named, [this] { return bool(d.abortRequested); });
        if (step == TRarDecoder::Step::EntryEnd) {
            if (written != declared) {
                result = TRarArchive::RarResultBadData;
            }
            break;
        }
        if (step != TRarDecoder::Step::Data) {
            result = Aborted() ? TRarArchive::RarResultAborted : TRarArchive::RarResultBadData;
            break;
        }
        const qint64 n = buffer.size();
        if (n > declared - written) {
            // More than the header promised: the free-space check and the
            // caller's expectations rest on that size.
            result = TRarArchive::RarResultBadData;
            break;
        }
        int error = 0;
        if (!WriteAll(fd, buffer.constData(), n, error)) {
            result = error == ENOSPC || error == EDQUOT ? TRarArchive::RarResultNoSpace
                                                        : TRarArchive::RarResultWriteError;
            break;
        }
        written += n;
        FArchiveDone += n;
        progress();
    }
    if (::close(fd) != 0 && result == TRarArchive::RarResultSuccess) {
        result = TRarArchive::RarResultWriteError;
    }
    if (result == TRarArchive::RarResultSuccess) {
        return true;
    }
    target.RemoveFile(plan.components);
    if (result == TRarArchive::RarResultAborted) {
        return false; // already reported
    }
    Refuse(plan.index, result);
    // A data error leaves libarchive's stream behind this entry unusable;
    // after a write error the rest of the entry is passed over.
    return result != TRarArchive::RarResultBadData && DrainEntry(decoder);
}

bool TRarExtraction::DrainEntry(TRarDecoder& decoder) {
    QByteArray rest;
    bool named = false;
    for (;;) {
        const TRarDecoder::Step step = decoder.Next(rest, named, [this] { return bool(d.abortRequested); });
        if (step == TRarDecoder::Step::EntryEnd) {
            return true;
        }
        if (step != TRarDecoder::Step::Data) {
            return false;
        }
    }
}

bool TRarArchive::Extract(const QString& aPath, bool aRestoreFolder, const QStringList& aFiles) {
    d->skipped.clear();
    d->abortRequested = false;
    TRarExtraction extraction(*this, *d);
    return extraction.Run(aPath, aRestoreFolder, aFiles);
}
