/*
 * Runs the SQLite wrapper against real databases and pins down what callers may rely on: how
 * values map to storage classes, what an error carries, when a transaction undoes its work, and
 * which names the convenience calls refuse. Most tests start from a fresh in-memory database
 * holding one known row, act through a prepared statement or a convenience call, then read the
 * table back to see what changed. Tests about opening, persistence and deadlines use a file in a
 * temporary folder, because they need a second connection or a path that does not exist. No
 * database is shared between tests, so their order does not matter.
 */
#include "platform/sqlite/sqlite.h"

#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <limits>
#include <thread>

namespace velmar::sqlite
{
namespace
{

// SQLite gives each connection to ":memory:" a private database that vanishes when the connection
// closes, so two calls never see each other's tables.
Database memoryDatabase()
{
    return Database(QStringLiteral(":memory:"));
}

// A table with one row, for the tests that must show nothing was changed.
Database databaseWithPeople()
{
    Database db = memoryDatabase();
    // Later tests lean on three details here. NOT NULL on name is the constraint they break on
    // purpose, the integer primary key makes the next insert get id 2, and the column called order
    // is an SQL keyword, which works only where it is quoted.
    db.exec(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, \"order\" INTEGER);"
                           "INSERT INTO people (id, name, \"order\") VALUES (1, 'Ada', 2);"));
    return db;
}

// Puts the type beside the value for failure messages, since 1 as a bool and 1 as a 64-bit integer
// could otherwise look alike. Both parts go into one arg call, so a value that itself contains
// "%2" is not substituted again.
QString describe(const QVariant &value)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(value.typeName()), value.toString());
}

