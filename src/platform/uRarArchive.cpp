#include "uRarArchive.h"

struct TRarArchive::Impl {
    TRARArchiveInformation info;
    QStringList skipped;
    std::atomic<bool> abortRequested{false};
};

TRarArchive::TRarArchive() : d(std::make_unique<Impl>()) {}

TRarArchive::~TRarArchive() = default;

bool TRarArchive::OpenFile(const QString& aFileName) {
    Q_UNUSED(aFileName);
    d->info = {};
    if (OnError) {
        OnError(RarResultOpenError, roOpenArchive);
    }
    return false;
}

bool TRarArchive::Extract(const QString& aPath, bool aRestoreFolder, const QStringList& aFiles) {
    Q_UNUSED(aPath);
    Q_UNUSED(aRestoreFolder);
    Q_UNUSED(aFiles);
    d->skipped.clear();
    if (OnError) {
        OnError(RarResultOpenError, roExtract);
    }
    return false;
}

void TRarArchive::Abort() {
    d->abortRequested = true;
}

const TRARArchiveInformation& TRarArchive::ArchiveInformation() const {
    return d->info;
}

QStringList TRarArchive::SkippedEntries() const {
    return d->skipped;
}
