// Listing RAR archives: real archives from libarchive's tests and stored
// archives made here, their entries, sizes, flags and result codes, and the
// header scanner fed cut and random bytes.

#include "RarTestArchives.h"
#include "uRarArchive.Scanner.h"
#include "uRarArchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RarTestArchives;

// Registers Entry as a metatype so that it can be a column type in listsUnusualNamesAndFlags_data.
Q_DECLARE_METATYPE(RarTestArchives::Entry)

namespace {

QString Fixture(const QString& name) {
    return FixtureFolder() + QLatin1Char('/') + name;
}

// Flags are appended in a fixed order (files, size, encryption, volumes, solid,
// headers-encrypted), so every expected info string must list them in that order. For example, an
// archive with two encrypted files of 16 bytes each gives "files=2 size=32 encryption".
QString InfoText(const TRARArchiveInformation& info) {
    QStringList flags;
    flags << QStringLiteral("files=%1").arg(info.TotalFiles)
          << QStringLiteral("size=%1").arg(info.UnCompressedSize);
    if (info.Encryption) {
        flags << QStringLiteral("encryption");
    }
    if (info.MultiVolume) {
        flags << QStringLiteral("volumes");
    }
    if (info.Solid) {
        flags << QStringLiteral("solid");
    }
    if (info.HeaderEncrypted) {
        flags << QStringLiteral("headers-encrypted");
    }
    return flags.join(QLatin1Char(' '));
}

// Three entries: a folder, a 14-byte text and the bytes from TinyPng. TotalFiles counts all three,
// while the expected size is 14 + 73 = 87, since the folder adds 0.
const QList<Entry> SampleEntries() {
    Entry folder;
    folder.name = QStringLiteral("docs");
    folder.directory = true;
    Entry text;
    text.name = QStringLiteral("docs/readme.txt");
    text.data = "hello archive\n";
    Entry picture;
    picture.name = QStringLiteral("photo.png");
    picture.data = TinyPng();
    return {folder, text, picture};
}

// Hands the bytes to the scanner through an in-memory buffer, so no file is needed and every cut
// or mutated copy can be scanned directly.
RarScan::Result ScanBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return RarScan::Scan(buffer);
}