// The query uses ?1 twice: typeof reports how SQLite stored the bound value, and the second column
// shows which type the wrapper gives back for it.
TEST(SqliteStatement, BoundValuesKeepTheirStorageClass)
{
    // The value read back may differ in type from the one bound. SQLite has neither bool nor a
    // 32-bit integer, so true returns as the qint64 1 and -7 as a qint64, while NULL returns as an
    // invalid variant.
    struct Case {
        const char *name;
        QVariant value;
        const char *storageClass;
        QVariant readBack;
    };

    // The length is given explicitly because a QByteArray built from the bare literal would end at
    // the zero byte and hold only "a".
    const QByteArray withZero("a\0b", 3);
    const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE people; --");
    const std::vector<Case> cases = {
        {"invalid variant", QVariant(), "null", QVariant()},
        {"nullptr", QVariant::fromValue(nullptr), "null", QVariant()},
        {"bool", QVariant(true), "integer", QVariant::fromValue<qint64>(1)},
        {"negative int", QVariant(-7), "integer", QVariant::fromValue<qint64>(-7)},
        {"largest int64",
         QVariant::fromValue(std::numeric_limits<qint64>::max()),
         "integer",
         QVariant::fromValue(std::numeric_limits<qint64>::max())},
        {"double", QVariant(2.5), "real", QVariant(2.5)},
        {"unicode text", QVariant(QStringLiteral("Kiel – Å ⚓ 🐟")), "text", QVariant(QStringLiteral("Kiel – Å ⚓ 🐟"))},
        {"null QString is empty text, not NULL", QVariant(QString()), "text", QVariant(QString())},
        {"SQL in a value stays a value", QVariant(hostile), "text", QVariant(hostile)},
        {"blob with a zero byte", QVariant(withZero), "blob", QVariant(withZero)},
        {"empty blob is a blob, not NULL", QVariant(QByteArray()), "blob", QVariant(QByteArray())},
    };

    // The people table is here so that the DROP TABLE inside the text value would have something
    // to drop; the last check of the test shows it still stands.
    Database db = databaseWithPeople();
    Statement statement = db.prepare(QStringLiteral("SELECT typeof(?1), ?1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left the statement in the middle of a run, on its row, and SQLite
        // refuses new bindings until a reset. In the first round the reset has nothing to undo.
        statement.reset();
        statement.bindAll({c.value});
        ASSERT_EQ(statement.step(), StepResult::Row);
        EXPECT_EQ(statement.columnText(0), QLatin1String(c.storageClass));
        const QVariant value = statement.columnValue(1);
        // The type needs its own check: QVariant compares numbers across types, so an int 1 would
        // equal a qint64 1 in the next line.
        EXPECT_EQ(value.metaType(), c.readBack.metaType()) << qPrintable(describe(value));
        EXPECT_EQ(value, c.readBack) << qPrintable(describe(value));
    }
    EXPECT_EQ(db.tableNames(), QStringList{QStringLiteral("people")});
}

TEST(SqliteStatement, TypedAndNamedParameters)
{
    Database db = memoryDatabase();
    // The five names take the numbers 1 to 5 in order of appearance, and ?9 then claims number 9.
    // SQLite reports the highest number, not how many parameters are written, hence 9 although 6
    // to 8 are never used.
    Statement statement = db.prepare(QStringLiteral("SELECT :count AS count, @flag AS flag, $ratio AS ratio, "
                                                    ":label AS label, :nothing AS absent, ?9 AS ninth"));
    EXPECT_EQ(statement.parameterCount(), 9);
    // A name is accepted bare or with its prefix: count finds :count and flag finds @flag, while
    // $ratio and :label are given in full.
    statement.bind(QStringLiteral("count"), 42);
    statement.bind(QStringLiteral("flag"), true);
    // 0.25 is a power of two, so it passes from float to double without rounding and the
    // comparison below can expect the same number.
    statement.bind(QStringLiteral("$ratio"), 0.25f);
    // A plain string literal has to arrive as UTF-8 text. A char pointer also converts to bool in
    // C++, so a wrong overload would store 1 here.
    statement.bind(QStringLiteral(":label"), "Großsegel");
    statement.bind(QStringLiteral("nothing"), nullptr);
    statement.bind(9, QByteArray("raw"));
    ASSERT_EQ(statement.step(), StepResult::Row);
    EXPECT_EQ(statement.columnInt64(QStringLiteral("count")), 42);
    EXPECT_EQ(statement.columnInt64(QStringLiteral("flag")), 1);
    EXPECT_DOUBLE_EQ(statement.columnDouble(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(statement.columnText(QStringLiteral("label")), QStringLiteral("Großsegel"));
    EXPECT_TRUE(statement.isNull(QStringLiteral("absent")));
    EXPECT_EQ(statement.columnBlob(QStringLiteral("ninth")), QByteArray("raw"));
    EXPECT_EQ(statement.step(), StepResult::Done);

    try {
        // The unknown name must raise an error instead of being dropped, and the error has to
        // carry both the name and the statement's SQL.
        statement.bind(QStringLiteral("missing"), 1);
        ADD_FAILURE() << "an unknown parameter name was accepted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("missing")));
        EXPECT_TRUE(e.sql().startsWith(QStringLiteral("SELECT :count")));
    }
    EXPECT_THROW((void)statement.columnText(QStringLiteral("missing")), Error);
}

TEST(SqliteStatement, RunsAgainAfterResetWithNewBindings)
{
    Database db = databaseWithPeople();
    Statement insert = db.prepare(QStringLiteral("INSERT INTO people (name) VALUES (?)"));
    for (const QString &name : {QStringLiteral("Bea"), QStringLiteral("Cleo")}) {
        // Reset comes before bind, as SQLite takes no new values for a statement that has been
        // stepped. An INSERT yields no row, so a single step goes straight to Done.
        insert.reset();
        insert.bind(1, name);
        EXPECT_EQ(insert.step(), StepResult::Done);
    }
    // Ada holds id 1, so Bea gets 2 and Cleo 3. A second run that reused the old binding would
    // still give 3, which is why the name is read back below.
    EXPECT_EQ(db.lastInsertRowId(), 3);
    const Rows rows = db.rawQuery(QStringLiteral("SELECT name FROM people ORDER BY id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(2).value(QStringLiteral("name")).toString(), QStringLiteral("Cleo"));
}

// Each case provokes a failure at a different stage (preparing, binding, stepping or the wrapper's
// own checks) and expects the same two facts from the error: a message that tells the cause and
// the SQL of the statement that failed.
TEST(SqliteErrors, CarryTheMessageAndTheFailingSql)
{
    // The message is a fragment that must occur in the error's message, while the SQL has to match
    // exactly.
    struct Case {
        const char *name;
        std::function<void(Database &)> action;
        QString message;
        QString sql;
    };

    const std::vector<Case> cases = {
        {"syntax error while preparing",
         [](Database &db) {
             (void)db.prepare(QStringLiteral("SELEC name FROM people"));
         },
         QStringLiteral("syntax error"),
         QStringLiteral("SELEC name FROM people")},
        {"unknown table",
         [](Database &db) {
             (void)db.rawQuery(QStringLiteral("SELECT * FROM boats"));
         },
         QStringLiteral("no such table: boats"),
         QStringLiteral("SELECT * FROM boats")},
        {"constraint while stepping",
         [](Database &db) {
             // The SQL itself is valid and prepares without trouble; the invalid variant is bound
             // as NULL, so the constraint fails only when the row is written.
             db.exec(QStringLiteral("INSERT INTO people (name) VALUES (?)"), {QVariant()});
         },
         QStringLiteral("NOT NULL constraint failed: people.name"),
         QStringLiteral("INSERT INTO people (name) VALUES (?)")},
        {"second of several statements",
         [](Database &db) {
             // The first statement has already run when the second fails, so the error must name
             // only the second one, without the space before it.
             db.exec(QStringLiteral("CREATE TABLE first (x); INSERT INTO nowhere VALUES (1);"));
         },
         QStringLiteral("no such table: nowhere"),
         QStringLiteral("INSERT INTO nowhere VALUES (1);")},
        {"too few arguments",
         [](Database &db) {
             (void)db.rawQuery(QStringLiteral("SELECT ?, ?"), {1});
         },
         QStringLiteral("1 arguments given for 2 parameters"),
         QStringLiteral("SELECT ?, ?")},
        {"value type without a storage class",
         [](Database &db) {
             (void)db.rawQuery(QStringLiteral("SELECT ?"), {QDate(2024, 6, 1)});
         },
         QStringLiteral("cannot bind a value of type QDate"),
         QStringLiteral("SELECT ?")},
        {"a second statement smuggled into prepare",
         [](Database &db) {
             (void)db.prepare(QStringLiteral("SELECT 1; DROP TABLE people"));
         },
         QStringLiteral("more than one statement"),
         QStringLiteral("SELECT 1; DROP TABLE people")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, because one of them leaves an extra table behind.
        Database db = databaseWithPeople();
        try {
            c.action(db);
            ADD_FAILURE() << "no error raised";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(c.message)) << qPrintable(e.text());
            EXPECT_EQ(e.sql(), c.sql);
            EXPECT_TRUE(e.text().contains(c.message) && e.text().contains(c.sql)) << qPrintable(e.text());
        }
        // Asks only whether people is still there, not for the exact list, since the case with two
        // statements has also created the table first.
        EXPECT_TRUE(db.tableNames().contains(QStringLiteral("people")));
    }
}

TEST(SqliteDatabase, OpenFailureNamesThePath)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/app.db"));
    const QString missingFile = dir.filePath(QStringLiteral("absent.db"));
    // The two paths fail for different reasons: the first could not be created as its folder is
    // absent, while the second lies in an existing folder and fails only because a read-only open
    // must not create the file.
    for (const auto &[path, options] :
         {std::pair{missingFolder, OpenOptions{}}, std::pair{missingFile, OpenOptions{.readOnly = true}}}) {
        SCOPED_TRACE(qPrintable(path));
        try {
            Database db(path, options);
            ADD_FAILURE() << "opened";
        } catch (const Error &e) {
            EXPECT_TRUE(e.text().contains(path)) << qPrintable(e.text());
            // The low byte of an SQLite result code is the primary code; the higher bits hold an
            // extended reason. Masking accepts any variant: 526, for example, is 14 + 2 * 256 and
            // reduces to 14, which is SQLITE_CANTOPEN.
            EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN);
        }
    }
    EXPECT_FALSE(QFile::exists(missingFile));
}

TEST(SqliteDatabase, SchemaFactsAndUserVersionPersist)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("facts.db"));
    {
        // The inner scope closes this connection before the file is opened again, so what the
        // second one reads must have come from disk.
        Database db(path);
        EXPECT_EQ(db.userVersion(), 0);
        // The order here is deliberate for the checks below: zulu is created before alpha but the
        // table names must come back sorted, and b is declared before a but the column names must
        // keep that order.
        db.exec(QStringLiteral("CREATE TABLE zulu (id INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT, a TEXT);"
                               "CREATE TABLE alpha (x);"
                               "INSERT INTO zulu (b) VALUES ('row');"));
        db.setUserVersion(9);
    }
    Database db(path, OpenOptions{.readOnly = true});
    EXPECT_EQ(db.userVersion(), 9);
    // AUTOINCREMENT made SQLite's own sqlite_sequence table; it is not one of ours.
    EXPECT_EQ(db.tableNames(), (QStringList{QStringLiteral("alpha"), QStringLiteral("zulu")}));
    EXPECT_EQ(db.columnNames(QStringLiteral("zulu")),
              (QStringList{QStringLiteral("id"), QStringLiteral("b"), QStringLiteral("a")}));
    // An unknown table gives an empty list, not an error; a name that is no plain identifier does
    // raise, as a later test shows.
    EXPECT_TRUE(db.columnNames(QStringLiteral("missing")).isEmpty());
    EXPECT_THROW(db.exec(QStringLiteral("DELETE FROM zulu")), Error);
}

TEST(SqliteTransaction, RollsBackUnlessCommitted)
{
    Database db = databaseWithPeople();
    const auto count = [&db] {
        return db.rawQuery(QStringLiteral("SELECT id FROM people")).size();
    };

    {
        // The scope ends without a commit, so the destructor has to undo the insert and close the
        // transaction.
        Transaction transaction(db);
        db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("left alone")}});
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db.inTransaction());

    try {
        Transaction transaction(db, Transaction::Mode::Immediate);
        db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("before the failure")}});
        // The NULL name breaks the constraint and throws, so commit is never reached. Leaving the
        // try block destroys the transaction, which must take the valid insert before it back as
        // well: the count stays at 1.
        db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QVariant()}});
        transaction.commit();
        ADD_FAILURE() << "the NOT NULL insert passed";
    } catch (const Error &) {
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db.inTransaction());

    {
        Transaction transaction(db);
        db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("kept")}});
        transaction.commit();
        // After a commit the object is no longer active, so its destructor must not roll back; the
        // count of 2 below confirms that the row stayed.
        EXPECT_FALSE(transaction.isActive());
    }
    EXPECT_EQ(count(), 2);
}

