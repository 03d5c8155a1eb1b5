#include "uQuestionBroker.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

enum TKind { kindEcho = 1, kindThrows, kindNobody, kindCounted };

// Asks from a thread of its own; the main thread keeps serving events while
// tests wait for it.
class TAsker {
public:
    TAsker(TQuestionBroker::TQuestion question, TQuestionBroker::TStopRequested stop = {})
        : FThread([this, question, stop] {
              FAnswer = TQuestionBroker::Instance()->Ask(question, stop);
              FDone = true;
          }) {}
    // Serves the main thread's events until the answer is in: joining
    // without them would keep the worker waiting for ever.
    ~TAsker() {
        while (!Done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        FThread.join();
    }
    bool Done() const { return FDone.load(); }
    int Answer() const { return FAnswer.load(); }

private:
    std::atomic<bool> FDone{false};
    std::atomic<int> FAnswer{-1};
    std::thread FThread;
};

TQuestionBroker::TQuestion Question(int kind, int subject, int defaultAnswer = 0) {
    return {kind, subject, defaultAnswer};
}

} // namespace

class TestQuestionBroker : public QObject {
    Q_OBJECT

    QList<int> FAsked;
    std::function<void()> FOnOpen;
    bool FServingSeen = false;
    int FOpen = 0;
    int FMostOpen = 0;
    int FCounted = 0;

private slots:
    void initTestCase() {
        TQuestionBroker* broker = TQuestionBroker::Instance();
        // Stands in for a modal dialog: its own event loop runs while it is open.
        broker->SetAnswerer(kindEcho, [this](const TQuestionBroker::TQuestion& q) {
            FAsked << q.Subject.toInt();
            FMostOpen = std::max(FMostOpen, ++FOpen);
            FServingSeen = TQuestionBroker::Instance()->Serving();
            if (FOnOpen) {
                FOnOpen();
            }
            QEventLoop dialog;
            QTimer::singleShot(100, &dialog, &QEventLoop::quit);
            dialog.exec();
            --FOpen;
            return q.Subject.toInt() * 10;
        });
        broker->SetAnswerer(kindThrows, [](const TQuestionBroker::TQuestion&) -> int {
            throw std::runtime_error("the dialog failed");
        });
        broker->SetAnswerer(kindCounted, [this](const TQuestionBroker::TQuestion&) { return ++FCounted; });
    }

    void questionsFromTwoThreadsOneAtATime() {
        FAsked.clear();
        FMostOpen = 0;
        // The second question comes while the first one's dialog is open.
        std::unique_ptr<TAsker> second;
        FOnOpen = [&second] {
            if (!second) {
                second = std::make_unique<TAsker>(Question(kindEcho, 2));
            }
        };
        TAsker first(Question(kindEcho, 1));
        QTRY_VERIFY(first.Done() && second && second->Done());
        FOnOpen = nullptr;
        QVERIFY(FServingSeen);
        QCOMPARE(FAsked, (QList<int>{1, 2}));
        QCOMPARE(FMostOpen, 1);
        QCOMPARE(first.Answer(), 10);
        QCOMPARE(second->Answer(), 20);
        QVERIFY(!TQuestionBroker::Instance()->Serving());
    }

    void mainThreadIsAnsweredAtOnce() {
        QCOMPARE(TQuestionBroker::Instance()->Ask(Question(kindEcho, 7)), 70);
    }

    void unansweredKindsAndFailuresGiveTheDefault_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("nobody answers") << int(kindNobody);
        QTest::newRow("the answerer fails") << int(kindThrows);
    }
    void unansweredKindsAndFailuresGiveTheDefault() {
        QFETCH(int, kind);
        TAsker asker(Question(kind, 1, 42));
        QTRY_VERIFY(asker.Done());
        QCOMPARE(asker.Answer(), 42);
    }

    // A worker asked to stop gives up waiting; its question is never shown.
    void stoppedWorkerIsSkipped() {
        const int before = FCounted;
        std::atomic<bool> stop{false};
        TAsker asker(Question(kindCounted, 1, -5), [&stop] { return stop.load(); });
        stop = true; // before the main thread has served anything
        while (!asker.Done()) {
            std::this_thread::yield();
        }
        QCOMPARE(asker.Answer(), -5);
        QCoreApplication::processEvents();
        QCOMPARE(FCounted, before);
    }

    // Last: closing is for the rest of the run.
    void closingAnswersPendingQuestionsWithoutAsking() {
        const int before = FCounted;
        TAsker asker(Question(kindCounted, 1, 3));
        TQuestionBroker::Instance()->SetClosing();
        while (!asker.Done()) {
            std::this_thread::yield();
        }
        QCOMPARE(asker.Answer(), 3);
        QCoreApplication::processEvents();
        QCOMPARE(FCounted, before);
        QCOMPARE(TQuestionBroker::Instance()->Ask(Question(kindCounted, 2, 4)), 4);
    }
};

QTEST_GUILESS_MAIN(TestQuestionBroker)
#include "tst_QuestionBroker.moc"