// Lets go of a reader that waits on a named pipe, should one ever wait:
// after a while it opens the pipe for writing and closes it again (the
// reader then sees an empty file), and says that it had to.
class TPipeRescuer {
public:
    // The thread waits up to 10 s for Finish. If Finish has not come by then, it opens the pipe
    // for writing without blocking. On a named pipe that open succeeds only while some reader has
    // the pipe open, so FRescued becomes true exactly when a reader was stuck on it.
    explicit TPipeRescuer(const QString& aPipe) : FPipe(QFile::encodeName(aPipe)) {
        FThread = std::thread([this] {
            std::unique_lock lock(FMutex);
            // The predicate is checked under the lock. A Finish that arrives before the wait
            // begins, or a spurious wake-up, is therefore handled correctly.
            if (!FWake.wait_for(lock, std::chrono::seconds(10), [this] { return FDone; })) {
                const int fd = ::open(FPipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                FRescued = fd >= 0;
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    // Whether a reader had to be let go.
    bool Finish() {
        {
            const std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_all();
        FThread.join();
        return FRescued;
    }

private:
    QByteArray FPipe;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    bool FRescued = false;
    std::thread FThread;
};

} // namespace

class tst_RarArchive : public QObject {
    Q_OBJECT

private slots:
    void listsRealArchives_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("asked");

        // A fully successful run records a zero code for both open and list. The test derives the
        // expected return value of OpenFile from that same pair.
        const QStringList ok{QStringLiteral("open:0"), QStringLiteral("list:0")};
        // Each listed line reads "name size", followed by D for a folder, E for an encrypted entry
        // and L for a locked one. The total size adds the file sizes only: 20 + 8 + 20 = 48.
        QTest::newRow("RAR4 plain, a link and folders")
            << "test_read_format_rar.rar" << QString()
            << QStringList{"test.txt 20", "testlink 8", "testdir/test.txt 20", "testdir 0 D",
                           "testemptydir 0 D"}
            << "files=5 size=48" << ok << QStringList();
        QTest::newRow("RAR4 made on Windows")
            << "test_read_format_rar_windows.rar" << QString()
            << QStringList{"testdir/test.txt 16", "test.txt 16", "testshortcut.lnk 441", "testdir 0 D",
                           "testemptydir 0 D"}
            << "files=5 size=473" << ok << QStringList();
        // Names are compared exactly, so the Unicode decoding must yield these strings code point
        // for code point, with "/" between folders.
        QTest::newRow("RAR4 packed Unicode names")
            << "test_read_format_rar_unicode.rar" << QString()
            << QStringList{QStringLiteral("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt 0"),
                           QStringLiteral("表だよ/漢字長いファイル名long-filename-in-漢字.txt 5"),
                           QStringLiteral("表だよ/新しいフォルダ 0 D"),
                           QStringLiteral("表だよ 0 D"),
                           QStringLiteral("表だよ/ファイル 54"),
                           QStringLiteral("abcdefghijklmnopqrsテスト.txt 16")}
            << "files=6 size=75" << ok << QStringList();
        QTest::newRow("RAR5 plain") << "test_read_format_rar5_stored.rar" << QString()
                                    << QStringList{"helloworld.txt 29"} << "files=1 size=29" << ok
                                    << QStringList();
        QTest::newRow("RAR5 Unicode names")
            << "test_read_format_rar5_unicode.rar" << QString()
            << QStringList{QStringLiteral("👋🌎.txt 13"), QStringLiteral("Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt 13"),
                           QStringLiteral("𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt 0")}
            << "files=3 size=26" << ok << QStringList();
        QTest::newRow("RAR4 encrypted entries") << "test_read_format_rar_encryption_data.rar" << QString()
                                                << QStringList{"foo.txt 16 E", "bar.txt 16 E"}
                                                << "files=2 size=32 encryption" << ok << QStringList();
        QTest::newRow("RAR4 one of two encrypted") << "test_read_format_rar_encryption_partially.rar"
                                                   << QString() << QStringList{"foo.txt 16 E", "bar.txt 16"}
                                                   << "files=2 size=32 encryption" << ok << QStringList();
        // In this solid archive only the first entry is unlocked, and every later one carries L.
        // The size is 4 × 18 = 72.
        QTest::newRow("RAR4 solid: entries after the first are locked")
            << "test_read_format_rar4_solid_encrypted.rar" << QString()
            << QStringList{"a.txt 18 E", "b.txt 18 E L", "c.txt 18 E L", "d.txt 18 E L"}
            << "files=4 size=72 encryption solid" << ok << QStringList();
        // Here the E marks come from the lister's own reading of the headers. Entries a and c are
        // listed as plain, and the archive flags still show encryption.
        QTest::newRow("RAR5 encrypted entries, which libarchive does not report")
            << "test_read_format_rar5_encrypted.rar" << QString()
            << QStringList{"a.txt 18", "b.txt 18 E", "c.txt 18", "d.txt 18 E"} << "files=4 size=72 encryption"
            << ok << QStringList();
        // The size adds the first file and six of 4096 bytes: 1200 + 6 × 4096 = 25776.
        QTest::newRow("RAR5 solid") << "test_read_format_rar5_solid.rar" << QString()
                                    << QStringList{"test.bin 1200",  "test1.bin 4096", "test2.bin 4096",
                                                   "test3.bin 4096", "test4.bin 4096", "test5.bin 4096",
                                                   "test6.bin 4096"}
                                    << "files=7 size=25776 solid" << ok << QStringList();
        // The later volumes lie beside this one in the fixture folder, so the single entry is
        // listed whole, without L, and nothing is asked.
        QTest::newRow("RAR4 volumes, the next ones found beside it")
            << "test_rar_multivolume_single_file.part1.rar" << QString()
            << QStringList{"LibarchiveAddingTest.html 20111"} << "files=1 size=20111 volumes" << ok
            << QStringList();
        // Opened from the middle volume, the entry began in an earlier volume, so it is listed
        // locked.
        QTest::newRow("RAR4 middle volume: its entry began earlier")
            << "test_rar_multivolume_single_file.part2.rar" << QString()
            << QStringList{"LibarchiveAddingTest.html 20111 L"} << "files=1 size=20111 volumes" << ok
            << QStringList();
        // With encrypted headers nothing is listed, and all counts stay at zero. The password is
        // asked for once, keyed by the archive path. A given password, a cancelled one and a wrong
        // one each end the listing with a different nonzero list code.
        QTest::newRow("RAR4 encrypted headers, password given")
            << "test_read_format_rar_encryption_header.rar"
            << "password" << QStringList() << "files=0 size=0 encryption headers-encrypted"
            << QStringList{"open:0", "list:6"}
            << QStringList{"header:" + Fixture("test_read_format_rar_encryption_header.rar")};
        QTest::newRow("RAR4 encrypted headers, password cancelled")
            << "test_read_format_rar_encryption_header.rar" << QString() << QStringList()
            << "files=0 size=0 encryption headers-encrypted" << QStringList{"open:0", "list:5"}
            << QStringList{"header:" + Fixture("test_read_format_rar_encryption_header.rar")};
        QTest::newRow("RAR5 encrypted headers, right password")
            << "test_read_format_rar5_encrypted_filenames.rar"
            << "password" << QStringList() << "files=0 size=0 encryption headers-encrypted"
            << QStringList{"open:0", "list:6"}
            << QStringList{"header:" + Fixture("test_read_format_rar5_encrypted_filenames.rar")};
        QTest::newRow("RAR5 encrypted headers, wrong password")
            << "test_read_format_rar5_encrypted_filenames.rar"
            << "passw0rd" << QStringList() << "files=0 size=0 encryption headers-encrypted"
            << QStringList{"open:0", "list:12"}
            << QStringList{"header:" + Fixture("test_read_format_rar5_encrypted_filenames.rar")};
    }

    void listsRealArchives() {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QStringList, entries);
        QFETCH(QString, info);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, asked);
        TRarArchive archive;
        Recorder recorder(archive);
        recorder.passwordAnswer = password;
        // OpenFile must report success exactly when the expected codes are open:0 and list:0.
        // Every other row expects false.
        QCOMPARE(archive.OpenFile(Fixture(file)), codes == QStringList({"open:0", "list:0"}));
        QCOMPARE(recorder.listed, entries);
        QCOMPARE(InfoText(archive.ArchiveInformation()), info);
        QCOMPARE(recorder.codes, codes);
        QCOMPARE(recorder.asked, asked);
    }

    void listsMadeArchives_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("solid");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QByteArray>("stub");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("entries");

        const QStringList plain{"docs 0 D", "docs/readme.txt 14", "photo.png 73"};
        for (const Format format : {Format::Rar4, Format::Rar5}) {
            // The same five rows are added for each format, with the format tag as a prefix to
            // keep the row names unique.
            const QByteArray tag = format == Format::Rar4 ? "RAR4 " : "RAR5 ";
            QTest::newRow(tag + "plain")
                << int(format) << false << false << QString() << QByteArray() << "files=3 size=87" << plain;
            QTest::newRow(tag + "solid")
                << int(format) << true << false << QString() << QByteArray() << "files=3 size=87 solid"
                << (format == Format::Rar5
                        ? plain
                        // libarchive stops after the first entry of a solid RAR4 archive
                        : QStringList{"docs 0 D", "docs/readme.txt 14 L", "photo.png 73 L"});
            QTest::newRow(tag + "a single volume") << int(format) << false << true << QString()
                                                   << QByteArray() << "files=3 size=87 volumes" << plain;
            QTest::newRow(tag + "comment")
                << int(format) << false << false << QStringLiteral("Příliš žluťoučký kůň") << QByteArray()
                << "files=3 size=87" << plain;
            // The length 13 is passed explicitly because the stub holds a zero byte, at which the
            // plain char-pointer constructor would stop. The archive after the stub must still be
            // found and listed as usual.
            QTest::newRow(tag + "behind a self-extracting stub")
                << int(format) << false << false << QString() << QByteArray("MZ\x90\0stub code", 13)
                << "files=3 size=87" << plain;
        }
    }

    void listsMadeArchives() {
        QFETCH(int, format);
        QFETCH(bool, solid);
        QFETCH(bool, volume);
        QFETCH(QString, comment);
        QFETCH(QByteArray, stub);
        QFETCH(QString, info);
        QFETCH(QStringList, entries);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sample.rar"));
        Options options;
        options.solid = solid;
        options.volume = volume;
        options.comment = comment;
        options.sfxStub = stub;
        QVERIFY(WriteArchive(path, Build(Format(format), SampleEntries(), options)));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        QCOMPARE(recorder.listed, entries);
        QCOMPARE(InfoText(archive.ArchiveInformation()), info);
        // The comment must come back exactly, non-ASCII letters included. The rows without a
        // comment expect an empty one.
        QCOMPARE(archive.ArchiveInformation().Comment, comment);
        QCOMPARE(recorder.codes, QStringList({"open:0", "list:0"}));
    }

    void listsUnusualNamesAndFlags_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("listed");

        for (const Format format : {Format::Rar4, Format::Rar5}) {
            const QByteArray tag = format == Format::Rar4 ? "RAR4 " : "RAR5 ";
            Entry unicode;
            unicode.name = QStringLiteral("složka/Příliš žluťoučký kůň.txt");
            unicode.data = "kun";
            QTest::newRow(tag + "Unicode name")
                << int(format) << unicode << QStringLiteral("složka/Příliš žluťoučký kůň.txt 3");
            Entry climbing;
            climbing.name = QStringLiteral("../../etc/evil.txt");
            climbing.data = "x";
            // Names are listed exactly as stored, with no cleaning of ".." parts.
            QTest::newRow(tag + "climbing name, listed as written")
                << int(format) << climbing << "../../etc/evil.txt 1";
            Entry link;
            link.name = QStringLiteral("link");
            link.data = "/etc/passwd";
            link.symlink = true;
            // A symlink's stored data is its target, so its listed size is the 11 bytes of
            // "/etc/passwd".
            QTest::newRow(tag + "link") << int(format) << link << "link 11";
            Entry encrypted;
            encrypted.name = QStringLiteral("secret.bin");
            encrypted.data = QByteArray(32, '\x7F');
            encrypted.encrypted = true;
            QTest::newRow(tag + "encrypted") << int(format) << encrypted << "secret.bin 32 E";
            Entry huge;
            huge.name = QStringLiteral("huge.iso");
            huge.data = "tiny";
            // The declared size exceeds 2^32 = 4294967296. It must survive as a 64-bit value and
            // is listed in place of the 4 bytes actually stored.
            huge.declaredSize = Q_INT64_C(5000000000);
            QTest::newRow(tag + "size past 4 GiB declared") << int(format) << huge << "huge.iso 5000000000";
        }
        Entry windows;
        windows.name = QStringLiteral("folder\\inner\\file.txt");
        windows.data = "w";
        windows.windowsHost = true;
        // This row exists only for RAR4. A host marked as Windows has its backslashes turned into
        // "/" in the listed name.
        QTest::newRow("RAR4 made on Windows: backslashes separate folders")
            << int(Format::Rar4) << windows << "folder/inner/file.txt 1";
    }

