// Extracting RAR archives: the content written, and what is refused so that
// nothing lands outside the target folder (climbing and absolute names, link
// entries, linked folders, oversize data, too little room, an abort).

#include "RarTestArchives.h"
#include "uOpenFileLimit.h"
#include "uRarArchive.h"
#include "uShared.LocalPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace RarTestArchives;

Q_DECLARE_METATYPE(RarTestArchives::Entry)

namespace {

QString Fixture(const QString& name) {
    return FixtureFolder() + QLatin1Char('/') + name;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file, folder and link below a folder, relative, sorted, links marked.
QStringList Tree(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString line = QDir(folder).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            line += QStringLiteral(" ->");
        } else if (info.isDir()) {
            line += QLatin1Char('/');
        }
        found.append(line);
    }
    found.sort();
    return found;
}

Entry FileEntry(const QString& name, const QByteArray& data) {
    Entry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

const QByteArray Hello = "hello archive\n";

// Where the program looks for its archive helper: beside its executable.
QString HelperBesideThisProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kavrin-archive-helper");
}

// A child of this process: the program it runs, what its descriptors stand
// for and its soft limit of open files.
struct Child {
    QString program;
    QStringList descriptors;
    qint64 openFileLimit = -1;
};

// The soft limit of "Max open files" in a /proc/<pid>/limits text; -1 when
// it is not there.
qint64 SoftOpenFileLimit(const QByteArray& limits) {
    const QByteArray name = "Max open files";
    for (const QByteArray& line : limits.split('\n')) {
        if (line.startsWith(name)) {
            bool ok = false;
            const qint64 soft = line.mid(name.size()).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? soft : -1;
        }
    }
    return -1;
}

QList<Child> Children() {
    QList<Child> children;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = QStringLiteral("/proc/") + pid;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray stat = ReadAll(folder + QStringLiteral("/stat"));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self) {
            continue;
        }
        Child child;
        child.program = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        const QDir descriptors(folder + QStringLiteral("/fd"));
        for (const QString& fd :
             descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            child.descriptors.append(QFile::symLinkTarget(descriptors.filePath(fd)));
        }
        child.openFileLimit = SoftOpenFileLimit(ReadAll(folder + QStringLiteral("/limits")));
        children.append(child);
    }
    return children;
}

// Writes an archive of two entries, extracts it and gives the children of
// this process while the first entry is written: the helper still runs then,
// waiting for the answer to the second header at the earliest.  False when
// a step failed.
bool ExtractTwoEntries(const QString& aPath, const QString& aTarget, QList<Child>& aChildren) {
    if (!WriteArchive(aPath, BuildRar4({FileEntry(QStringLiteral("one.txt"), Hello),
                                        FileEntry(QStringLiteral("two.txt"), Hello)}))) {
        return false;
    }
    TRarArchive archive;
    if (!archive.OpenFile(aPath)) {
        return false;
    }
    archive.OnProcess = [&](const QString&, qint64, qint64, qint64, qint64) {
        if (aChildren.isEmpty()) {
            aChildren = Children();
        }
    };
    return archive.Extract(aTarget, true);
}

} // namespace

class tst_RarArchiveExtract : public QObject {
    Q_OBJECT

private slots:
    void extractsRealArchives_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("only");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("checkedFile");
        QTest::addColumn<QByteArray>("checkedStart");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<int>("lastCode");

