/*
 * Builds network namespaces with iproute2's ip for one test run. Each namespace name is a
 * per-object prefix plus the role, and every namespace added is recorded, so the destructor
 * deletes it together with its /etc/netns folder. Commands go through Run, which waits up to 30
 * seconds and stores a message in FError when one fails. Ip, Connect and Sysctl build on Run,
 * while Inside only builds the argument list that starts a program in a namespace.
 */
#include "TestNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <unistd.h>

namespace {

const QString cNetnsEtc = QStringLiteral("/etc/netns/");

// When search paths are given, findExecutable looks only in these four folders and not on PATH;
// the result is empty when ip is in none of them.
QString IpProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

} // namespace

// The prefix joins the process id with a random number below 2^20 written in base 36; for example,
// pid 4321 and number 1000 give kvt4321xrs.
TTestNetwork::TTestNetwork()
    : FPrefix(QStringLiteral("kvt%1x%2")
                  .arg(::getpid())
                  .arg(QRandomGenerator::global()->bounded(1 << 20), 0, 36)) {}

// Every recorded role is deleted, whether or not its setup finished; the results of these commands
// are not checked.
TTestNetwork::~TTestNetwork() {
    for (const QString& role : FRoles) {
        const QString name = Namespace(role);
        QProcess::execute(IpProgram(), {"netns", "delete", name});
        QDir(cNetnsEtc + name).removeRecursively();
    }
    QDir().rmdir(cNetnsEtc); // only when no other run uses it
}

QString TTestNetwork::Unavailable() {
    if (::geteuid() != 0) {
        return QStringLiteral("network namespaces need root");
    }
    if (IpProgram().isEmpty()) {
        return QStringLiteral("iproute2's \"ip\" is not installed");
    }
    // The probe really makes a namespace, and its destructor deletes it again when the function
    // returns.
    TTestNetwork probe;
    if (!probe.AddNamespace(QStringLiteral("probe"))) {
        return QStringLiteral("network namespaces cannot be made here: ") + probe.Error();
    }
    return {};
}

QString TTestNetwork::Namespace(const QString& aRole) const {
    return FPrefix + QLatin1Char('-') + aRole;
}

bool TTestNetwork::AddNamespace(const QString& aRole) {
    if (!Run(IpProgram(), {"netns", "add", Namespace(aRole)})) {
        return false;
    }
    // The role is recorded as soon as the namespace exists, so the destructor deletes it even when
    // bringing up loopback fails.
    FRoles << aRole;
    return Ip(aRole, {"link", "set", "lo", "up"});
}

bool TTestNetwork::Connect(const QString& aRole1, const QString& aAddress1, const QString& aRole2,
                           const QString& aAddress2) {
    // Each call takes the next number, so the first pair is v0a and v0b. The pair is made in
    // aRole1's namespace with its second end moved into aRole2's, and the steps stop at the first
    // failure.
    const int link = FLinks++;
    // Made inside the namespaces, so the names never meet other runs' links.
    const QString end1 = QStringLiteral("v%1a").arg(link);
    const QString end2 = QStringLiteral("v%1b").arg(link);
    return Ip(aRole1,
              {"link", "add", end1, "type", "veth", "peer", "name", end2, "netns", Namespace(aRole2)}) &&
           Ip(aRole1, {"address", "add", aAddress1, "dev", end1}) &&
           Ip(aRole1, {"link", "set", end1, "up"}) &&
           Ip(aRole2, {"address", "add", aAddress2, "dev", end2}) && Ip(aRole2, {"link", "set", end2, "up"});
}

bool TTestNetwork::Ip(const QString& aRole, const QStringList& aArguments) {
    return Run(IpProgram(), QStringList{"-n", Namespace(aRole)} + aArguments);
}

bool TTestNetwork::Sysctl(const QString& aRole, const QString& aKey, const QString& aValue) {
    // A dotted key becomes a /proc/sys path; for example, net.ipv4.ip_forward gives
    // /proc/sys/net/ipv4/ip_forward.
    QString path = QStringLiteral("/proc/sys/") + aKey;
    // Below, Inside's list starts with the ip program itself, which mid(1) drops because Run takes
    // the program separately; the value and path reach the shell as $1 and $2 and are never parsed
    // as shell text.
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // The value is written by a shell inside the namespace, given as arguments.
    return Run(IpProgram(), Inside(aRole, QStringLiteral("/bin/sh"),
                                   {"-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", aValue, path})
                                .mid(1));
}

bool TTestNetwork::WriteEtcFile(const QString& aRole, const QString& aName, const QByteArray& aText) {
    const QString folder = cNetnsEtc + Namespace(aRole);
    QFile file(folder + QLatin1Char('/') + aName);
    // A folder that cannot be made, a file that cannot be opened and a short write all fail, with
    // FError naming the file.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(aText) != aText.size()) {
        FError = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}

QStringList TTestNetwork::Inside(const QString& aRole, const QString& aProgram,
                                 const QStringList& aArguments) const {
    return QStringList{IpProgram(), "netns", "exec", Namespace(aRole), aProgram} + aArguments;
}

bool TTestNetwork::Run(const QString& aProgram, const QStringList& aArguments) {
    QProcess process;
    // Merged channels let FError quote whatever the program printed on either stream, followed by
    // QProcess's own error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    // A timeout, a crash and a nonzero exit code are all failures.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        FError = QStringLiteral("%1 %2: %3")
                     .arg(aProgram, aArguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString());
        return false;
    }
    return true;
}