TEST(SqliteTransaction, NestedTransactionUndoesOnlyItsOwnWork)
{
    Database db = databaseWithPeople();
    {
        Transaction outer(db);
        db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("outer")}});
        {
            // This inner transaction ends without a commit. Only its own row may go, and the outer
            // transaction must remain open with its row intact.
            Transaction inner(db);
            db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("inner")}});
        }
        EXPECT_TRUE(db.inTransaction());
        {
            Transaction inner(db);
            db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("inner kept")}});
            // An inner commit is not final by itself: the work is kept for good only through the
            // outer commit that follows.
            inner.commit();
        }
        outer.commit();
    }
    QStringList names;
    for (const Row &row : db.query(QStringLiteral("people"), {QStringLiteral("name")}, {}, {}, QStringLiteral("id"))) {
        names << row.value(QStringLiteral("name")).toString();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ada"), QStringLiteral("outer"), QStringLiteral("inner kept")}));
}

TEST(SqliteConvenience, InsertQueryUpdateRemoveRoundTrip)
{
    Database db = databaseWithPeople();
    // Pasted into the SQL as name = '...', this text would close the quote and make the condition
    // true for every row. Bound as a value it matches only the row with that very name, so the
    // removal below reports 1.
    const QString hostile = QStringLiteral("x' OR '1'='1");
    EXPECT_EQ(db.insert(QStringLiteral("people"), {{QStringLiteral("name"), hostile}, {QStringLiteral("order"), 1}}),
              2);
    EXPECT_EQ(db.insert(QStringLiteral("people"), {{QStringLiteral("name"), QStringLiteral("Bea")}}), 3);

    // Ada has order 2 and matches neither half of the condition. The condition is plain SQL and
    // quotes "order" itself, whereas the sort text names it bare, so the wrapper must quote it
    // there. The row with order 1 comes first and Bea, whose order is NULL, last.
    Rows rows = db.query(QStringLiteral("people"),
                         {QStringLiteral("name"), QStringLiteral("order")},
                         QStringLiteral("name = ? OR \"order\" IS NULL"),
                         {hostile},
                         QStringLiteral("order DESC NULLS LAST, id"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).value(QStringLiteral("name")).toString(), hostile);
    EXPECT_EQ(rows.at(0).value(QStringLiteral("order")).toLongLong(), 1);
    EXPECT_EQ(rows.at(1).value(QStringLiteral("name")).toString(), QStringLiteral("Bea"));
    EXPECT_FALSE(rows.at(1).value(QStringLiteral("order")).isValid());

    // The result is the number of rows changed: ids 2 and 3 lie above 1, and Ada is left out.
    EXPECT_EQ(db.update(QStringLiteral("people"),
                        {{QStringLiteral("order"), 5}},
                        QStringLiteral("id > ?"),
                        {QVariant::fromValue<qint64>(1)}),
              2);
    EXPECT_EQ(db.rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM people WHERE \"order\" = ?"), {5})
                  .value(0)
                  .value(QStringLiteral("n"))
                  .toInt(),
              2);

    // A clashing primary key: Abort raises, Ignore keeps the old row, Replace swaps it.
    const QVariantMap clash{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Other")}};
    EXPECT_THROW(db.insert(QStringLiteral("people"), clash), Error);
    db.insert(QStringLiteral("people"), clash, OnConflict::Ignore);
    EXPECT_EQ(db.query(QStringLiteral("people"), {}, QStringLiteral("id = 1"))
                  .value(0)
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("Ada"));
    db.insert(QStringLiteral("people"), clash, OnConflict::Replace);
    EXPECT_EQ(db.query(QStringLiteral("people"), {}, QStringLiteral("id = 1"))
                  .value(0)
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("Other"));

    EXPECT_EQ(db.remove(QStringLiteral("people"), QStringLiteral("name = ?"), {hostile}), 1);
    EXPECT_EQ(db.remove(QStringLiteral("people"), QStringLiteral("name = ?"), {hostile}), 0);
    EXPECT_EQ(db.query(QStringLiteral("people")).size(), 2);
}

