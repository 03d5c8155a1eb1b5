#pragma once

#include "Emulator.h"
#include "uQDVHTTPClient.h"
#include "uSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTest>

// Helpers of the tests that run the HTTP clients against the emulator.

// Points the clients' trusted CA and the service's hosts at a running emulator.
inline void UseEmulator(const TEmulator& emulator) {
    qputenv("KAVRIN_CA_FILE", emulator.CaFile().toUtf8());
    qputenv("KAVRIN_SERVICE_HOST", emulator.Host().toUtf8());
}

// Adds the same row for both stacks: "<name> (curl)" and "<name> (qt)",
// with the stack in the first column "impl" (an int of
// tHTTPClientImplementation).  The caller streams the row's other columns.
inline QTestData& StackRow(tHTTPClientImplementation impl, const QString& name) {
    const char* stack = impl == tHTTPClientImplementation::httpIndy ? "curl" : "qt";
    return QTest::newRow(qPrintable(QStringLiteral("%1 (%2)").arg(name, QLatin1String(stack))))
           << static_cast<int>(impl);
}

inline const tHTTPClientImplementation AllStacks[] = {tHTTPClientImplementation::httpIndy,
                                                      tHTTPClientImplementation::httpWinOS};

// The journal entries of one path (a glob), oldest first.
inline QJsonArray JournalOf(TEmulator& emulator, const QString& path) {
    return emulator.Control("GET", QStringLiteral("journal?path=") + path).toArray();
}

// A header of a journal entry (names are lower case there); empty when missing.
inline QString JournalHeader(const QJsonValue& entry, const char* name) {
    return entry.toObject().value(QStringLiteral("headers")).toObject().value(QLatin1String(name)).toString();
}