        QTest::newRow("RAR4 all: the link entry is skipped")
            << "test_read_format_rar.rar" << QStringList()
            << QStringList{"test.txt", "testdir/", "testdir/test.txt", "testemptydir/"} << "testdir/test.txt"
            << QByteArray("test text document\r\n") << QStringList{"testlink"}
            << int(TRarArchive::RarResultUnsafeEntry);
        QTest::newRow("RAR4 one entry in a folder")
            << "test_read_format_rar.rar" << QStringList{"testdir/test.txt"}
            << QStringList{"testdir/", "testdir/test.txt"} << "testdir/test.txt"
            << QByteArray("test text document\r\n") << QStringList() << int(TRarArchive::RarResultSuccess);
        QTest::newRow("RAR5 plain") << "test_read_format_rar5_stored.rar" << QStringList()
                                    << QStringList{"helloworld.txt"} << "helloworld.txt"
                                    << QByteArray("hello libarchive test suite!\n") << QStringList()
                                    << int(TRarArchive::RarResultSuccess);
        QTest::newRow("RAR4 packed Unicode names")
            << "test_read_format_rar_unicode.rar"
            << QStringList{QStringLiteral("abcdefghijklmnopqrsテスト.txt")}
            << QStringList{QStringLiteral("abcdefghijklmnopqrsテスト.txt")}
            << QStringLiteral("abcdefghijklmnopqrsテスト.txt") << QByteArray() << QStringList()
            << int(TRarArchive::RarResultSuccess);
        QTest::newRow("RAR5 solid, the last entry")
            << "test_read_format_rar5_solid.rar" << QStringList{"test6.bin"} << QStringList{"test6.bin"}
            << "test6.bin" << QByteArray() << QStringList() << int(TRarArchive::RarResultSuccess);
        QTest::newRow("RAR4 over three volumes")
            << "test_rar_multivolume_single_file.part1.rar" << QStringList()
            << QStringList{"LibarchiveAddingTest.html"} << "LibarchiveAddingTest.html"
            << QByteArray("<!DOCTYPE HTML PUBLIC") << QStringList() << int(TRarArchive::RarResultSuccess);
        QTest::newRow("RAR4 middle volume alone: its entry is refused")
            << "test_rar_multivolume_single_file.part2.rar" << QStringList() << QStringList() << QString()
            << QByteArray() << QStringList{"LibarchiveAddingTest.html"}
            << int(TRarArchive::RarResultMissingVolume);
        QTest::newRow("RAR4 one of two encrypted: the other is written")
            << "test_read_format_rar_encryption_partially.rar" << QStringList() << QStringList{"bar.txt"}
            << "bar.txt" << QByteArray() << QStringList{"foo.txt"}
            << int(TRarArchive::RarResultEncryptedUnsupported);
        QTest::newRow("RAR4 solid: the locked entries are refused")
            << "test_read_format_rar4_solid_encrypted.rar" << QStringList{"c.txt"} << QStringList()
            << QString() << QByteArray() << QStringList{"c.txt"} << int(TRarArchive::RarResultLocked);
        QTest::newRow("RAR5 links are skipped")
            << "test_read_format_rar5_symlink.rar" << QStringList() << QStringList{"dir/", "file.txt"}
            << "file.txt" << QByteArray() << QStringList{"symlink.txt", "dirlink"}
            << int(TRarArchive::RarResultUnsafeEntry);
        QTest::newRow("a name that is not in the archive")
            << "test_read_format_rar.rar" << QStringList{"nothere.txt"} << QStringList() << QString()
            << QByteArray() << QStringList{"nothere.txt"} << int(TRarArchive::RarResultNoEntry);
    }

    void extractsRealArchives() {
        QFETCH(QString, file);
        QFETCH(QStringList, only);
        QFETCH(QStringList, tree);
        QFETCH(QString, checkedFile);
        QFETCH(QByteArray, checkedStart);
        QFETCH(QStringList, skipped);
        QFETCH(int, lastCode);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out"));
        TRarArchive archive;
        Recorder recorder(archive);
        recorder.passwordAnswer = QStringLiteral("password");
        archive.OpenFile(Fixture(file));
        recorder.codes.clear();
        QCOMPARE(archive.Extract(target, true, only), lastCode == TRarArchive::RarResultSuccess);
        QCOMPARE(Tree(target), tree);
        if (!checkedFile.isEmpty()) {
            QVERIFY(ReadAll(target + QLatin1Char('/') + checkedFile).startsWith(checkedStart));
        }
        QCOMPARE(archive.SkippedEntries(), skipped);
        QCOMPARE(recorder.CodeOf("extract"), lastCode);
        for (const QString& line : tree) {
            const QFileInfo info(target + QLatin1Char('/') + line);
            // Ordinary permissions: never an execute bit on a file.
            QVERIFY(info.isDir() ||
                    !(info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
        }
    }

    // A set of volumes whose names are not UTF-8 (a download saved under
    // such a name, kept with its stray bytes escaped) is opened, followed to
    // its next volumes and unpacked by the names' bytes.
    void volumesNamedInBytesThatAreNotUtf8() {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        QList<QByteArray> volumes;
        for (int part = 1; part <= 3; ++part) {
            volumes << folder + "/caf\xE9.part" + QByteArray::number(part) + ".rar";
        }
        // Qt's file classes cannot remove these names: the folder would stay.
        const auto removeVolumes = qScopeGuard([&] {
            for (const QByteArray& volume : std::as_const(volumes)) {
                ::unlink(volume.constData());
            }
        });
        for (int part = 1; part <= 3; ++part) {
            const QString fixture = QStringLiteral("test_rar_multivolume_single_file.part%1.rar").arg(part);
            QVERIFY(WriteArchive(s_LocalPathFromBytes(volumes[part - 1]), ReadAll(Fixture(fixture))));
        }
        TRarArchive archive;
        Recorder recorder(archive);
        archive.PathBytes = &s_LocalPathBytes;
        QVERIFY(archive.OpenFile(s_LocalPathFromBytes(volumes[0])));
        QCOMPARE(recorder.asked, QStringList());
        QCOMPARE(recorder.listed, QStringList{"LibarchiveAddingTest.html 20111"});
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(archive.Extract(target, true));
        QCOMPARE(Tree(target), QStringList{"LibarchiveAddingTest.html"});
        QCOMPARE(QFileInfo(target + QStringLiteral("/LibarchiveAddingTest.html")).size(), 20111);
    }

    void extractsMadeArchivesWithAndWithoutFolders_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("restoreFolder");
        QTest::addColumn<QStringList>("tree");
        for (const Format format : {Format::Rar4, Format::Rar5}) {
            const QByteArray tag = format == Format::Rar4 ? "RAR4 " : "RAR5 ";
            QTest::newRow(tag + "with folders")
                << int(format) << true
                << QStringList{"photo.png", QStringLiteral("složka/"), QStringLiteral("složka/kůň.txt")};
            QTest::newRow(tag + "flat")
                << int(format) << false << QStringList{QStringLiteral("kůň.txt"), "photo.png"};
        }
    }

    void extractsMadeArchivesWithAndWithoutFolders() {
        QFETCH(int, format);
        QFETCH(bool, restoreFolder);
        QFETCH(QStringList, tree);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("made.rar"));
        Entry folder;
        folder.name = QStringLiteral("složka");
        folder.directory = true;
        QVERIFY(WriteArchive(
            path, Build(Format(format), {folder, FileEntry(QStringLiteral("složka/kůň.txt"), Hello),
                                         FileEntry(QStringLiteral("photo.png"), TinyPng())})));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(archive.Extract(target, restoreFolder));
        QCOMPARE(Tree(target), tree);
        const QString text = restoreFolder ? QStringLiteral("/složka/kůň.txt") : QStringLiteral("/kůň.txt");
        QCOMPARE(ReadAll(target + text), Hello);
        QCOMPARE(ReadAll(target + QStringLiteral("/photo.png")), TinyPng());
        QCOMPARE(recorder.codes.last(), QStringLiteral("extract:0"));
    }

    // libarchive reads no further than the first entry of a solid RAR4
    // archive: the rest are refused as locked, the first is written.
    void solidRar4WritesOnlyItsFirstEntry() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("solid.rar"));
        Options solid;
        solid.solid = true;
        QVERIFY(WriteArchive(path, BuildRar4({FileEntry(QStringLiteral("first.txt"), Hello),
                                              FileEntry(QStringLiteral("second.txt"), Hello)},
                                             solid)));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        QVERIFY(!archive.Extract(dir.filePath(QStringLiteral("out")), true));
        QCOMPARE(Tree(dir.filePath(QStringLiteral("out"))), QStringList{"first.txt"});
        QCOMPARE(archive.SkippedEntries(), QStringList{"second.txt"});
        QCOMPARE(recorder.CodeOf("extract"), TRarArchive::RarResultLocked);
    }

    // Names that would leave the folder are skipped and reported; the safe
    // entry beside them is still written, and nothing appears outside.
    void unsafeNamesAreSkipped_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<Entry>("entry");
        for (const Format format : {Format::Rar4, Format::Rar5}) {
            const QByteArray tag = format == Format::Rar4 ? "RAR4 " : "RAR5 ";
            QTest::newRow(tag + "climbing") << int(format) << FileEntry(QStringLiteral("../evil.txt"), "x");
            QTest::newRow(tag + "climbing later")
                << int(format) << FileEntry(QStringLiteral("a/../../evil.txt"), "x");
            QTest::newRow(tag + "absolute") << int(format) << FileEntry(QStringLiteral("/tmp/evil.txt"), "x");
            QTest::newRow(tag + "drive letter")
                << int(format) << FileEntry(QStringLiteral("C:/evil.txt"), "x");
            QTest::newRow(tag + "control character")
                << int(format) << FileEntry(QStringLiteral("bad\nname.txt"), "x");
            Entry link = FileEntry(QStringLiteral("link"), "../../outside");
            link.symlink = true;
            QTest::newRow(tag + "symbolic link") << int(format) << link;
        }
        Entry windows = FileEntry(QStringLiteral("..\\evil.txt"), "x");
        windows.windowsHost = true;
        QTest::newRow("RAR4 made on Windows, climbing with backslashes") << int(Format::Rar4) << windows;
    }

    void unsafeNamesAreSkipped() {
        QFETCH(int, format);
        QFETCH(Entry, entry);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in/unsafe.rar"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("in"))));
        QVERIFY(
            WriteArchive(path, Build(Format(format), {entry, FileEntry(QStringLiteral("good.txt"), Hello)})));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("deep/out"));
        QVERIFY(!archive.Extract(target, true));
        QCOMPARE(Tree(dir.path()),
                 QStringList({"deep/", "deep/out/", "deep/out/good.txt", "in/", "in/unsafe.rar"}));
        QCOMPARE(archive.SkippedEntries().size(), 1);
        QCOMPARE(archive.SkippedEntries().first().replace(QLatin1Char('\\'), QLatin1Char('/')),
                 QString(entry.name).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QVERIFY(recorder.codes.contains(QStringLiteral("extract:%1").arg(TRarArchive::RarResultUnsafeEntry)));
    }

    // Entries after refused ones, in a folder of their own, are still written.
    void entriesAfterRefusedOnesAreWritten_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<Entry>>("refused");
        for (const Format format : {Format::Rar4, Format::Rar5}) {
            const QByteArray tag = format == Format::Rar4 ? "RAR4 " : "RAR5 ";
            const Entry climbing = FileEntry(QStringLiteral("../evil.txt"), "x");
            const Entry absolute = FileEntry(QStringLiteral("/tmp/evil.txt"), "x");
            Entry link = FileEntry(QStringLiteral("link"), "/etc/passwd");
            link.symlink = true;
            Entry secret = FileEntry(QStringLiteral("secret.txt"), "cipher");
            secret.encrypted = true;
            QTest::newRow(tag + "climbing") << int(format) << QList<Entry>{climbing};
            QTest::newRow(tag + "absolute") << int(format) << QList<Entry>{absolute};
            QTest::newRow(tag + "symbolic link") << int(format) << QList<Entry>{link};
            QTest::newRow(tag + "encrypted") << int(format) << QList<Entry>{secret};
            QTest::newRow(tag + "all of them")
                << int(format) << QList<Entry>{climbing, link, absolute, secret};
        }
    }

    void entriesAfterRefusedOnesAreWritten() {
        QFETCH(int, format);
        QFETCH(QList<Entry>, refused);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mixed.rar"));
        const QList<Entry> entries = QList<Entry>{FileEntry(QStringLiteral("first.txt"), Hello)} + refused +
                                     QList<Entry>{FileEntry(QStringLiteral("docs/fine.txt"), "fine")};
        QVERIFY(WriteArchive(path, Build(Format(format), entries)));
        TRarArchive archive;
        Recorder recorder(archive);
        recorder.passwordAnswer = QStringLiteral("secret");
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(!archive.Extract(target, true));
        QStringList names;
        for (const Entry& entry : std::as_const(refused)) {
            names.append(entry.name);
        }
        QCOMPARE(archive.SkippedEntries(), names);
        QCOMPARE(ReadAll(target + QStringLiteral("/first.txt")), Hello);
        QCOMPARE(ReadAll(target + QStringLiteral("/docs/fine.txt")), QByteArray("fine"));
    }

    // A link already standing in the target, where a folder or the file
    // would go, is never written through.
    void linksInTheTargetAreNotFollowed_data() {
        QTest::addColumn<QString>("linkAt");
        QTest::addColumn<QString>("entryName");
        QTest::newRow("a folder on the way is a link") << "sub"
                                                       << "sub/file.txt";
        QTest::newRow("a deeper folder is a link") << "sub/inner"
                                                   << "sub/inner/file.txt";
        QTest::newRow("the file itself is a link") << "file.txt"
                                                   << "file.txt";
        QTest::newRow("the target folder is a link") << ""
                                                     << "file.txt";
    }

    void linksInTheTargetAreNotFollowed() {
        QFETCH(QString, linkAt);
        QFETCH(QString, entryName);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const QString realTarget = dir.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(outside));
        // The folders on the way to a link that stands deeper are real.
        QVERIFY(QDir().mkpath(linkAt.contains(QLatin1Char('/')) ? realTarget + QStringLiteral("/sub")
                                                                : realTarget));
        QString target = realTarget;
        if (linkAt.isEmpty()) {
            target = dir.filePath(QStringLiteral("linked"));
            QVERIFY(QFile::link(realTarget, target));
        } else {
            QVERIFY(QFile::link(outside, realTarget + QLatin1Char('/') + linkAt));
        }
        const QString path = dir.filePath(QStringLiteral("a.rar"));
        QVERIFY(WriteArchive(path, BuildRar5({FileEntry(entryName, Hello)})));
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(path));
        QVERIFY(!archive.Extract(target, true));
        QCOMPARE(Tree(outside), QStringList());
        QVERIFY(!QFileInfo::exists(realTarget + QLatin1Char('/') + entryName) ||
                QFileInfo(realTarget + QLatin1Char('/') + entryName).isSymLink());
        QCOMPARE(recorder.CodeOf("extract"), TRarArchive::RarResultUnsafeEntry);
    }

    // What stood there before is replaced, not written through: a read-only
    // copy from an earlier extraction and a hard link to a file elsewhere.
    void existingFilesAreReplaced() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(WriteArchive(elsewhere, "keep me"));
        QVERIFY(::link(QFile::encodeName(elsewhere).constData(),
                       QFile::encodeName(target + "/linked.txt").constData()) == 0);
        QVERIFY(WriteArchive(target + "/readonly.txt", "old"));
        QVERIFY(QFile::setPermissions(target + "/readonly.txt", QFile::ReadOwner));
        const QString path = dir.filePath(QStringLiteral("a.rar"));
        QVERIFY(WriteArchive(path, BuildRar4({FileEntry(QStringLiteral("linked.txt"), Hello),
                                              FileEntry(QStringLiteral("readonly.txt"), Hello)})));
        TRarArchive archive;
        QVERIFY(archive.OpenFile(path));
        QVERIFY(archive.Extract(target, true));
        QCOMPARE(ReadAll(elsewhere), QByteArray("keep me"));
        QCOMPARE(ReadAll(target + "/linked.txt"), Hello);
        QCOMPARE(ReadAll(target + "/readonly.txt"), Hello);
    }

    void tooLittleRoomWritesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.rar"));
        QVERIFY(WriteArchive(path, BuildRar5({FileEntry(QStringLiteral("one.bin"), QByteArray(3000, 'a')),
                                              FileEntry(QStringLiteral("two.bin"), QByteArray(3000, 'b'))})));
        TRarArchive archive;
        Recorder recorder(archive);
        QString askedFor;
        archive.FreeSpaceQuery = [&](const QString& folder) {
            askedFor = folder;
            return qint64(5999);
        };
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(!archive.Extract(target, true));
        QCOMPARE(askedFor, target);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(recorder.CodeOf("extract"), TRarArchive::RarResultNoSpace);
        QCOMPARE(archive.SkippedEntries(), QStringList({"one.bin", "two.bin"}));
        // Room for exactly what is declared is enough.
        archive.FreeSpaceQuery = [](const QString&) { return qint64(6000); };
        QVERIFY(archive.Extract(target, true));
        QCOMPARE(Tree(target), QStringList({"one.bin", "two.bin"}));
    }

    // An entry whose data runs past its declared size is stopped and removed.
    void dataPastTheDeclaredSizeIsRefused_data() { AddFormatRows(); }

    void dataPastTheDeclaredSizeIsRefused() {
        QFETCH(int, format);
        QTemporaryDir dir;
        Entry lying = FileEntry(QStringLiteral("lying.bin"), QByteArray(200000, 'z'));
        lying.declaredSize = 100;
        const QString path = dir.filePath(QStringLiteral("a.rar"));
        QVERIFY(WriteArchive(path,
                             Build(Format(format), {lying, FileEntry(QStringLiteral("after.txt"), Hello)})));
        TRarArchive archive;
        Recorder recorder(archive);
        archive.FreeSpaceQuery = [](const QString&) { return qint64(1000); };
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(!archive.Extract(target, true));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/lying.bin")));
        QVERIFY(archive.SkippedEntries().contains(QStringLiteral("lying.bin")));
        QVERIFY(recorder.codes.contains(QStringLiteral("extract:%1").arg(TRarArchive::RarResultBadData)));
    }

    // A 125-byte archive whose compressed data declares a filter of about a
    // gigabyte costs a bad-data error, not the program's memory.
    void hostileFilterSizeCostsNoMemory() {
        QTemporaryDir dir;
        TRarArchive archive;
        Recorder recorder(archive);
        QVERIFY(archive.OpenFile(Fixture(QStringLiteral("test_read_format_rar_unbound_staticdata.rar"))));
        QCOMPARE(archive.ArchiveInformation().TotalFiles, 1);
        rusage before{};
        QCOMPARE(getrusage(RUSAGE_SELF, &before), 0);
        const QString target = dir.filePath(QStringLiteral("out"));
        QVERIFY(!archive.Extract(target, true));
        rusage after{};
        QCOMPARE(getrusage(RUSAGE_SELF, &after), 0);
        // Peak resident sizes in KiB.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
                 qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
        QVERIFY(recorder.codes.contains(QStringLiteral("extract:%1").arg(TRarArchive::RarResultBadData)));
        QCOMPARE(Tree(target), QStringList());
    }

    // libarchive runs in kavrin-archive-helper, started by exec: a fork of
    // this threaded program could inherit a lock another thread held and hang
    // at its first allocation.  The helper holds none of this program's
    // descriptors but its socket, not even one opened without close-on-exec.
    void unpacksInAProgramOfItsOwn() {
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("not-for-the-helper"));
        QVERIFY(WriteArchive(kept, Hello));
        const int keptFd = ::open(QFile::encodeName(kept).constData(), O_RDONLY);
        QVERIFY(keptFd >= 0);
        QList<Child> children;
        const bool extracted = ExtractTwoEntries(dir.filePath(QStringLiteral("a.rar")),
                                                 dir.filePath(QStringLiteral("out")), children);
        ::close(keptFd);
        QVERIFY(extracted);
        QCOMPARE(children.size(), 1);
        QCOMPARE(children.first().program, QFileInfo(HelperBesideThisProgram()).canonicalFilePath());
        QVERIFY2(!children.first().descriptors.contains(QFileInfo(kept).canonicalFilePath()),
                 qPrintable(children.first().descriptors.join(QLatin1Char(' '))));
    }

    // The program raises its open-file limit at start; the helper, which
    // runs libarchive, a library written for the usual limit, gets back the
    // limit the program was given, and the volumes' names reach it as they
    // are (the shell that sets the limit reads none of them).  This test runs
    // itself again under a low soft limit, as a desktop session starts the
    // program, and the copy raises its limit as the program does.
    void helperRunsWithTheGivenOpenFileLimit() {
        const QByteArray given = qgetenv("KAVRIN_TEST_GIVEN_FILE_LIMIT");
        if (!given.isEmpty()) {
            QCOMPARE(OpenFileLimit::Soft(), given.toLongLong());
            QVERIFY(OpenFileLimit::RaiseSoftToHard() > given.toLongLong());
            QTemporaryDir dir;
            QList<Child> children;
            QVERIFY(ExtractTwoEntries(dir.filePath(QStringLiteral("it's $HOME \"and\" `more`.rar")),
                                      dir.filePath(QStringLiteral("out")), children));
            QCOMPARE(Tree(dir.filePath(QStringLiteral("out"))), QStringList({"one.txt", "two.txt"}));
            QCOMPARE(children.size(), 1);
            QCOMPARE(children.first().program, QFileInfo(HelperBesideThisProgram()).canonicalFilePath());
            QCOMPARE(children.first().openFileLimit, given.toLongLong());
            return;
        }
        constexpr rlim_t cGiven = 512;
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= cGiven) {
            QSKIP("the hard limit leaves nothing to raise");
        }
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVRIN_TEST_GIVEN_FILE_LIMIT"), QString::number(cGiven));
        run.setProcessEnvironment(environment);
        // Set in the child before it runs the program, as a session does.
        run.setChildProcessModifier([hard = own.rlim_max] {
            const rlimit limit{cGiven, hard};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("helperRunsWithTheGivenOpenFileLimit")});
        QVERIFY(run.waitForFinished(-1));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAll().constData());
    }

    // Without the helper beside the program (an install that lacks it) an
    // extraction ends with an open error and writes nothing.  This test runs
    // itself again from a link to this test program in a folder without the
    // helper.
    void missingHelperIsAnOpenError() {
        if (!QFileInfo::exists(HelperBesideThisProgram())) {
            TRarArchive archive;
            Recorder recorder(archive);
            QVERIFY(archive.OpenFile(Fixture(QStringLiteral("test_read_format_rar5_stored.rar"))));
            recorder.codes.clear();
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("out"));
            QVERIFY(!archive.Extract(target, true));
            QCOMPARE(recorder.codes.first(),
                     QStringLiteral("extract:%1").arg(TRarArchive::RarResultOpenError));
            QCOMPARE(archive.SkippedEntries(), QStringList{"helloworld.txt"});
            QCOMPARE(Tree(target), QStringList());
            return;
        }
        const QString self = QCoreApplication::applicationFilePath();
        QTemporaryDir alone(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/without-helper-XXXXXX"));
        const QString copy = alone.filePath(QFileInfo(self).fileName());
        QVERIFY(::link(QFile::encodeName(self).constData(), QFile::encodeName(copy).constData()) == 0 ||
                QFile::copy(self, copy));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(copy, {QStringLiteral("missingHelperIsAnOpenError")});
        QVERIFY(run.waitForFinished(-1));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAll().constData());
    }

    // The window runs the extraction on a worker and aborts it from the main
    // thread: the callbacks run on the worker, and the extraction stops
    // inside the entry it is writing, leaving no partial file.
    void abortFromAnotherThreadStopsTheExtraction() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.rar"));
        QVERIFY(
            WriteArchive(path, BuildRar5({FileEntry(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'q')),
                                          FileEntry(QStringLiteral("next.txt"), Hello)})));
        TRarArchive archive;
        QVERIFY(archive.OpenFile(path));
        const QString target = dir.filePath(QStringLiteral("out"));
        std::promise<void> writing;
        std::promise<void> aborted;
        std::shared_future<void> abortedSeen = aborted.get_future().share();
        std::atomic<bool> callbacksOnWorker{true};
        std::atomic<int> progressCalls{0};
        QStringList codes;
        std::thread::id workerId;
        archive.OnProcess = [&](const QString&, qint64, qint64, qint64, qint64 fileDone) {
            callbacksOnWorker = callbacksOnWorker && std::this_thread::get_id() == workerId;
            if (progressCalls++ == 0 && fileDone == 0) {
                writing.set_value();
                abortedSeen.wait();
            }
        };
        archive.OnError = [&](int code, TRAROperation) {
            callbacksOnWorker = callbacksOnWorker && std::this_thread::get_id() == workerId;
            codes.append(QString::number(code));
        };
        bool result = true;
        std::promise<void> started;
        std::thread worker([&] {
            workerId = std::this_thread::get_id();
            started.set_value();
            result = archive.Extract(target, true);
        });
        started.get_future().wait();
        writing.get_future().wait();
        archive.Abort();
        aborted.set_value();
        worker.join();
        QVERIFY(!result);
        QVERIFY(callbacksOnWorker);
        QCOMPARE(codes, QStringList{QString::number(TRarArchive::RarResultAborted)});
        QCOMPARE(Tree(target), QStringList());
        // A later extraction is not affected by the earlier abort.
        archive.OnProcess = nullptr;
        archive.OnError = nullptr;
        QVERIFY(archive.Extract(target, true));
        QCOMPARE(Tree(target), QStringList({"big.bin", "next.txt"}));
    }

    // Encrypted entries: the password is asked for once; given or not, no
    // library here can decrypt, and the code tells which case it was.
    void encryptedEntriesAreRefused_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::newRow("password given") << "secret" << int(TRarArchive::RarResultEncryptedUnsupported);
        QTest::newRow("password cancelled") << QString() << int(TRarArchive::RarResultMissingPassword);
    }

    void encryptedEntriesAreRefused() {
        QFETCH(QString, password);
        QFETCH(int, code);
        TRarArchive archive;
        Recorder recorder(archive);
        recorder.passwordAnswer = password;
        QVERIFY(archive.OpenFile(Fixture(QStringLiteral("test_read_format_rar5_encrypted.rar"))));
        QTemporaryDir dir;
        QVERIFY(!archive.Extract(dir.path(), true));
        QCOMPARE(recorder.asked, QStringList{"entry:b.txt"});
        QCOMPARE(archive.SkippedEntries(), QStringList({"b.txt", "d.txt"}));
        QCOMPARE(Tree(dir.path()), QStringList({"a.txt", "c.txt"}));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.txt"))), QByteArray("This is from a.txt"));
        QCOMPARE(recorder.CodeOf("extract"), code);
    }

    void progressCountsTheArchiveAndTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.rar"));
        QVERIFY(
            WriteArchive(path, BuildRar4({FileEntry(QStringLiteral("one.bin"), QByteArray(100000, '1')),
                                          FileEntry(QStringLiteral("two.bin"), QByteArray(50000, '2'))})));
        TRarArchive archive;
        QVERIFY(archive.OpenFile(path));
        QStringList last;
        archive.OnProcess = [&](const QString& name, qint64 total, qint64 done, qint64 fileTotal,
                                qint64 fileDone) {
            last.append(
                QStringLiteral("%1 %2/%3 %4/%5").arg(name).arg(done).arg(total).arg(fileDone).arg(fileTotal));
        };
        QVERIFY(archive.Extract(dir.filePath(QStringLiteral("out")), true));
        QCOMPARE(last.first(), QStringLiteral("one.bin 0/150000 0/100000"));
        QVERIFY(last.contains(QStringLiteral("one.bin 100000/150000 100000/100000")));
        QVERIFY(last.contains(QStringLiteral("two.bin 100000/150000 0/50000")));
        QCOMPARE(last.last(), QStringLiteral("two.bin 150000/150000 50000/50000"));
    }
};

QTEST_GUILESS_MAIN(tst_RarArchiveExtract)
#include "tst_RarArchiveExtract.moc"