// SQL parameters stand for values only, so table and column names have to go into the statement
// text. The wrapper therefore checks each name before use, and every entry point that takes one is
// tried here.
TEST(SqliteConvenience, RefusesIdentifiersThatAreNotPlainNames)
{
    const std::vector<QString> hostileNames = {
        QStringLiteral("people; DROP TABLE people"),
        QStringLiteral("people\""),
        QStringLiteral("\"people\""),
        QStringLiteral("people--"),
        QStringLiteral("1people"),
        QStringLiteral("peo ple"),
        QStringLiteral("pëople"),
        QString(),
    };
    const QString people = QStringLiteral("people");
    const QString name = QStringLiteral("name");
    Database db = databaseWithPeople();
    for (const QString &hostile : hostileNames) {
        SCOPED_TRACE(qPrintable(hostile));
        EXPECT_FALSE(isValidIdentifier(hostile));
        EXPECT_THROW((void)db.query(hostile), Error);
        EXPECT_THROW((void)db.query(people, {hostile}), Error);
        // An empty sort text means no ordering and is valid, so the empty name is left out of this
        // one check.
        if (!hostile.isEmpty()) {
            EXPECT_THROW((void)db.query(people, {}, {}, {}, hostile), Error);
        }
        EXPECT_THROW(db.insert(hostile, {{name, 1}}), Error);
        EXPECT_THROW(db.insert(people, {{hostile, 1}}), Error);
        EXPECT_THROW(db.update(hostile, {{name, 1}}), Error);
        EXPECT_THROW(db.update(people, {{hostile, 1}}), Error);
        EXPECT_THROW(db.remove(hostile), Error);
        EXPECT_THROW((void)db.columnNames(hostile), Error);
    }
    // A sort text may hold several columns with directions, so it has refusals of its own: a
    // second statement, an expression in place of a column, a word that merely begins with DESC,
    // and a comma with nothing after it.
    for (const QString &orderBy : {QStringLiteral("name DESC; DROP TABLE people"),
                                   QStringLiteral("name, (SELECT 1)"),
                                   QStringLiteral("name DESCENDING"),
                                   QStringLiteral("name,")}) {
        SCOPED_TRACE(qPrintable(orderBy));
        EXPECT_THROW((void)db.query(people, {}, {}, {}, orderBy), Error);
    }
    const Rows rows = db.query(people);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).value(name).toString(), QStringLiteral("Ada"));
}

