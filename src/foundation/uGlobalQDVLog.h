#pragma once

#include "uSharedValue.h"
#include "uSingleton.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>

// The debug log of one run: a text file in the private temporary folder into
// which every thread writes time-stamped lines.  Lines are collected in
// memory and appended to the file in large blocks.  With the switch
// "qdvdebug" every line is mirrored to stderr as well.
class TQDVGlobalLogger : public TSingleton<TQDVGlobalLogger> {
    friend class TSingleton<TQDVGlobalLogger>;

public:
    static constexpr const char* ClassName = "TQDVGlobalLogger";
    // Above this many characters of buffered text the buffer is written.
    static constexpr quint32 cMaxBufferedChars = 1048576;

    enum class TMsgKind { Info, Warning, Error };

    ~TQDVGlobalLogger();

    void qdvSendDebug(const QString& Msg) { SendMessage(TMsgKind::Info, Msg); }
    void qdvSendDebugWarning(const QString& Msg) { SendMessage(TMsgKind::Warning, Msg); }
    void qdvSendDebugError(const QString& Msg) { SendMessage(TMsgKind::Error, Msg); }
    // Msg is a pattern with %s, %d, %u, %x (width and precision allowed) and %%.
    void qdvSendDebugFmt(const QString& Msg, const QVariantList& Args);
    void qdvSendMethodEnter(const QString& MethodName);
    void qdvSendMethodExit(const QString& MethodName);
    // Empties the buffer and deletes the log file (only while active).
    // Raises EFileError when the file exists but cannot be deleted.
    void qdvSendDebugClear();
    // Writes the buffer now (and leaves one empty line in the file).
    void Flush();
    // Copies the log file into aTempDir when it is not above aMaxSize bytes
    // (0 or less: any size); the copy's path, or empty.
    QString FlushToTempDir(const QString& aTempDir, qint64 aMaxSize);

    // The log's monitor, re-entrant for the thread that holds it.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    bool Active() const { return FActive.Get(); }
    void SetActive(bool Value);
    QString LogFilePath() const { return FLogFilePath.Get(); }
    void SetLogFilePath(const QString& Value) { FLogFilePath.Set(Value); }
    bool DeleteLogOnDestroy() const { return FDeleteLogOnDestroy.Get(); }
    void SetDeleteLogOnDestroy(bool Value) { FDeleteLogOnDestroy.Set(Value); }
    bool UseGExpertsDebug() const { return FUseGExpertsDebug.Get(); }
    void SetUseGExpertsDebug(bool Value) { FUseGExpertsDebug.Set(Value); }

    // The time stamps' clock (local time); tests fix it.  None restores the
    // system clock.
    using TClock = std::function<QDateTime()>;
    void SetClock(TClock clock);

    // "dd.mm.yyyy hh:nn:ss"
    static QString FormatTimeStamp(const QDateTime& localTime);
    // "THREAD <MAIN>" on the main thread, else "THREAD " and the thread's
    // system identifier of at least six digits.
    static QString ThreadTag();

private:
    TQDVGlobalLogger() = default;
    void Initialize() {}
    void SendMessage(TMsgKind kind, const QString& msg, bool mirror = true);
    void SendToViewer(TMsgKind kind, const QString& text);
    void p_AddLine(const QString& Line, bool Force);
    void p_WriteBufferToFile();
    void DeleteLogFile(const QString& path);

    std::recursive_mutex FLock;
    QByteArray fLogStrings;       // the buffered lines in UTF-8, each ended by CR LF; guarded by FLock
    quint32 FApproxLinesSize = 0; // guarded by FLock
    TSharedValue<QString> FLogFilePath;
    TSharedValue<bool> FDeleteLogOnDestroy{false};
    TSharedValue<bool> FUseGExpertsDebug{false};
    TSharedValue<bool> FActive{false};
    TSharedValue<std::shared_ptr<TClock>> FClock;
};

TQDVGlobalLogger* GetGlobalLogger();

// The text with CR replaced by a blank and LF removed.
QString RemoveLineBreaks(const QString& Text);

// Expands a log pattern: %s, %d, %u, %x with optional "-", width and
// ".precision", and %%.  A pattern whose placeholders do not match the
// arguments in number or kind comes back unchanged.
QString FormatLogPattern(const QString& pattern, const QVariantList& args);
