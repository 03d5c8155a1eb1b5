#pragma once

#include "Emulator.h"
#include "uQDVHTTPClient.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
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

// The first request of a stack in a process loads the system's CA
// certificates, which can take a second on a loaded machine: tests that look
// at the time a request took make one request on each stack first.
inline void WarmUpStacks(const TEmulator& emulator) {
    for (auto impl : AllStacks) {
        UseStack(static_cast<int>(impl));
        const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        client->Get(emulator.BaseUrl() + QStringLiteral("/"), &body);
    }
}

// A server-time measurement on this thread: the difference found and the
// time the whole measurement took, which bounds its round trip from above.
struct TMeasuredTimeDiff {
    int Diff = 0;
    qint64 ElapsedMs = 0;
};
inline TMeasuredTimeDiff MeasureServerTimeDiff() {
    TAPISManager* apis = GetSettings()->APISManager();
    QElapsedTimer timer;
    timer.start();
    apis->p_MeasureApiTimeDiff();
    const qint64 elapsed = timer.elapsed();
    if (!apis->ApiTimeDiffReady()) {
        qFatal("the measurement did not end");
    }
    return {apis->GetApiTimeDiff(), elapsed};
}

// Whether a measured difference is right for a service whose "Date" is
// `ahead` seconds ahead of our clock, given an upper bound of the round trip:
// the date has whole seconds and half the round trip is subtracted rounded,
// so the result lies up to half the round trip (rounded up) below -ahead and
// up to that plus one second above it.
inline bool TimeDiffFitsRoundTrip(int diff, int ahead, qint64 roundTripMs) {
    const int half = static_cast<int>((roundTripMs + 1999) / 2000);
    return diff >= -ahead - half && diff <= -ahead + half + 1;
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
