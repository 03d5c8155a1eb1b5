#pragma once

#include <QString>
#include <QStringList>

// Network namespaces joined by veth pairs, made for one test program's run
// with names of their own (tests run in parallel) and deleted again, with
// their hosts files, when the object goes.  Needs root and iproute2's "ip".
class TTestNetwork {
public:
    TTestNetwork();
    ~TTestNetwork();
    TTestNetwork(const TTestNetwork&) = delete;
    TTestNetwork& operator=(const TTestNetwork&) = delete;

    // Why namespaces cannot be made here; empty when they can.
    static QString Unavailable();

    // Makes the namespace for aRole ("client", "router1" ...) with its
    // loopback up; false with Error() set when it fails.
    bool AddNamespace(const QString& aRole);
    QString Namespace(const QString& aRole) const;
    // A veth pair between two namespaces, each end with its address
    // ("192.0.2.1/24"), both up.
    bool Connect(const QString& aRole1, const QString& aAddress1, const QString& aRole2,
                 const QString& aAddress2);
    // "ip" with aArguments inside aRole's namespace ("route", "add", ...).
    bool Ip(const QString& aRole, const QStringList& aArguments);
    bool Sysctl(const QString& aRole, const QString& aKey, const QString& aValue);
    // A file of /etc ("hosts", "nsswitch.conf") that programs started in
    // aRole's namespace read instead of the system's.
    bool WriteEtcFile(const QString& aRole, const QString& aName, const QByteArray& aText);
    // The arguments that start aProgram inside aRole's namespace.
    QStringList Inside(const QString& aRole, const QString& aProgram, const QStringList& aArguments) const;

    QString Error() const { return FError; }

private:
    bool Run(const QString& aProgram, const QStringList& aArguments);

    QString FPrefix;
    QStringList FRoles;
    int FLinks = 0;
    QString FError;
};
