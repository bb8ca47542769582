#pragma once
// The connection to the host database, where the lookup tables live (companies, branches,
// registrations, series, suppliers). Named by the settings: a SQLite file path or a PostgreSQL URL
// ("postgresql://user:password@host:5432/name?sslmode=require"). Every connection opened here
// has the function NVL(a, b) (b when a is null), which the lookup statements use.
#include <QSqlDatabase>
#include <QString>

namespace fis {

enum class DatabaseKind { SQLite, PostgreSQL, Oracle, SqlServer, InterBase, Unknown };

class HostDatabase
{
public:
    static inline const QString kConnectionName = QStringLiteral("fis_host");

    // Opens the database under the connection name, replacing an earlier connection of that name.
    // A SQLite file must already exist (":memory:" excepted): a mistyped path must not become a
    // new, empty database. Throws std::runtime_error with the reason when it cannot be opened.
    static QSqlDatabase open(const QString &location,
                             const QString &connectionName = kConnectionName);
    static void close(const QString &connectionName = kConnectionName);
    static bool isOpen(const QString &connectionName = kConnectionName);
    // The open connection; throws std::runtime_error when there is none.
    static QSqlDatabase database(const QString &connectionName = kConnectionName);

    static DatabaseKind kind(const QSqlDatabase &db);

    // Makes NVL available on the connection (idempotent): on SQLite a function registered on the
    // connection's handle, on PostgreSQL a SQL function created in the database. Throws
    // std::runtime_error when it cannot.
    static void installNvl(const QSqlDatabase &db);
};

} // namespace fis
