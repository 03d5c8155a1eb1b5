#pragma once

// What the archive reader keeps between a listing and an extraction; shared
// by its listing and extraction parts only.

#include "uRarArchive.Scanner.h"
#include "uRarArchive.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <atomic>

struct TRarArchive::Impl {
    // One listed entry and what extraction needs to know of it.
    struct Item {
        TRARFileItem item;
        RarScan::Entry header; // its first part
        bool complete = true;  // every part of its data is in the volumes found
    };

    TRARArchiveInformation info;
    QStringList skipped;
    std::atomic<bool> abortRequested{false};

    bool opened = false;
    RarScan::Format format = RarScan::Format::None;
    QStringList volumes; // the archive's files, in order
    QList<Item> items;

    // The bytes the file system knows the file by.
    static QByteArray Bytes(const TRarArchive& aArchive, const QString& aPath) {
        return aArchive.PathBytes ? aArchive.PathBytes(aPath) : QFile::encodeName(aPath);
    }

    void Reset() {
        info = {};
        opened = false;
        format = RarScan::Format::None;
        volumes.clear();
        items.clear();
    }
};
