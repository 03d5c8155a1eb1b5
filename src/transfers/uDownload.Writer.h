#pragma once

#include <QString>

#include <memory>

// Where downloads write their bytes.  A local file is written by one record
// at a time: a path is claimed in this process before a run uses it, and the
// open file is locked (flock) against other processes.  A segment is
// written only when the file holds exactly the bytes before it, at its
// offset, and made durable before the caller counts it as saved.

// A save path one run holds for itself.  Released when the claim goes.
class TSavePathClaim {
public:
    // An empty claim when another run of this process holds the path.
    static std::unique_ptr<TSavePathClaim> Claim(const QString& aPath);
    ~TSavePathClaim();
    TSavePathClaim(const TSavePathClaim&) = delete;
    TSavePathClaim& operator=(const TSavePathClaim&) = delete;

    const QString& Path() const { return FPath; }
    static bool Claimed(const QString& aPath);

private:
    explicit TSavePathClaim(QString aKey, QString aPath) : FKey(std::move(aKey)), FPath(std::move(aPath)) {}
    QString FKey;
    QString FPath;
};

// One open, locked target file.
class TSegmentFileWriter {
public:
    enum class TResult { Written, OpenFailed, Locked, SizeMismatch, WriteFailed };

    TSegmentFileWriter() = default;
    ~TSegmentFileWriter();
    TSegmentFileWriter(const TSegmentFileWriter&) = delete;
    TSegmentFileWriter& operator=(const TSegmentFileWriter&) = delete;

    // Opens (or creates) the file without following a link and takes its
    // lock; false with ErrorText when either fails.
    bool Open(const QString& aPath);
    // Writes the bytes at aOffset when the file's size is aOffset, then
    // flushes them to the disk.  On failure nothing beyond aOffset stays.
    TResult Write(qint64 aOffset, const char* aData, qint64 aSize);
    // The size of the open file (-1 when it cannot be read).
    qint64 Size() const;
    void Close();
    const QString& ErrorText() const { return FError; }

private:
    int FFd = -1;
    QString FError;
};