    void listsUnusualNamesAndFlags() {
        QFETCH(int, format);
        QFETCH(Entry, entry);
        QFETCH(QString, listed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("names.rar"));
        QVERIFY(WriteArchive(path, Build(Format(format), {entry})));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        QCOMPARE(recorder.listed, QStringList{listed});
    }

    // A large archive is listed whole: nothing caps the entries, and the
    // last one keeps its name and size.
    void listsEveryEntryOfALargeArchive_data() { AddFormatRows(); }

    void listsEveryEntryOfALargeArchive() {
        QFETCH(int, format);
        QList<Entry> entries;
        // 20000 entries, each named by its index and holding that index as its data, so the last
        // one must be named file19999.
        for (int i = 0; i < 20000; ++i) {
            Entry entry;
            entry.name = QStringLiteral("folder/file%1.txt").arg(i);
            entry.data = QByteArray::number(i);
            entries.append(entry);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.rar"));
        QVERIFY(WriteArchive(path, Build(Format(format), entries)));
        TRarArchive archive;
        QStringList names;
        // The callback is set directly and collects names alone. Here only the count and the last
        // name are checked.
        archive.OnListFile = [&](const TRARFileItem& item) { names.append(item.FileNameW); };
        QVERIFY(archive.OpenFile(path));
        QCOMPARE(names.size(), entries.size());
        QCOMPARE(names.last(), QStringLiteral("folder/file19999.txt"));
        QCOMPARE(archive.ArchiveInformation().TotalFiles, 20000);
    }

    void missingNextVolumeIsAskedForAndCancelled() {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("set.part1.rar"));
        // Only part1 is copied, so the next volume is missing and the test's recorder gives no
        // answer when it is asked.
        QVERIFY(QFile::copy(Fixture(QStringLiteral("test_rar_multivolume_single_file.part1.rar")), first));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(!archive.OpenFile(first));
        // The question names only the file name of the missing volume, not its folder. The entry
        // that reaches past the first volume is listed locked, and the list code is 11.
        QCOMPARE(recorder.asked, QStringList{"volume:set.part2.rar"});
        QCOMPARE(recorder.listed, QStringList{"LibarchiveAddingTest.html 20111 L"});
        QCOMPARE(recorder.codes, QStringList({"open:0", "list:11"}));
    }