TEST(SqliteDatabase, HandleStaysWithItsThreadAndItsOwner)
{
    Database db = databaseWithPeople();
    Statement statement = db.prepare(QStringLiteral("SELECT name FROM people"));
    // Zero is SQLITE_OK, so if a call on the other thread raises nothing, its code stays 0 and the
    // check below fails.
    int codeFromDatabase = 0;
    int codeFromStatement = 0;
    std::thread other([&] {
        // Each call has its own try block: an exception that left the thread function would end
        // the process, and with a shared block the first error would skip the second call.
        try {
            (void)db.rawQuery(QStringLiteral("SELECT 1"));
        } catch (const Error &e) {
            codeFromDatabase = e.code();
        }
        try {
            statement.step();
        } catch (const Error &e) {
            codeFromStatement = e.code();
        }
    });
    // Joining first makes it certain that both codes are written before this thread reads them.
    other.join();
    EXPECT_EQ(codeFromDatabase, SQLITE_MISUSE);
    EXPECT_EQ(codeFromStatement, SQLITE_MISUSE);

    // The connection moves to a new owner. The statement prepared earlier must go on working,
    // while the object moved from must raise an error when used.
    Database moved = std::move(db);
    EXPECT_EQ(moved.query(QStringLiteral("people")).size(), 1);
    EXPECT_THROW((void)db.userVersion(), Error);
    // The refused step on the other thread must not have advanced the statement, so it still
    // starts at the first row.
    ASSERT_EQ(statement.step(), StepResult::Row);
    EXPECT_EQ(statement.columnText(0), QStringLiteral("Ada"));
}

