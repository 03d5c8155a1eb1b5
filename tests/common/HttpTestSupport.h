#pragma once

#include "Emulator.h"
#include "uQDVHTTPClient.h"
#include "uSettings.h"

#include <QByteArray>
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

// Makes every new client of this process use the stack of a row's "impl".
inline void UseStack(int impl) {
    GetSettings()->SetHTTPClientImplementation(static_cast<tHTTPClientImplementation>(impl));
}

// A table of the column "impl" alone, with one row "<name> (...)" per stack.
inline void AddStackRows(const QString& name) {
    QTest::addColumn<int>("impl");
    for (auto impl : AllStacks) {
        StackRow(impl, name);
    }
}

// Bytes of the given size that are not all alike and do not repeat soon,
// for bodies and files that are compared byte for byte.
inline QByteArray PatternBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 31 + i / 509) & 0xff);
    }
    return data;
}

// The journal entries of one path (a glob), oldest first.
inline QJsonArray JournalOf(TEmulator& emulator, const QString& path) {
    return emulator.Control("GET", QStringLiteral("journal?path=") + path).toArray();
}

// A header of a journal entry (names are lower case there); empty when missing.
inline QString JournalHeader(const QJsonValue& entry, const char* name) {
    return entry.toObject().value(QStringLiteral("headers")).toObject().value(QLatin1String(name)).toString();
}

// The base address of a redirect target: the service's own origin ("same"),
// another host ("foreign"), another port ("port"), or plain http to another
// host ("plain").
inline QString RedirectBase(const TEmulator& emulator, const QString& target) {
    return target == QLatin1String("same")      ? emulator.BaseUrl()
           : target == QLatin1String("foreign") ? emulator.ForeignBaseUrl()
           : target == QLatin1String("port")    ? emulator.OtherPortBaseUrl()
                                                : emulator.PlainForeignBaseUrl();
}

// The body the emulator received with a journal entry.
inline QByteArray JournalBody(const QJsonValue& entry) {
    return QByteArray::fromBase64(entry.toObject().value(QStringLiteral("body_b64")).toString().toLatin1());
}

// Waits until the emulator has finished answering the last request of a
// path and returns the body bytes it managed to send (-1 when it did not
// finish in time).
inline qint64 BodyBytesSent(TEmulator& emulator, const QString& path) {
    QJsonObject entry;
    const auto answered = [&] {
        const QJsonArray journal = JournalOf(emulator, path);
        entry = journal.isEmpty() ? QJsonObject() : journal.last().toObject();
        return entry.contains(QStringLiteral("body_sent"));
    };
    if (!QTest::qWaitFor(answered, 30000)) {
        return -1;
    }
    return entry.value(QStringLiteral("body_sent")).toInteger();
}

// Records the progress events of a client, per direction (index 0 read,
// 1 write).
struct TWorkRecorder {
    qint64 Begin[2] = {-1, -1};
    qint64 Last[2] = {-1, -1};
    int Works[2] = {0, 0};
    int Ends[2] = {0, 0};
    bool Monotonic = true;
    bool ConnectedInWork = true;
    bool RightSender = true;

    void Attach(const IqdvHTTPClientPtr& client) {
        IqdvHTTPClient* expected = client.get();
        client->SetOnWorkBegin([=, this](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 max) {
            RightSender = RightSender && &sender == expected;
            Begin[int(mode)] = max;
        });
        client->SetOnWork([=, this](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count) {
            RightSender = RightSender && &sender == expected;
            Monotonic = Monotonic && count >= Last[int(mode)];
            ConnectedInWork = ConnectedInWork && sender.Connected();
            Last[int(mode)] = count;
            ++Works[int(mode)];
        });
        client->SetOnWorkEnd([=, this](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode) {
            RightSender = RightSender && &sender == expected;
            ++Ends[int(mode)];
        });
    }
};
