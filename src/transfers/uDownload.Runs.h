#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class TDownloadClass;

// The flag of a download whose run is under way.  Setting and clearing it
// keeps the set of running downloads, so what runs is known without a look
// at every entry of a long list.  Any thread.
class TRunningFlag {
public:
    explicit TRunningFlag(TDownloadClass& aOwner) : FOwner(aOwner) {}
    ~TRunningFlag();
    TRunningFlag(const TRunningFlag&) = delete;
    TRunningFlag& operator=(const TRunningFlag&) = delete;

    bool load() const { return FValue.load(); }
    void store(bool aValue);
    TRunningFlag& operator=(bool aValue) {
        store(aValue);
        return *this;
    }

private:
    friend class TDownloadRuns;
    TDownloadClass& FOwner;
    std::atomic<bool> FValue{false};
    // The place in the set while set (under the set's lock).
    qsizetype FSlot = -1;
};

// The downloads whose runs are under way.  Changed is emitted on the main
// thread after a run started or ended (queued when the flag changed on
// another thread).
class TDownloadRuns : public QObject {
    Q_OBJECT

public:
    static TDownloadRuns& Instance();

    // Any thread.
    static int Count();
    // Any thread: the running downloads, in no particular order.
    static QList<std::shared_ptr<TDownloadClass>> Downloads();

signals:
    void Changed();

private:
    friend class TRunningFlag;
    TDownloadRuns() = default;
    static void Enter(TRunningFlag& aFlag);
    static void Leave(TRunningFlag& aFlag);
    static void Tell();
};
