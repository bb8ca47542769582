#pragma once
// Storage of the application server: where the database is, one connection per thread, the
// schema (the same on SQLite and PostgreSQL) and the NVL function every statement may use.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>

namespace fis {

enum class DbKind { Sqlite, Postgres };

struct DbConfig
{
    DbKind kind = DbKind::Sqlite;
    QString path; // SQLite file
    QString host; // PostgreSQL
    int port = 5432;
    QString user;
    QString password;
    QString name;

    // A file path (SQLite) or postgresql://user[:password]@host[:port]/db.
    static bool parse(const QString &url, DbConfig *out, QString *error);
    QString describe() const; // for logs; never shows the password
};

// Opens a new connection under `connectionName`: busy timeout and WAL on SQLite, NVL registered
// on the connection (SQLite) or present in the database (PostgreSQL, after applySchema).
// Returns an invalid (closed) database and sets *error on failure.
QSqlDatabase openConnection(const DbConfig &config, const QString &connectionName, QString *error);

// Creates whatever of the schema is missing; safe to run on every start.
bool applySchema(QSqlDatabase &db, DbKind kind, QString *error);

// The connection of the calling thread for `config`, opened on first use. Throws
// std::runtime_error when it cannot be opened.
QSqlDatabase threadConnection(const DbConfig &config);
// Closes and forgets the calling thread's connection (worker threads call it when they end).
void closeThreadConnection();

// Prepared statements kept per thread and connection: preparing costs more than running the
// short statements of most calls. A lease hands out the cached statement of `sql` (preparing
// it on first use) or, when that statement is still leased further up the stack, a fresh one.
// The statement is finished (cursor and read locks released) when the lease ends. Statements
// are dropped when the connection is closed, reopened or closeThreadConnection() runs.
class StatementLease
{
public:
    StatementLease(QSqlDatabase &db, const QString &sql);
    ~StatementLease();
    StatementLease(const StatementLease &) = delete;
    StatementLease &operator=(const StatementLease &) = delete;

    bool prepared() const { return m_prepared; } // false: query().lastError() says why
    QSqlQuery &query();

    struct Slot;

private:
    std::shared_ptr<Slot> m_slot;
    bool m_prepared = false;
};

// Forgets the calling thread's cached statements (all connections).
void clearStatementCache();

// Transaction helpers that take SQLite's write lock at once (BEGIN IMMEDIATE) so that two
// writers queue on the busy timeout instead of failing halfway.
bool beginWrite(QSqlDatabase &db, DbKind kind);
bool commit(QSqlDatabase &db, QString *error = nullptr);
void rollback(QSqlDatabase &db);

} // namespace fis
