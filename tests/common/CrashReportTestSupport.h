#pragma once

// Helpers of the tests of the error reports: the report account on the
// emulator, an environment with a chosen interface language, and a look
// into a packed report with Python's zipfile.

#include "ServerFilesTestSupport.h"
#include "UploadRunTestSupport.h"
#include "uCrashReport.Environment.h"
#include "uCrashReport.h"
#include "uGlobals.h"
#include "uShared.Crypto.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>

// The report account of the emulator's seed.
inline const QString cReportLogin = QStringLiteral("bugs.qdv");
inline const QString cReportPassword = QStringLiteral("bugs-secret");

inline QJsonObject ReportAccountSeed() {
    return QJsonObject{
        {"login", cReportLogin}, {"password", cReportPassword}, {"root_folder_slug", "bugsroot"}};
}

// Gives the settings the report account (its password enciphered as stored).
inline void UseReportAccount(const QString& aLogin = cReportLogin,
                             const QString& aPassword = cReportPassword) {
    TProgramParams* params = GetSettings()->ProgramParams();
    params->SetBugReportAccountUser(aLogin);
    params->SetBugReportAccountPwd(EncryptText(aPassword, params->ProgramKey()));
}

// The program's environment with another interface language.
class TLanguageEnvironment : public TQdvELEnvironmentImpl {
public:
    explicit TLanguageEnvironment(int aLanguage) : FLanguage(aLanguage) {}
    int GetLanguageIndex() override { return FLanguage; }

private:
    int FLanguage;
};

// The entries of a ZIP archive read with the password by Python's zipfile:
// name -> text (UTF-8, invalid bytes replaced); an "error" entry when it
// could not be read.
inline QJsonObject ReadZipWithPython(const QString& aZipPath, const QString& aPassword) {
    const char* script = R"(
import json, sys, zipfile
out = {}
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        z.setpassword(sys.argv[2].encode())
        for name in z.namelist():
            out[name] = z.read(name).decode('utf-8', 'replace')
except Exception as e:
    out = {'error': str(e)}
print(json.dumps(out))
)";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), aZipPath, aPassword});
    if (!python.waitForFinished(60000)) {
        return QJsonObject{{"error", "python did not finish"}};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The saved reports' texts of a folder, oldest first.
inline QStringList SavedReportTexts(const QString& aFolder) {
    QStringList texts;
    for (const QString& path : SavedCrashReports(aFolder)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            texts << QString::fromUtf8(file.readAll());
        }
    }
    return texts;
}
