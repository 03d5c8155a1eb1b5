// Downloads one URL through one of the program's HTTP stacks, as the
// download engine does: a download client per thread, GET into a file, the
// progress events handled.  Run by bench/http_get.py.
//
//   http_get_bench curl|qt URL OUT SIZE [--ranges N] [--throttle BYTES_PER_S]
//
// SIZE is the body's size in bytes.  --ranges N: N threads at once, each with
// a client of its own, each fetching one N-th of the body with a Range
// header into OUT.<index>.  --throttle: the progress handler holds the
// transfer back to that rate, like a consumer slower than the network.
// The CA comes from KAVRIN_CA_FILE.  Prints one line "seconds=... bytes=...":
// the time of the downloads; the script times the whole process, as it times
// curl.

#include "uEventDispatcher.h"
#include "uMemoryTuning.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct TPart {
    qint64 First = 0;
    qint64 Last = -1; // -1: the whole body, no Range header
    QString Path;
    qint64 Stored = 0;
    QString Error;
};

// Sleeps in the progress handler whenever the bytes received run ahead of
// the rate.
class TThrottle {
public:
    explicit TThrottle(double bytesPerSecond) : FRate(bytesPerSecond) { FClock.start(); }
    void Reached(qint64 count) const {
        if (FRate <= 0) {
            return;
        }
        const auto due = std::chrono::nanoseconds(static_cast<qint64>(count / FRate * 1e9));
        const auto now = std::chrono::nanoseconds(FClock.nsecsElapsed());
        if (due > now) {
            std::this_thread::sleep_for(due - now);
        }
    }

private:
    double FRate;
    QElapsedTimer FClock;
};

void Fetch(const QString& url, TPart& part, double throttleRate) {
    try {
        const IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctDownload);
        if (part.Last >= 0) {
            client->Request()->SetRange(QStringLiteral("bytes=%1-%2").arg(part.First).arg(part.Last));
        }
        const TThrottle throttle(throttleRate);
        qint64 expected = 0;
        qint64 seen = 0;
        client->SetOnWorkBegin(
            [&](IqdvHTTPClient&, TqdvHTTPClientWorkMode, qint64 countMax) { expected = countMax; });
        client->SetOnWork([&](IqdvHTTPClient&, TqdvHTTPClientWorkMode, qint64 count) {
            seen = count;
            throttle.Reached(count);
        });
        QFile out(part.Path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            part.Error = out.errorString();
            return;
        }
        client->Get(url, &out);
        out.close();
        part.Stored = out.size();
        const int code = client->Response()->ResponseCode();
        if (code != 200 && code != 206) {
            part.Error = QStringLiteral("status %1").arg(code);
        } else if (seen != part.Stored || expected != part.Stored) {
            part.Error = QStringLiteral("progress reported %1 of %2, stored %3")
                             .arg(seen)
                             .arg(expected)
                             .arg(part.Stored);
        }
    } catch (const std::exception& e) {
        part.Error = QString::fromUtf8(e.what());
    }
}

int Fail(const QString& message) {
    std::fprintf(stderr, "http_get_bench: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KeepFreedBuffersForReuse();    // as the program does
    UseQtDispatcherInNewThreads(); // as the program does
    QStringList args = app.arguments();
    int ranges = 0;
    double throttle = 0;
    for (qsizetype i = 1; i + 1 < args.size();) {
        if (args[i] == QLatin1String("--ranges")) {
            ranges = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--throttle")) {
            throttle = args[i + 1].toDouble();
        } else {
            ++i;
            continue;
        }
        args.remove(i, 2);
    }
    if (args.size() != 5 || (args[1] != QLatin1String("curl") && args[1] != QLatin1String("qt"))) {
        return Fail(
            QStringLiteral("usage: http_get_bench curl|qt URL OUT SIZE [--ranges N] [--throttle B/s]"));
    }
    const QString url = args[2];
    const QString out = args[3];
    const qint64 size = args[4].toLongLong();

    TSettings* settings = TSettings::Instance();
    settings->SetHTTPClientImplementation(args[1] == QLatin1String("curl")
                                              ? tHTTPClientImplementation::httpIndy
                                              : tHTTPClientImplementation::httpWinOS);

    std::vector<TPart> parts(std::max(ranges, 1));
    if (ranges > 0) {
        const qint64 step = size / ranges;
        for (int i = 0; i < ranges; ++i) {
            parts[i].First = i * step;
            parts[i].Last = i + 1 == ranges ? size - 1 : (i + 1) * step - 1;
            parts[i].Path = QStringLiteral("%1.%2").arg(out).arg(i);
        }
    } else {
        parts[0].Path = out;
    }

    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QThread>> threads;
    for (TPart& part : parts) {
        threads.emplace_back(QThread::create([&url, &part, throttle] { Fetch(url, part, throttle); }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;

    qint64 stored = 0;
    for (const TPart& part : parts) {
        if (!part.Error.isEmpty()) {
            return Fail(part.Path + QStringLiteral(": ") + part.Error);
        }
        stored += part.Stored;
    }
    if (stored != size) {
        return Fail(QStringLiteral("stored %1 bytes of %2").arg(stored).arg(size));
    }
    std::printf("seconds=%.4f bytes=%lld\n", seconds, static_cast<long long>(stored));
    TSettings::ReleaseInstance();
    return 0;
}
