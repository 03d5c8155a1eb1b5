#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

class QProcess;

// The service emulator (tests/emulator/server.py) running for one test: it
// listens on 127.0.0.1 (every service host) and 127.0.0.2 (a foreign host),
// HTTPS with a test CA and plain HTTP on the same port. The control calls are
// synchronous and throw std::runtime_error when the emulator refuses them.
class TEmulator {
public:
    // Makes the CA and certificates (once per process), starts the emulator
    // on a free port and returns when it listens; throws std::runtime_error
    // when it cannot start.
    explicit TEmulator(const QString& seedJsonFile = QString());
    ~TEmulator();
    TEmulator(const TEmulator&) = delete;
    TEmulator& operator=(const TEmulator&) = delete;

    quint16 Port() const { return FPort; }
    QString Host() const;                // "127.0.0.1:<port>"
    QString BaseUrl() const;             // "https://127.0.0.1:<port>"
    QString ForeignBaseUrl() const;      // "https://127.0.0.2:<port>"
    QString PlainForeignBaseUrl() const; // "http://127.0.0.2:<port>"
    QString OtherPortBaseUrl() const;    // "https://127.0.0.1:<another port>"
    QString CaFile() const { return FCaFile; }

    QJsonArray Journal() const;
    void ClearJournal();
    // Adds (or replaces) the fault of a route pattern: a glob over the path
    // ("/download/*") or a regular expression starting with "^"; see
    // tests/emulator/kavrin_emulator/faults.py for the switches.
    void SetFault(const QString& routePattern, const QJsonObject& fault);
    void ClearFaults();
    // Any control call; a path without a leading "/" is taken under
    // "/__emulator/". Returns the answer's JSON (undefined when empty).
    QJsonValue Control(const QByteArray& method, const QString& path, const QJsonValue& body = {});
    // Stores a downloadable file and returns its download URL.
    QString AddFile(const QString& name, const QByteArray& content);

private:
    QJsonValue Call(const QByteArray& method, const QString& path, const QJsonValue& body) const;

    std::unique_ptr<QProcess> FProcess;
    quint16 FPort = 0;
    quint16 FForeignPort = 0;
    quint16 FOtherPort = 0;
    QString FCaFile;
};
