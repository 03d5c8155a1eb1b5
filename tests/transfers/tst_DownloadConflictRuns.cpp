// The file-exists question of a run the user started, end to end: the
// engine asks, the program's answerer answers from the setting
// "DownloadConflictAction" or through the dialog, and the run does what the
// answer says to the file that held the name.
#include "DownloadEngineTestSupport.h"
#include "uDownload.FileExists.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uIniFile.h"
#include "uShared.LocalPath.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stored values of "DownloadConflictAction": 0 asks, else the answer + 1.
constexpr int cAsk = 0;
int SettingOf(TFileExistsAction aAction) {
    return int(aAction) + 1;
}

// SHA-256 of a file reached through its path's bytes (Qt's file classes
// cannot open a name that is not UTF-8).
QByteArray PathBytesSha256(const QString& aPath) {
    const int fd = ::open(s_LocalPathBytes(aPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The names in a folder, as bytes.
QList<QByteArray> EntryBytes(const QString& aFolder) {
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(s_LocalPathBytes(aFolder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                names.append(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes a folder of files whose names Qt cannot reach.
void RemoveFolderBytes(const QString& aFolder) {
    const QByteArray folder = s_LocalPathBytes(aFolder);
    for (const QByteArray& name : EntryBytes(aFolder)) {
        ::unlink((folder + '/' + name).constData());
    }
    ::rmdir(folder.constData());
}

} // namespace

class TestDownloadConflictRuns : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    QList<TDownloadPtr> FDialogs;
    TFileExistsAction FDialogAnswer = TFileExistsAction::feaCancel;

    static constexpr qint64 Size = 300000;
    static constexpr int Seed = 51;
    const QByteArray FUnrelated = QByteArray("an unrelated file of the user\n").repeated(40);

    QString Target() const { return F.SaveFolder() + QStringLiteral("/x.zip"); }
    QString Renamed() const { return F.SaveFolder() + QStringLiteral("/x(1).zip"); }

    // A download of "x.zip" whose name an unrelated file already holds; the
    // last run of the record left a part.
    TDownloadPtr Conflicting() {
        QFile file(Target());
        if (!file.open(QIODevice::WriteOnly) || file.write(FUnrelated) != FUnrelated.size()) {
            qFatal("cannot write the unrelated file");
        }
        file.close();
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("x.zip")));
        d->fvStatus.store(TDownloadStatus::dsPart);
        return d;
    }

    QByteArray TargetBytes() const {
        QFile file(Target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    int NodeGets() { return F.Requests(QStringLiteral("/node/*"), QStringLiteral("GET")).size(); }

    // The node answers the first segment and holds every later one back
    // until the faults are cleared, so that the run is still fetching when
    // the test looks or stops it, however slow the machine.
    void HoldAllButFirstSegment() {
        F.Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"skip", 1}, {"stall_after", 0}});
    }

    // A run of the download stopped by the user once some bytes are saved:
    // the record's own file holds a part.
    bool StopWithPart(const TDownloadPtr& aDownload) {
        HoldAllButFirstSegment();
        aDownload->p_StartDownload();
        if (!QTest::qWaitFor([&] { return aDownload->fvTotalSaved.load() > 0; }, 30000)) {
            return false;
        }
        TuDownload::DOWN_StopOneDownload(aDownload);
        const bool ended = F.WaitForEnd(aDownload);
        F.Emu().ClearFaults();
        return ended && aDownload->fvStatus.load() == TDownloadStatus::dsPart;
    }

private slots:
    void initTestCase() {
        QVERIFY(F.Start());
        RegisterDefaultFileExistsAnswerer();
    }
    void cleanupTestCase() { F.Stop(); }
    void init() {
        F.Reset();
        FDialogs.clear();
        FDialogAnswer = TFileExistsAction::feaCancel;
        DownloadHooks().ShowFileExistsDialog = [this](const TDownloadPtr& aDownload) {
            FDialogs.append(aDownload);
            return FDialogAnswer;
        };
    }
    void cleanup() {
        GetSettings()->SetDownloadConflictAction(cAsk);
        GetSettings()->Folders()->SetDefaultSaveDir(F.SaveFolder());
        TuDownloadViews::Model()->Clear();
    }

    // The answer the setting gives, without the dialog.
    void settingAnswers_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("action");
        for (auto impl : AllStacks) {
            StackRow(impl, "overwrite") << int(TFileExistsAction::feaOverwrite);
            StackRow(impl, "change name") << int(TFileExistsAction::feaChangeName);
            StackRow(impl, "cancel") << int(TFileExistsAction::feaCancel);
            StackRow(impl, "resume into an unrelated file") << int(TFileExistsAction::feaResume);
        }
    }
    void settingAnswers() {
        QFETCH(int, impl);
        QFETCH(int, action);
        UseStack(impl);
        const auto answer = static_cast<TFileExistsAction>(action);
        GetSettings()->SetDownloadConflictAction(SettingOf(answer));
        // Held after its first segment, so that its status is seen while it fetches.
        HoldAllButFirstSegment();
        const TDownloadPtr d = Conflicting();
        d->p_StartDownload();
        if (answer != TFileExistsAction::feaCancel) {
            // The file is a new one from the first byte on.
            QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0, 30000);
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsNew);
            F.Emu().ClearFaults();
        }
        QVERIFY(F.WaitForEnd(d));
        QVERIFY(FDialogs.isEmpty());
        QVERIFY(F.Logged(d, 50));

        switch (answer) {
        case TFileExistsAction::feaOverwrite:
            QVERIFY(F.Logged(d, 52));
            QCOMPARE(d->fvSavePath.Get(), Target());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
            break;
        case TFileExistsAction::feaCancel:
            QVERIFY(F.Logged(d, 57));
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
            QCOMPARE(TargetBytes(), FUnrelated);
            QCOMPARE(NodeGets(), 0);
            QVERIFY(!QFile::exists(Renamed()));
            QVERIFY(d->fvOwnFilePath.Get().isEmpty());
            break;
        case TFileExistsAction::feaResume:
        case TFileExistsAction::feaChangeName:
            // Bytes are resumed only into the record's own file: an unrelated
            // one keeps its bytes and the download takes a free name.
            QCOMPARE(d->fvResumeRewrite.load(), TFileExistsAction::feaChangeName);
            QVERIFY(!F.Logged(d, 51));
            QVERIFY(F.Logged(d, 591));
            QCOMPARE(d->fvSavePath.Get(), Renamed());
            QCOMPARE(d->fvFileName.Get(), QStringLiteral("x(1).zip"));
            QCOMPARE(d->fvOwnFilePath.Get(), Renamed());
            QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
            QCOMPARE(FileSha256(Renamed()), TGeneratedContent(Seed).Sha256(0, Size));
            QCOMPARE(TargetBytes(), FUnrelated);
            break;
        }
    }

    // "Ask" consults the dialog once, for that download, and follows it.
    void askConsultsTheDialog() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetDownloadConflictAction(cAsk);
        FDialogAnswer = TFileExistsAction::feaOverwrite;
        const TDownloadPtr d = Conflicting();
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(FDialogs, QList<TDownloadPtr>{d});
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(Target()), TGeneratedContent(Seed).Sha256(0, Size));
    }

    // The name chosen instead of the taken one is where the next run resumes.
    void changedNameSurvivesTheNextRun() {
        UseStack(int(tHTTPClientImplementation::httpWinOS));
        GetSettings()->SetDownloadConflictAction(SettingOf(TFileExistsAction::feaChangeName));
        HoldAllButFirstSegment();
        const TDownloadPtr d = Conflicting();
        d->p_StartDownload();
        QTRY_VERIFY_WITH_TIMEOUT(d->fvTotalSaved.load() > 0, 30000);
        TuDownload::DOWN_StopOneDownload(d);
        QVERIFY(F.WaitForEnd(d));
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsPart);
        const qint64 saved = s_GetFileSize(Renamed());
        QVERIFY(saved > 0 && saved < Size);

        F.Emu().ClearFaults();
        GetSettings()->SetDownloadConflictAction(SettingOf(TFileExistsAction::feaResume));
        QVERIFY(F.RunToEnd(d));
        QVERIFY(F.Logged(d, 51));
        QCOMPARE(d->fvSavePath.Get(), Renamed());
        QCOMPARE(d->fvResumeStart.load(), saved);
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(Renamed()), TGeneratedContent(Seed).Sha256(0, Size));
        QCOMPARE(TargetBytes(), FUnrelated);
        QVERIFY(!QFile::exists(F.SaveFolder() + QStringLiteral("/x(2).zip")));
        QVERIFY(FDialogs.isEmpty());
    }

    // A run that waited out a failing size query resumes its own file
    // without asking: the user started it long ago and may be away.
    void resumesAfterSizeQueryWait_data() { AddStackRows(QStringLiteral("HEAD failed 6 times")); }
    void resumesAfterSizeQueryWait() {
        QFETCH(int, impl);
        UseStack(impl);
        UseFastEngineClock();
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("w.zip")));
        QVERIFY(StopWithPart(d));
        const QString path = d->fvSavePath.Get();
        const qint64 saved = s_GetFileSize(path);
        GetSettings()->SetDownErrorRecovery({true, 1});
        F.Emu().SetFault(QStringLiteral("/dl/*"), {{"method", "HEAD"}, {"status", 503}, {"times", 6}});
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(F.Logged(d, 116), qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QVERIFY(FDialogs.isEmpty());
        QVERIFY(F.Logged(d, 51));
        QCOMPARE(d->fvSavePath.Get(), path);
        QCOMPARE(d->fvResumeStart.load(), saved);
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(path), TGeneratedContent(Seed).Sha256(0, Size));
        QCOMPARE(QDir(F.SaveFolder()).entryList(QDir::Files), QStringList{QStringLiteral("w.zip")});
    }

    // A list entry that names a file the download did not make (an edited
    // or damaged list): "Resume" leaves that file as it is and the download
    // takes a free name beside it.
    void resumesOnlyItsOwnFile_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("the user's notes, no identity") << "none";
        QTest::newRow("another file's identity") << "other";
        QTest::newRow("the notes' identity, fewer bytes than made durable") << "shorter";
        QTest::newRow("a link to the user's notes") << "link";
    }
    void resumesOnlyItsOwnFile() {
        QFETCH(QString, entry);
        UseStack(int(tHTTPClientImplementation::httpIndy));
        const QByteArray notes = QByteArray("my own notes, not a download\n").repeated(10);
        const QString notesPath = F.SaveFolder() + QStringLiteral("/notes.txt");
        const QString realNotes =
            entry == QLatin1String("link") ? F.SaveFolder() + QStringLiteral("/my-notes.txt") : notesPath;
        {
            QFile file(realNotes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(notes), qint64(notes.size()));
        }
        if (entry == QLatin1String("link")) {
            QVERIFY(QFile::link(realNotes, notesPath));
        }
        const QString listPath = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat"));
        {
            TMemIniFile ini(listPath);
            ini.Clear();
            ini.WriteString(QStringLiteral("0"), QStringLiteral("status"), QStringLiteral("1"));
            ini.WriteString(QStringLiteral("0"), QStringLiteral("address"),
                            F.Link(Size, Seed, QStringLiteral("notes.txt")));
            ini.WriteString(QStringLiteral("0"), QStringLiteral("account"), QStringLiteral("demo"));
            ini.WriteString(QStringLiteral("0"), QStringLiteral("filename"), QStringLiteral("notes.txt"));
            ini.WriteString(QStringLiteral("0"), QStringLiteral("savepath"), notesPath);
            ini.WriteString(QStringLiteral("0"), QStringLiteral("filelength"), QString::number(Size));
            struct stat st {};
            QVERIFY(::stat(QFile::encodeName(entry == QLatin1String("other")
                                                 ? F.HomePath() + QStringLiteral("/seed.json")
                                                 : realNotes),
                           &st) == 0);
            if (entry != QLatin1String("none")) {
                ini.WriteString(QStringLiteral("0"), QStringLiteral("filedevice"),
                                QString::number(st.st_dev));
                ini.WriteString(QStringLiteral("0"), QStringLiteral("fileinode"), QString::number(st.st_ino));
                ini.WriteString(QStringLiteral("0"), QStringLiteral("durablesize"),
                                QString::number(notes.size() + (entry == QLatin1String("shorter") ? 1 : 0)));
            }
            ini.UpdateFile(true);
        }
        TuDownloadViews::DOWNW_ListViewLoad();
        QCOMPARE(GetDownloadList().size(), 1);
        const TDownloadPtr d = GetDownloadList().first();
        FDialogAnswer = TFileExistsAction::feaResume;
        QVERIFY(F.RunToEnd(d));
        QVERIFY2(FDialogs == QList<TDownloadPtr>{d}, qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QVERIFY(!F.Logged(d, 51));
        QVERIFY(F.Logged(d, 591));
        QFile kept(realNotes);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), notes);
        QCOMPARE(QFileInfo(notesPath).isSymLink(), entry == QLatin1String("link"));
        const QString renamed = F.SaveFolder() + QStringLiteral("/notes(1).txt");
        QCOMPARE(d->fvSavePath.Get(), renamed);
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(FileSha256(renamed), TGeneratedContent(Seed).Sha256(0, Size));
    }

    // A save folder whose name is not UTF-8: the run stopped there resumes
    // into its own file on "Resume", byte for byte.
    void resumesUnderNameThatIsNotUtf8_data() { AddStackRows(QStringLiteral("folder caf\\xE9")); }
    void resumesUnderNameThatIsNotUtf8() {
        QFETCH(int, impl);
        UseStack(impl);
        const QString folder = s_LocalPathFromBytes(QFile::encodeName(F.SaveFolder()) + "/caf\xE9");
        GetSettings()->Folders()->SetDefaultSaveDir(folder);
        RemoveFolderBytes(folder);
        const TDownloadPtr d = F.NewDownload(F.Link(Size, Seed, QStringLiteral("v.zip")));
        QVERIFY(StopWithPart(d));
        const QString path = d->fvSavePath.Get();
        QVERIFY(path.startsWith(folder + QLatin1Char('/')));
        const qint64 saved = LocalFileSize(path);
        QVERIFY(saved > 0 && saved < Size);
        FDialogAnswer = TFileExistsAction::feaResume;
        QVERIFY(F.RunToEnd(d));
        QCOMPARE(FDialogs, QList<TDownloadPtr>{d});
        QVERIFY2(F.Logged(d, 51), qPrintable(F.Log(d).join(QLatin1Char('\n'))));
        QCOMPARE(d->fvSavePath.Get(), path);
        QCOMPARE(d->fvResumeStart.load(), saved);
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        QCOMPARE(PathBytesSha256(path), TGeneratedContent(Seed).Sha256(0, Size));
        // Nothing was made under the name Qt would have turned it into.
        QCOMPARE(EntryBytes(F.SaveFolder()), QList<QByteArray>{"caf\xE9"});
        QCOMPARE(EntryBytes(folder), QList<QByteArray>{"v.zip"});
        RemoveFolderBytes(folder);
    }

    // One question at a time: while the dialog of one download is open, the
    // other's question waits; that run is stopped meanwhile, so it ends
    // cancelled and its question is dropped without a dialog.
    void stoppedWhileTheQuestionWaits() {
        UseStack(int(tHTTPClientImplementation::httpIndy));
        GetSettings()->SetDownloadConflictAction(cAsk);
        const TDownloadPtr x = Conflicting();
        const QString other = F.SaveFolder() + QStringLiteral("/y.zip");
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(FUnrelated), qint64(FUnrelated.size()));
        }
        const TDownloadPtr y = F.NewDownload(F.Link(Size, Seed, QStringLiteral("y.zip")));
        y->fvStatus.store(TDownloadStatus::dsPart);
        TDownloadPtr waiting;
        DownloadHooks().ShowFileExistsDialog = [&](const TDownloadPtr& aAsked) {
            FDialogs.append(aAsked);
            waiting = aAsked == x ? y : x;
            // The dialog is modal: no events run until the other run has
            // reached its question.
            QElapsedTimer timer;
            timer.start();
            while (!F.Logged(waiting, 50) && timer.elapsed() < 30000) {
                QThread::msleep(5);
            }
            waiting->p_StopRun();
            return TFileExistsAction::feaCancel;
        };
        x->p_StartDownload();
        y->p_StartDownload();
        QVERIFY(F.WaitForEnd(x));
        QVERIFY(F.WaitForEnd(y));
        QCOMPARE(FDialogs.size(), 1);
        QVERIFY(waiting && waiting != FDialogs.first());
        QVERIFY(F.Logged(waiting, 50));
        QCOMPARE(waiting->fvResumeRewrite.load(), TFileExistsAction::feaCancel);
        QVERIFY(F.Logged(waiting, 57));
        QCOMPARE(waiting->fvStatus.load(), TDownloadStatus::dsPart);
        QCOMPARE(NodeGets(), 0);
        QCOMPARE(TargetBytes(), FUnrelated);
        QFile kept(other);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), FUnrelated);
    }
};

QTEST_GUILESS_MAIN(TestDownloadConflictRuns)
#include "tst_DownloadConflictRuns.moc"