    void nextVolumeCanBeChosenElsewhere() {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("set.part1.rar"));
        const QString moved = dir.filePath(QStringLiteral("elsewhere/set.part2.rar"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("test_rar_multivolume_single_file.part1.rar")), first));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("test_rar_multivolume_single_file.part2.rar")), moved));
        // part3 is placed beside the chosen part2. After a volume is chosen elsewhere, the next
        // one must be looked for in that same folder, so only one question is expected.
        QVERIFY(QFile::copy(Fixture(QStringLiteral("test_rar_multivolume_single_file.part3.rar")),
                            dir.filePath(QStringLiteral("elsewhere/set.part3.rar"))));
        TRarArchive archive;
        Recorder recorder(archive);
        recorder.volumeAnswer = moved;
        QVERIFY(archive.OpenFile(first));
        QCOMPARE(recorder.asked, QStringList{"volume:set.part2.rar"});
        QCOMPARE(recorder.listed, QStringList{"LibarchiveAddingTest.html 20111"});
    }

    // A named pipe where a volume should be is never opened for reading
    // (it would hold the window until a writer came): the listing ends with
    // an open error at once.
    void pipeInAVolumesPlaceIsNotRead_data() {
        QTest::addColumn<QString>("pipeName");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QStringList>("codes");
        // When the pipe stands in for the archive itself, the open fails at once with 2. When it
        // stands in for a later volume, open succeeds and the list ends with 2.
        QTest::newRow("the archive itself") << "set.part1.rar" << false << QStringList{"open:2"};
        QTest::newRow("the next volume") << "set.part2.rar" << false << QStringList({"open:0", "list:2"});
        QTest::newRow("the volume the user chose")
            << "chosen.rar" << true << QStringList({"open:0", "list:2"});
    }
    void pipeInAVolumesPlaceIsNotRead() {
        QFETCH(QString, pipeName);
        QFETCH(bool, chosen);
        QFETCH(QStringList, codes);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("set.part1.rar"));
        const QString pipe = dir.filePath(pipeName);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // When the pipe is the archive itself, it already occupies that path, so nothing is copied
        // over it.
        if (pipe != first) {
            QVERIFY(
                QFile::copy(Fixture(QStringLiteral("test_rar_multivolume_single_file.part1.rar")), first));
        }
        TRarArchive archive;
        Recorder recorder(archive);
        if (chosen) {
            recorder.volumeAnswer = pipe;
        }
        // Started before OpenFile so that a listing which does block on the pipe is released after
        // 10 s instead of hanging the test. Finish then reports that this happened.
        TPipeRescuer rescuer(pipe);
        QVERIFY(!archive.OpenFile(first));
        QVERIFY2(!rescuer.Finish(), "the listing waited on the pipe");
        QCOMPARE(recorder.codes, codes);
    }

    void failsClearlyOnWhatIsNoArchive_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("missing file") << QByteArray() << false << QStringList{"open:2"};
        QTest::newRow("empty file") << QByteArray() << true << QStringList{"open:1"};
        QTest::newRow("text file") << QByteArray("just some text, not an archive") << true
                                   << QStringList{"open:1"};
        // The length 7 keeps the trailing zero byte. The signature alone passes open, and the list
        // ends with code 4.
        QTest::newRow("signature only")
            << QByteArray("Rar!\x1A\x07\x00", 7) << true << QStringList{"open:0", "list:4"};
    }

    void failsClearlyOnWhatIsNoArchive() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(QStringList, codes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file.rar"));
        if (exists) {
            // Writes the raw bytes as the file. With empty bytes this makes an empty file, which
            // differs from a file that does not exist at all.
            QVERIFY(WriteArchive(path, bytes));
        }
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(!archive.OpenFile(path));
        QCOMPARE(recorder.codes, codes);
        QVERIFY(recorder.listed.isEmpty());
    }

    // A partly downloaded archive: every cut lists a leading part of the
    // entries (an entry whose data is cut is listed, locked), never more.
    void cutArchiveListsWhatIsThere_data() { AddFormatRows(); }

    // Every prefix from 0 up to one byte short of the whole archive is written, so the archive is
    // never complete and OpenFile must fail for each one.
    void cutArchiveListsWhatIsThere() {
        QFETCH(int, format);
        QTemporaryDir dir;
        const QByteArray whole = Build(Format(format), SampleEntries());
        const QStringList full{"docs 0 D", "docs/readme.txt 14", "photo.png 73"};
        const QString path = dir.filePath(QStringLiteral("cut.rar"));
        for (qsizetype length = 0; length < whole.size(); ++length) {
            QVERIFY(WriteArchive(path, whole.left(length)));
            TRarArchive archive;
            Recorder recorder(archive);
            QVERIFY2(!archive.OpenFile(path), qPrintable(QString::number(length)));
            QVERIFY(recorder.listed.size() <= full.size());
            for (qsizetype i = 0; i < recorder.listed.size(); ++i) {
                const bool last = i == recorder.listed.size() - 1;
                // Entry i must equal the full entry i. Only the last listed entry may instead
                // carry an added " L", for data cut short.
                QVERIFY(recorder.listed[i] == full[i] || (last && recorder.listed[i] == full[i] + " L"));
            }
            // Either the open already failed, or the listing got as far as the data and ended with
            // RarResultBadData.
            QVERIFY(recorder.CodeOf("open") != 0 || recorder.CodeOf("list") == TRarArchive::RarResultBadData);
        }
        // A zeroed tail, as a download that has not reached it leaves.
        QByteArray holes = whole;
        // The first half is kept and the rest is zeroed. For example, a size of 201 keeps bytes
        // 0–99 and zeroes bytes 100–200. Some entries must still be listed before the bad data is
        // reported.
        holes.replace(whole.size() / 2, whole.size() - whole.size() / 2,
                      QByteArray(whole.size() - whole.size() / 2, '\0'));
        QVERIFY(WriteArchive(path, holes));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(!archive.OpenFile(path));
        QVERIFY(!recorder.listed.isEmpty());
        QCOMPARE(recorder.CodeOf("list"), TRarArchive::RarResultBadData);
    }

    // Damaged and random headers: the scanner stops or skips, stays inside
    // the bytes it was given and lists no more entries than could fit.
    void scannerSurvivesDamagedHeaders() {
        // A fixed seed makes every run mutate the same bytes, so a failure can be reproduced.
        QRandomGenerator random(20261213);
        QList<QByteArray> seeds;
        for (const Format format : {Format::Rar4, Format::Rar5}) {
            Options options;
            options.comment = QStringLiteral("note");
            seeds << Build(format, SampleEntries(), options);
        }
        QDir fixtures(FixtureFolder());
        for (const QString& name : fixtures.entryList({QStringLiteral("*.rar")})) {
            QFile file(fixtures.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            seeds << file.readAll();
        }
        for (const QByteArray& seed : std::as_const(seeds)) {
            for (int round = 0; round < 200; ++round) {
                QByteArray bytes = seed;
                // Between 1 and 8 random bytes are overwritten, each at a random position with a
                // random value.
                const int flips = 1 + int(random.bounded(8));
                for (int i = 0; i < flips; ++i) {
                    bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
                }
                // Only a random prefix, from empty up to the whole of the changed bytes, is
                // scanned. This mixes damaged headers with cut ones.
                const RarScan::Result result = ScanBytes(bytes.left(random.bounded(int(bytes.size()) + 1)));
                // The bound is taken from the length of the whole changed copy, not the prefix, so
                // it is loose. For example, 700 bytes allow at most 100 entries.
                QVERIFY(result.entries.size() <= bytes.size() / 7);
                for (const RarScan::Entry& entry : result.entries) {
                    QVERIFY(entry.dataOffset >= 0 && entry.dataOffset <= bytes.size());
                    QVERIFY(entry.packedSize >= 0 && entry.unpackedSize >= 0);
                }
                // However large a comment a damaged header claims, the scanner keeps at most
                // MaxCommentSize of it.
                QVERIFY(result.comment.size() <= RarScan::MaxCommentSize);
            }
        }
        for (int round = 0; round < 500; ++round) {
            // Odd rounds use the 7-byte signature and even rounds the 8-byte one. Each is followed
            // by up to 599 random bytes.
            QByteArray bytes =
                round % 2 ? QByteArray("Rar!\x1A\x07\x00", 7) : QByteArray("Rar!\x1A\x07\x01\x00", 8);
            for (int i = 0, n = int(random.bounded(600)); i < n; ++i) {
                bytes.append(char(random.bounded(256)));
            }
            const RarScan::Result result = ScanBytes(bytes);
            QVERIFY(result.entries.size() <= bytes.size() / 7);
        }
    }

    // Header fields that claim more than there is: sizes near the 64-bit
    // limit, a name longer than its header, a RAR5 header size of 2 MiB.
    void scannerBoundsLyingSizes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("broken");
        // RAR4 file header whose data size is 2^63-1 with the high half set.
        Entry big;
        big.name = QStringLiteral("big");
        big.data = "data";
        QByteArray rar4 = BuildRar4({big});
        // The untouched archive must scan as not broken. It is the baseline for the damaged copy
        // made from it.
        QTest::newRow("RAR4 complete") << rar4 << false;
        QByteArray lying = rar4;
        lying[7 + 13 + 26] = char(0xFF); // the name's size, now past its header
        QTest::newRow("RAR4 name past its header (checksum fails)") << lying << true;
        QByteArray rar5Huge("Rar!\x1A\x07\x01\x00", 8);
        rar5Huge += QByteArray::fromHex("00000000ffff7f"); // header size 2 MiB - 1 with a wrong checksum
        QTest::newRow("RAR5 header larger than the file") << rar5Huge << true;
        QByteArray rar5Long("Rar!\x1A\x07\x01\x00", 8);
        rar5Long += QByteArray::fromHex("00000000ffffffffffffffffffff01");
        QTest::newRow("RAR5 size that never ends") << rar5Long << true;
    }

    void scannerBoundsLyingSizes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, broken);
        const RarScan::Result result = ScanBytes(bytes);
        QCOMPARE(result.broken, broken);
        // Whatever a lying header claims, at most the one real entry is returned.
        QVERIFY(result.entries.size() <= 1);
    }

    void nextVolumeNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("newNaming");
        QTest::addColumn<QString>("next");
        // Under the new naming, the number before ".rar" is increased and its width kept, so 09
        // becomes 10, while 99 grows to 100. Digits in the folder part are left alone, and a name
        // with no number gives an empty result. Under the old naming, .rar is followed by .r00,
        // and .r99 by .s00.
        QTest::newRow("part1") << "/d/a.part1.rar" << true << "/d/a.part2.rar";
        QTest::newRow("part09 keeps width") << "/d/a.part09.rar" << true << "/d/a.part10.rar";
        QTest::newRow("part99 grows") << "/d/a.part99.rar" << true << "/d/a.part100.rar";
        QTest::newRow("digits in the folder stay") << "/d1/v2/a.part3.rar" << true << "/d1/v2/a.part4.rar";
        QTest::newRow("no number") << "/d/a.rar" << true << "";
        QTest::newRow("old .rar") << "/d/a.rar" << false << "/d/a.r00";
        QTest::newRow("old .r00") << "/d/a.r00" << false << "/d/a.r01";
        QTest::newRow("old .r99") << "/d/a.r99" << false << "/d/a.s00";
    }

    void nextVolumeNames() {
        QFETCH(QString, path);
        QFETCH(bool, newNaming);
        QFETCH(QString, next);
        QCOMPARE(RarScan::NextVolumeName(path, newNaming), next);
    }
};

QTEST_GUILESS_MAIN(tst_RarArchive)
#include "tst_RarArchive.moc"
