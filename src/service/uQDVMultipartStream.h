#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

// One local file presented as a whole multipart/form-data body (field
// "file", type application/octet-stream) without loading the file: a small
// header part, the file, and a closing part are read one after the other.
// The body size is fixed when the stream is made; a file that becomes
// shorter or longer while it is read fails the read (-1, ErrorText) instead
// of sending a body that does not match its "Content-Length".
class TQVDMultiPartFileStream : public QIODevice {
    Q_OBJECT

public:
    // Called at the first read from position 0 with the position 0, and
    // after every read with the position reached.  Setting Abort makes this
    // and every later read return 0.
    using TOnSendDataEvent = std::function<void(TQVDMultiPartFileStream& Sender, qint64 AContentLength,
                                                qint64 AWriteCount, bool& Abort)>;
    enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

    static constexpr qint64 StepSize = 262144;

    // Opens the file (EFileError when it cannot) and opens the stream for reading.
    explicit TQVDMultiPartFileStream(const QString& aContentFilePath, QObject* parent = nullptr);
    ~TQVDMultiPartFileStream() override;

    qint64 GetSize() const { return fHeaderSize + fContentSize + fFooterSize; }
    const QString& Boundary() const { return FBoundary; }
    // "multipart/form-data; boundary=" and the boundary.
    QString ContentTypeValue() const;
    bool Aborted() const { return fAbortFlag; }
    // Why a read failed (the file changed or could not be read); empty otherwise.
    QString FailureText() const { return fFailure; }
    void SetOnSendData(TOnSendDataEvent handler) { fOnSendData = std::move(handler); }

    // Only offset 0 is accepted; any other raises Exception "Seek not allowed".
    qint64 Seek(qint64 Offset, TSeekOrigin Origin);
    // A count of 0 or less gives 0; any other raises Exception "Write not allowed".
    qint64 Write(const char* Buffer, qint64 Count);

    // "-------JXV-Boundary--" and 16 upper-case hexadecimal digits.
    static QString NewBoundary();
    // The part header's file name: UTF-8, with '"', CR and LF written as
    // %22, %0D and %0A so the name cannot end the header field.
    static QByteArray EscapedFileName(const QString& fileName);

    bool isSequential() const override { return false; }
    qint64 size() const override { return GetSize(); }
    // Only to the start or the end.
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Reads up to count bytes of one part at the current position; -1 on failure.
    qint64 ReadPart(char* buffer, qint64 count);
    qint64 Fail(const QString& text);

    bool fAbortFlag = false;
    bool fFlagEOF = false;
    qint64 fHeaderSize = 0;
    qint64 fFooterSize = 0;
    qint64 fContentSize = 0;
    QByteArray fHeaderStream;
    QByteArray fFooterStream;
    QFile fContentStream;
    qint64 fInternalPosition = 0;
    QString FBoundary;
    QString fFailure;
    TOnSendDataEvent fOnSendData;
};
