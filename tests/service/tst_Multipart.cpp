/*
 * Tests a stream that presents one file as a multipart/form-data body, and file uploads through
 * each HTTP client stack against a local emulator. initTestCase starts the emulator, points the
 * shared helpers at it and obtains the settings singleton, and init clears the emulator's faults
 * and journal before every test. The helpers write files into a temporary folder, build the exact
 * body a file should produce, ask the emulator for an upload address and read back its upload
 * records. The stream tests cover body layout, size, boundary, piecewise reads, seeks, refused
 * writes, aborts and files whose length changes. The post tests compare the emulator's parse and
 * the raw bytes, and check that changed or stopped posts leave no complete upload.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uQDVHTTPClient.h"
#include "uQDVMultipartStream.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The multipart file stream on its own, and file posts of both stacks
// checked by the emulator.
class TestMultipart : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Holds every file MakeFile writes; QTemporaryDir removes it with its contents when the test
    // object is destroyed.
    QTemporaryDir FDir;
    // Created in initTestCase and released in cleanupTestCase, after the settings instance has
    // been released.
    std::unique_ptr<TEmulator> FEmulator;

    // Rows reuse file names, so the file is truncated rather than appended to. A failed open or a
    // short write ends the whole run with qFatal rather than failing one test.
    QString MakeFile(const QString& name, const QByteArray& content) {
        const QString path = FDir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            qFatal("cannot write a test file");
        }
        return path;
    }

    // The whole body the stream must give for a file.
    static QByteArray ExpectedBody(const QString& boundary, const QByteArray& escapedName,
                                   const QByteArray& content) {
        // The body is one form part named file: an opening boundary line, the disposition header
        // with the escaped name, the content type, a blank line, the raw content, CRLF, then the
        // closing boundary with "--". For empty content and boundary B, the part ends
        // "\r\n\r\n\r\n--B--\r\n".
        const QByteArray b = boundary.toLatin1();
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + escapedName +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + b + "--\r\n";
    }

    // Reads until read gives 0 or less. A negative result turns into "<failed>", so a failed read
    // compares unequal to any expected body instead of passing a partial one off as whole.
    static QByteArray ReadAll(TQVDMultiPartFileStream& stream) {
        QByteArray all;
        char buffer[70000];
        qint64 n;
        while ((n = stream.read(buffer, sizeof buffer)) > 0) {
            all.append(buffer, n);
        }
        return n < 0 ? QByteArray("<failed>") : all;
    }

    // The stack is chosen through UseStack before the client is created, so the two calls must
    // stay in this order.
    static IqdvHTTPClientPtr UploadClient(int impl) {
        UseStack(impl);
        return CreateHTTPClient(TqdvHTTPClientType::hctUpload);
    }

    // Asks the emulator's control interface for a fresh upload link, posting an empty JSON object;
    // a missing upload_url comes back as an empty string.
    QString UploadUrl() {
        return FEmulator->Control("POST", QStringLiteral("upload-links"), QJsonObject{})
            .toObject()
            .value("upload_url")
            .toString();
    }

    QJsonArray Uploads() { return FEmulator->Control("GET", QStringLiteral("uploads")).toArray(); }
    // Takes the newest upload record; callers use it only after a post has been made.
    QJsonObject LastUpload() { return Uploads().last().toObject(); }
    // The posts made after aBefore uploads reached the emulator broken, if
    // at all: each record of theirs ends with an error.  A post stopped
    // before its headers went out leaves none; a record appears only once
    // the emulator has read the headers, so an earlier post's is no answer.
    bool NoWholeUploadAfter(qsizetype aBefore) {
        // An empty range, meaning no new record since aBefore, counts as true.
        const QJsonArray uploads = Uploads();
        for (qsizetype i = aBefore; i < uploads.size(); ++i) {
            const QJsonObject record = uploads.at(i).toObject();
            // A new record fails the check if it has no error or was marked complete.
            if (!record.contains("error") || record.value("complete").toBool()) {
                return false;
            }
        }
        return true;
    }

private slots:
    // The folder must be valid before any test writes into it. UseEmulator lets the shared journal
    // helpers reach this emulator.
    void initTestCase() {
        QVERIFY(FDir.isValid());
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
        TSettings::Instance();
    }

    // The settings instance is released before the emulator goes, the reverse of the order used in
    // initTestCase.
    void cleanupTestCase() {
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    // Each test, and each data row, starts with no faults set, such as postFile's /rawpost route,
    // and with an empty journal, so a later .last() on the journal sees only this test's requests.
    // The upload list is not cleared, which is why the post tests count records first.
    void init() {
        FEmulator->ClearFaults();
        FEmulator->ClearJournal();
    }

    // ---- the stream ------------------------------------------------------------

    void bodyLayout_data() {
        // name is the file's name on disk; escaped is how it must appear inside filename="...".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << "empty.bin" << QByteArray("empty.bin") << QByteArray();
        QTest::newRow("small file") << "small.txt" << QByteArray("small.txt")
                                    << QByteArray("hello\r\n--x--\r\n");
        QTest::newRow("name outside ASCII")
            << QStringLiteral("žluťoučký kůň.txt") << QStringLiteral("žluťoučký kůň.txt").toUtf8()
            << PatternBytes(5000);
        // The row expects the quote, CR and LF to be written as %22, %0D and %0A, so the name
        // stays inside the quoted filename and adds no header line.
        QTest::newRow("quote and line breaks in the name")
            << QStringLiteral("a\"b\r\nContent-Type: text-html.txt")
            << QByteArray("a%22b%0D%0AContent-Type: text-html.txt") << PatternBytes(10);
        // Read in pieces that straddle the steps the file is read in.
        QTest::newRow("several steps") << "large.bin" << QByteArray("large.bin")
                                       << PatternBytes(3 * TQVDMultiPartFileStream::StepSize + 12345);
    }
    void bodyLayout() {
        QFETCH(QString, name);
        QFETCH(QByteArray, escaped);
        QFETCH(QByteArray, content);
        TQVDMultiPartFileStream stream(MakeFile(name, content));
        // The boundary is a fixed prefix followed by exactly 16 upper-case hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^-------JXV-Boundary--[0-9A-F]{16}$"))
                    .match(stream.Boundary())
                    .hasMatch());
        QCOMPARE(stream.ContentTypeValue(),
                 QStringLiteral("multipart/form-data; boundary=") + stream.Boundary());
        const QByteArray expected = ExpectedBody(stream.Boundary(), escaped, content);
        // Both size accessors give the full body length before anything is read, which is what a
        // post needs for its Content-Length.
        QCOMPARE(stream.GetSize(), qint64(expected.size()));
        QCOMPARE(stream.size(), qint64(expected.size()));
        QCOMPARE(ReadAll(stream), expected);
    }

    void boundaryPerStream() {
        const QString path = MakeFile(QStringLiteral("b.bin"), "x");
        TQVDMultiPartFileStream one(path);
        TQVDMultiPartFileStream two(path);
        // Two streams over the same file must still get different boundaries.
        QVERIFY(one.Boundary() != two.Boundary());
    }

    // A read for more than one step is served whole within the call, and a
    // read past the end gives what remains; the next gives nothing but still
    // reports the final position.
    void readsAndProgress() {
        const QByteArray content = PatternBytes(600 * 1024);
        TQVDMultiPartFileStream stream(MakeFile(QStringLiteral("big.bin"), content));
        QList<QPair<qint64, qint64>> calls;
        // The callback gets the stream, the total body length, the current position and an abort
        // flag.
        stream.SetOnSendData([&](TQVDMultiPartFileStream&, qint64 length, qint64 position, bool&) {
            calls.append({length, position});
        });
        const qint64 size = stream.GetSize();
        QByteArray buffer(size + 100, '\0');
        // One 500 KiB read, more than one step, returns all 500 KiB. It reports twice: once at
        // position 0 as the pass starts and once at 500 KiB after the data.
        QCOMPARE(stream.read(buffer.data(), 500 * 1024), qint64(500 * 1024));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0], qMakePair(size, qint64(0)));
        QCOMPARE(calls[1], qMakePair(size, qint64(500 * 1024)));
        // This read asks for the whole size but gets only the rest, size minus 500 KiB, and
        // reports position size.
        QCOMPARE(stream.read(buffer.data() + 500 * 1024, size), size - 500 * 1024);
        QCOMPARE(calls.last(), qMakePair(size, size));
        QCOMPARE(buffer.left(size), ExpectedBody(stream.Boundary(), "big.bin", content));
        const qsizetype callsBefore = calls.size();
        // At the end a read returns 0 yet still reports once more with the final position.
        QCOMPARE(stream.read(buffer.data(), 10), qint64(0));
        QCOMPARE(calls.size(), callsBefore + 1);
        QCOMPARE(calls.last(), qMakePair(size, size));
        QVERIFY(stream.atEnd());
    }

    void seekToEndAndBack() {
        const QByteArray content = PatternBytes(1000);
        TQVDMultiPartFileStream stream(MakeFile(QStringLiteral("seek.bin"), content));
        int starts = 0;
        stream.SetOnSendData(
            [&](TQVDMultiPartFileStream&, qint64, qint64 position, bool&) { starts += position == 0; });
        const QByteArray whole = ReadAll(stream);
        QCOMPARE(starts, 1);
        // Seeking to the end is accepted; seeking back to 0 starts a new pass, which reports
        // position 0 again.
        QVERIFY(stream.seek(stream.size()));
        QVERIFY(stream.atEnd());
        QVERIFY(stream.seek(0));
        QCOMPARE(ReadAll(stream), whole);
        QCOMPARE(starts, 2);
        // With soEnd or soCurrent and offset 0 the position stays at the end and equals GetSize.
        QCOMPARE(stream.Seek(0, TQVDMultiPartFileStream::TSeekOrigin::soEnd), stream.GetSize());
        QCOMPARE(stream.Seek(0, TQVDMultiPartFileStream::TSeekOrigin::soCurrent), stream.GetSize());
    }

    // A rewind in the middle of the file (a post sent again) gives the
    // whole body again from its start.
    void rewindInsideTheFile() {
        const QByteArray content = PatternBytes(2 * TQVDMultiPartFileStream::StepSize);
        TQVDMultiPartFileStream stream(MakeFile(QStringLiteral("rewind.bin"), content));
        const QByteArray whole = ExpectedBody(stream.Boundary(), "rewind.bin", content);
        // Reads past the first step by 777 bytes, so the rewind happens inside the file data, not
        // in the header.
        QByteArray part(static_cast<qsizetype>(TQVDMultiPartFileStream::StepSize + 777), '\0');
        QCOMPARE(stream.read(part.data(), part.size()), qint64(part.size()));
        QVERIFY(stream.seek(0));
        QCOMPARE(ReadAll(stream), whole);
    }

    void writeAndOtherSeeksRefused() {
        TQVDMultiPartFileStream stream(MakeFile(QStringLiteral("w.bin"), "abc"));
        // A zero-length Write returns 0 without raising; one byte raises Exception with "Write not
        // allowed".
        QCOMPARE(stream.Write("x", 0), qint64(0));
        try {
            stream.Write("x", 1);
            QFAIL("a write was taken");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Write not allowed"));
        }
        try {
            stream.Seek(5, TQVDMultiPartFileStream::TSeekOrigin::soBeginning);
            QFAIL("a seek to 5 was taken");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Seek not allowed"));
        }
        // The QIODevice seek refuses position 5 by returning false instead of raising.
        QVERIFY(!stream.seek(5));
        // A write through QIODevice on this read-only device returns -1 and logs a Qt warning,
        // which this line swallows.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ReadOnly device"));
        QCOMPARE(stream.write("x", 1), qint64(-1));
    }

    void missingFile() {
        // A missing file fails at construction with EFileError, before any read.
        QVERIFY_THROWS_EXCEPTION(EFileError,
                                 TQVDMultiPartFileStream(FDir.filePath(QStringLiteral("none.bin"))));
    }

    void abortFromCallback() {
        TQVDMultiPartFileStream stream(MakeFile(QStringLiteral("a.bin"), PatternBytes(100)));
        // The handler sets abort on the first report, so the first read returns 0 and Aborted
        // turns true.
        stream.SetOnSendData([](TQVDMultiPartFileStream&, qint64, qint64, bool& abort) { abort = true; });
        char buffer[64];
        QCOMPARE(stream.read(buffer, sizeof buffer), qint64(0));
        QVERIFY(stream.Aborted());
        stream.SetOnSendData({});
        // The abort sticks: with the callback removed, a read still returns 0.
        QCOMPARE(stream.read(buffer, sizeof buffer), qint64(0));
    }

    // The body's size is fixed when the stream is made: a file that changes
    // its length fails the read instead of sending a wrong body.
    void fileChangesLength_data() {
        // The file starts at 200000 bytes; a new size of 0 counts as shorter.
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("message");
        QTest::newRow("shorter") << qint64(100) << "became shorter";
        QTest::newRow("emptied") << qint64(0) << "became shorter";
        QTest::newRow("longer") << qint64(300000) << "grew";
    }
    void fileChangesLength() {
        QFETCH(qint64, newSize);
        QFETCH(QString, message);
        const QString path = MakeFile(QStringLiteral("change.bin"), PatternBytes(200000));
        TQVDMultiPartFileStream stream(path);
        char buffer[1000];
        // The first 1000 bytes are read before the resize, so the change happens mid-body.
        QCOMPARE(stream.read(buffer, sizeof buffer), qint64(sizeof buffer));
        QVERIFY(QFile::resize(path, newSize));
        QByteArray rest;
        qint64 n;
        while ((n = stream.read(buffer, sizeof buffer)) > 0) {
            rest.append(buffer, n);
        }
        // Reads after the change end with -1 and FailureText names the cause. The bytes delivered
        // never exceed the size fixed at construction.
        QCOMPARE(n, qint64(-1));
        QVERIFY2(stream.FailureText().contains(message), qPrintable(stream.FailureText()));
        QVERIFY(1000 + rest.size() <= stream.GetSize());
    }

    // ---- posts ---------------------------------------------------------------------

    void postFile_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<int>("size");
        // Every stack in AllStacks gets the same three rows, with impl stored first by StackRow.
        for (auto impl : AllStacks) {
            StackRow(impl, "empty file") << "empty.bin" << QByteArray("empty.bin") << 0;
            StackRow(impl, "700 KiB") << QStringLiteral("velký soubor.bin")
                                      << QStringLiteral("velký soubor.bin").toUtf8() << 700 * 1024;
            StackRow(impl, "quote in the name") << "x\"y.txt" << QByteArray("x%22y.txt") << 1000;
        }
    }
    void postFile() {
        QFETCH(int, impl);
        QFETCH(QString, name);
        QFETCH(QByteArray, escaped);
        QFETCH(int, size);
        const QByteArray content = PatternBytes(size);
        const QString path = MakeFile(name, content);

        // The emulator parses the body and keeps the file.
        IqdvHTTPClientPtr client = UploadClient(impl);
        TWorkRecorder events;
        events.Attach(client);
        // PostFile returns the response body as text; here the emulator answers with JSON holding
        // the md5 and size of the stored file.
        const QString answer = client->PostFile(UploadUrl(), path);
        QCOMPARE(client->Response()->ResponseCode(), 200);
        const QJsonObject result = QJsonDocument::fromJson(answer.toUtf8()).object();
        QCOMPARE(result.value("md5").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
        QCOMPARE(result.value("size").toInt(), size);
        const QJsonObject upload = LastUpload();
        QVERIFY(upload.value("complete").toBool());
        const QJsonObject part = upload.value("parts").toArray().first().toObject();
        QCOMPARE(part.value("name").toString(), QStringLiteral("file"));
        QCOMPARE(part.value("filename").toString(), QString::fromUtf8(escaped));
        QCOMPARE(part.value("content_type").toString(), QStringLiteral("application/octet-stream"));

        // The wildcard matches the upload address; because init cleared the journal, the last
        // entry is this post.
        const QJsonObject entry = JournalOf(*FEmulator, QStringLiteral("/upload/*")).last().toObject();
        const QString contentType = JournalHeader(entry, "content-type");
        QVERIFY(
            contentType.startsWith(QStringLiteral("multipart/form-data; boundary=-------JXV-Boundary--")));
        // The boundary is whatever follows the first '=', which works because the boundary prefix
        // holds no '='.
        const QString boundary = contentType.mid(contentType.indexOf('=') + 1);
        const QByteArray expected = ExpectedBody(boundary, escaped, content);
        QCOMPARE(JournalHeader(entry, "content-length"), QString::number(expected.size()));
        QCOMPARE(entry.value("body_size").toInt(), expected.size());
        // Writing progress must begin with the full body length and end at it, so the client
        // announced and sent exactly that many bytes.
        constexpr int write = int(TqdvHTTPClientWorkMode::hcwmWrite);
        QCOMPARE(events.Begin[write], qint64(expected.size()));
        QCOMPARE(events.Last[write], qint64(expected.size()));

        // Byte for byte, through a route that keeps the body.
        FEmulator->SetFault(QStringLiteral("/rawpost"), {{"status", 200}, {"body", "kept"}});
        QCOMPARE(client->PostFile(FEmulator->BaseUrl() + QStringLiteral("/rawpost"), path),
                 QStringLiteral("kept"));
        const QJsonObject raw = JournalOf(*FEmulator, QStringLiteral("/rawpost")).last().toObject();
        const QString rawType = JournalHeader(raw, "content-type");
        QCOMPARE(QByteArray::fromBase64(raw.value("body_b64").toString().toLatin1()),
                 ExpectedBody(rawType.mid(rawType.indexOf('=') + 1), escaped, content));
    }

    void fileChangesDuringPost_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("message");
        for (auto impl : AllStacks) {
            StackRow(impl, "shrinks") << qint64(1000) << "became shorter";
            StackRow(impl, "grows") << qint64(5 * 1024 * 1024) << "grew";
        }
    }
    void fileChangesDuringPost() {
        QFETCH(int, impl);
        QFETCH(qint64, newSize);
        QFETCH(QString, message);
        // 3 MiB, large enough that the post is still writing when the handler changes the file.
        const QString path = MakeFile(QStringLiteral("changing.bin"), PatternBytes(3 * 1024 * 1024));
        IqdvHTTPClientPtr client = UploadClient(impl);
        bool changed = false;
        // Counted before the post because init does not clear the upload list.
        const qsizetype before = Uploads().size();
        client->SetOnWork([&](IqdvHTTPClient&, TqdvHTTPClientWorkMode mode, qint64 count) {
            // The flag limits the resize to the first write report with data, and records that it
            // really happened.
            if (mode == TqdvHTTPClientWorkMode::hcwmWrite && count > 0 && !changed) {
                changed = QFile::resize(path, newSize);
            }
        });
        try {
            client->PostFile(UploadUrl(), path);
            QFAIL("the post of a changed file succeeded");
        } catch (const EqdvHTTPError& e) {
            // The client error carries the stream's cause, "became shorter" or "grew".
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        QVERIFY(changed);
        // The emulator records the broken upload once the connection is gone:
        // the client is freed first, so no socket it may still hold keeps the
        // emulator reading.
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(NoWholeUploadAfter(before), 30000);
    }

    // A stopped post: the Qt stack ends it with the silent abort.  A handler
    // that raises stops the post with its own exception on both stacks.
    void disconnectDuringPost_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("raise");
        for (auto impl : AllStacks) {
            StackRow(impl, "stop") << false;
            StackRow(impl, "handler raises") << true;
        }
    }
    void disconnectDuringPost() {
        QFETCH(int, impl);
        QFETCH(bool, raise);
        const QString path = MakeFile(QStringLiteral("stopped.bin"), PatternBytes(3 * 1024 * 1024));
        IqdvHTTPClientPtr client = UploadClient(impl);
        const qsizetype before = Uploads().size();
        // Acting only while connected makes the handler fire once: it either raises or
        // disconnects, after which Connected is false.
        client->SetOnWork([raise](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count) {
            if (mode == TqdvHTTPClientWorkMode::hcwmWrite && count > 0 && sender.Connected()) {
                if (raise) {
                    throw Exception(QStringLiteral("handler failed"));
                }
                sender.Disconnect(true);
            }
        });
        if (raise) {
            try {
                client->PostFile(UploadUrl(), path);
                QFAIL("the post went on after its handler raised");
            } catch (const Exception& e) {
                QCOMPARE(e.Message(), QStringLiteral("handler failed"));
            }
        } else if (static_cast<tHTTPClientImplementation>(impl) == tHTTPClientImplementation::httpWinOS) {
            QVERIFY_THROWS_EXCEPTION(EAbort, client->PostFile(UploadUrl(), path));
        } else {
            QVERIFY_THROWS_EXCEPTION(EqdvHTTPAborted, client->PostFile(UploadUrl(), path));
        }
        // Freed before waiting, for the same reason as in fileChangesDuringPost.
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(NoWholeUploadAfter(before), 30000);
    }
};

// Runs the tests under QCoreApplication with no GUI; the moc include supplies the meta-object for
// a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMultipart)
#include "tst_Multipart.moc"