// A file from outside may hold a view that never finishes; under a deadline each run of a statement stops,
// and the connection stays usable.
TEST(SqliteDatabase, AStatementPastItsDeadlineStopsAndTheConnectionGoesOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("endless.db"));
    {
        Database db(path);
        // The recursion counts up from 0 and the view asks for numbers below 0, so it finds no row
        // and never ends. Even the first step would run forever.
        db.exec(QStringLiteral("CREATE TABLE small (n); INSERT INTO small VALUES (1), (2);"
                               "CREATE VIEW endless AS WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r) "
                               "SELECT n FROM r WHERE n < 0"));
    }
    Database db(path, OpenOptions{.untrusted = true, .statementDeadlineMs = 100});
    Statement reused = db.prepare(QStringLiteral("SELECT n FROM endless"));

    const struct {
        const char *how;
        std::function<void()> run;
    } cases[] = {
        {"query",
         [&db] {
             (void)db.rawQuery(QStringLiteral("SELECT n FROM endless"));
         }},
        {"exec",
         [&db] {
             db.exec(QStringLiteral("SELECT count(*) FROM endless"));
         }},
        {"prepared, first run",
         [&reused] {
             // This case and the next share one statement with no reset between them. The later
             // step must begin a run with its own 100 ms, neither failing at once nor running on
             // without a limit.
             reused.step();
         }},
        {"prepared, run again",
         [&reused] {
             reused.step();
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        QElapsedTimer clock;
        clock.start();
        try {
            c.run();
            ADD_FAILURE() << "the statement finished";
        } catch (const Error &e) {
            EXPECT_TRUE(e.wasInterrupted()) << qPrintable(e.text());
            EXPECT_TRUE(e.message().contains(QStringLiteral("stopped after 100 ms"))) << qPrintable(e.text());
        }
        // Processor time, not wall time: a busy machine stretches it, but it ends.
        EXPECT_LT(clock.elapsed(), test::scaled(std::chrono::seconds(20)).count());
    }
    // After four interrupted runs an ordinary query on the same connection must still give its
    // full answer, the two rows of small.
    EXPECT_EQ(db.rawQuery(QStringLiteral("SELECT count(*) AS c FROM small")).value(0).value(QStringLiteral("c")),
              QVariant::fromValue<qint64>(2));
}

} // namespace
} // namespace velmar::sqlite
