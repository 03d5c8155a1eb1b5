#pragma once

// The sending of a packed report: into the report account on the service,
// a private folder named after the program version, through one upload
// batch that is confirmed at the end, with the same service operations as
// ordinary uploads.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Result codes as the sender reports them.
inline constexpr qint32 cS_OK = 0;
inline constexpr qint32 cE_FAIL = static_cast<qint32>(0x80004005u);
inline constexpr qint32 cE_UNEXPECTED = static_cast<qint32>(0x8000FFFFu);
// The connection was refused (no environment to send with).
inline constexpr qint32 cE_CONNECTION_REFUSED = static_cast<qint32>(0x800704C9u);

// Files larger than this are not uploaded.
inline constexpr qint64 cMaxReportFileBytes = 10485760;

// What the upload needs of the sender.
class IQdvEurekaLogSender {
public:
    virtual ~IQdvEurekaLogSender() = default;
    // The files attached for this sending (the packed report).
    virtual QStringList AttachedFiles() = 0;
    virtual void Progress(int aStep, int aPercent) = 0;
    virtual void Log(const QString& aText) = 0;
};

struct TQdvELResponse {
    qint32 SendResult = 0;
    qint64 IssueID = 0;
    qint32 ErrorCode = 0;
    QString ErrorMessage;
    QString SuccessMessage;
};

// The report account during one sending.
struct TEurekaLogUploadUserParams {
    QString Login;
    QString Token;
    QString RootFolderSlug;
    QString targetfolderslug;
    QString batchprivateslug;
};

// One sending.
class tQdvEurekaUploadReport {
public:
    explicit tQdvEurekaUploadReport(IQdvEurekaLogSender* aUploader);
    void Execute();

    qint32 ReturnValue;
    QString fFailMessage;

    // How many times the bulk update and the confirmation are tried.
    static constexpr int cFinishAttempts = 4;
    // The folder of this program version: the short version and "(x64)".
    static QString ReportFolderName();

private:
    bool SignIn();
    bool FindOrCreateReportFolder();
    bool UploadFiles();
    qint32 FinishBatch();
    bool BulkUpdateOnce();
    bool ConfirmOnce();

    std::unique_ptr<TEurekaLogUploadUserParams> fUploadAccount;
    QStringList fUploadedFiles;
    IQdvEurekaLogSender* fUploader;
};

// Runs one sending and fills the response.
void SendCrashReport(TQdvELResponse& aResponse, IQdvEurekaLogSender* aSender);

// The program's sender of packed reports: progress and log lines go to the
// given handlers.
class TKavrinUploadSender : public IQdvEurekaLogSender {
public:
    explicit TKavrinUploadSender(QStringList aAttachedFiles);

    QStringList AttachedFiles() override { return FAttachedFiles; }
    void Progress(int aStep, int aPercent) override;
    void Log(const QString& aText) override;

    std::function<void(int aStep, int aPercent)> OnProgress;
    std::function<void(const QString& aText)> OnLog;

    // Sends through the environment; the response's texts are filled with
    // the failure or success text of the dialogs when the upload gave none.
    TQdvELResponse SendMessage();

private:
    QStringList FAttachedFiles;
};
