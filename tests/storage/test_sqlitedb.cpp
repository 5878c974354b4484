/*
 * Tests run against a real SQLite file in a temporary directory, covering bound and typed reads,
 * error reporting, transaction guards, statement reuse and grouped commits. The first fixture
 * opens the database and creates one table; the second adds helpers that write through a commit
 * group, log the outcome each member is told, and read the file back through a separate
 * connection. Comparing the fixture's own connection with that second one is how the tests tell a
 * written row from a committed one. Group tests follow one path: add a write, let something decide
 * the transaction, then check the log and the stored rows.
 */
#include "storage/commitgroup.h"
#include "storage/sqlitedb.h"

#include <QTemporaryDir>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Gives each test a fresh file and table, so row counts and IDs start from nothing. ID is an
// INTEGER PRIMARY KEY that SQLite fills in, which is why "order by ID" returns rows in insertion
// order throughout.
class SqliteDbTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so no test runs on a database that
    // did not open.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(db.open(dir.filePath(QStringLiteral("a.db")), &error)) << error.toStdString();
        // The odd casing of the declared types is deliberate input: the metadata test expects
        // "varCHAR(30)" back exactly as written here.
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE t (ID INTEGER NOT NULL PRIMARY KEY,name varCHAR(30) NOT NULL,"
                                           "money Numeric(12,2) default 0,at DateTime)")));
    }
    // Counts through the fixture's own connection, so rows of a transaction that is still open are
    // included. Use committedNames() to see what is really stored.
    qint64 rows()
    {
        SqlResult rs;
        EXPECT_TRUE(db.select(QStringLiteral("select count(*) from t"), {}, &rs));
        return rs.rows[0].value(0).toLongLong();
    }
    // Declared before db on purpose: members are destroyed in reverse order, so the connection
    // goes away before its directory is deleted.
    QTemporaryDir dir;
    SqliteDb db;
};

TEST_F(SqliteDbTest, BoundTextIsStoredVerbatimWhateverItContains)
{
    const QStringList hostile = {QStringLiteral("a'b"), QStringLiteral("x'); DROP TABLE t;--"),
                                 QStringLiteral("\"; delete from t where '1'='1"), QStringLiteral("卡号；'--"),
                                 QStringLiteral("?1 ?2 :name @x $y")};
    for (const QString &s : hostile)
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values (?1)"), {s}));
    SqlResult rs;
    ASSERT_TRUE(db.select(QStringLiteral("select name from t order by ID"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), hostile.size());
    // The column was created as "name" and is asked for as "NAME", so this also checks that lookup
    // by name ignores case.
    for (int i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(rs.text(i, QStringLiteral("NAME")), hostile[i]);
}

TEST_F(SqliteDbTest, TypedReadsAndColumnMetadata)
{
    SqliteStatement ins(db, QStringLiteral("insert into t (name,money,at) values (?1,?2,?3)"));
    ins.bindValues(QStringLiteral("n"), 12.5, QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)));
    ASSERT_TRUE(ins.run()) << ins.error().toStdString();
    SqliteStatement st(db, QStringLiteral("select * from t"));
    ASSERT_TRUE(st.next());
    // The bound QDateTime is stored as text with a space between date and time and no fraction;
    // the next check parses the same value back.
    EXPECT_EQ(st.text(QStringLiteral("at")), QStringLiteral("2024-05-01 13:45:10"));
    EXPECT_EQ(st.dateTime(QStringLiteral("AT")), QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)));
    EXPECT_DOUBLE_EQ(st.real(QStringLiteral("money")), 12.5);
    EXPECT_EQ(st.integer(QStringLiteral("ID")), 1);
    // An unknown column reads as null instead of failing, so a misspelt name gives no error of its
    // own.
    EXPECT_TRUE(st.isNull(QStringLiteral("no such column")));
    EXPECT_FALSE(st.next());
    // next() returns false both at the end of the rows and on an error; ok() is what tells the two
    // apart.
    EXPECT_TRUE(st.ok());

    SqlResult rs;
    ASSERT_TRUE(db.select(QStringLiteral("select name, money from t"), {}, &rs));
    ASSERT_EQ(rs.columns.size(), 2u);
    EXPECT_EQ(rs.columns[0].declType, QStringLiteral("varCHAR(30)"));
    // "required" mirrors NOT NULL in the table definition: name has it, money has just a default.
    EXPECT_TRUE(rs.columns[0].required);
    EXPECT_FALSE(rs.columns[1].required);
}

TEST_F(SqliteDbTest, EngineErrorIsReportedNotThrown)
{
    SqliteStatement bad(db, QStringLiteral("select nosuch from t"));
    // The unknown column is found while the statement is prepared, so the error is there before
    // the first next().
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().contains(QStringLiteral("nosuch")));
    EXPECT_FALSE(bad.next());
    EXPECT_FALSE(db.execute(QStringLiteral("insert into t (name) values (NULL)")));  // NOT NULL
    EXPECT_EQ(rows(), 0);
}

TEST_F(SqliteDbTest, TransactionRollsBackWhenNotCommitted)
{
    {
        // The guard's destructor does the rollback: leaving this scope without commit() must undo
        // the insert and end the transaction.
        DbTransaction tx(db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a')")));
        EXPECT_TRUE(db.inTransaction());
    }
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(rows(), 0);
    {
        DbTransaction tx(db);
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a')")));
        EXPECT_TRUE(tx.commit());
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteDbTest, NestedGuardIsASavepointOfTheOuterTransaction)
{
    DbTransaction outer(db);
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('kept')")));
    {
        DbTransaction inner(db);
        ASSERT_TRUE(inner.ok());
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('undone')")));
    }  // inner rolled back only
    // The inner guard's rollback must stop at its savepoint. Had it ended the whole transaction,
    // 'kept' would be lost and the outer commit would fail.
    EXPECT_TRUE(db.inTransaction());
    {
        DbTransaction inner(db);
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('inner')")));
        ASSERT_TRUE(inner.commit());
    }
    ASSERT_TRUE(outer.commit());
    SqlResult rs;
    ASSERT_TRUE(db.select(QStringLiteral("select name from t order by ID"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 2);
    EXPECT_EQ(rs.text(0, QStringLiteral("name")), QStringLiteral("kept"));
    EXPECT_EQ(rs.text(1, QStringLiteral("name")), QStringLiteral("inner"));
}

TEST_F(SqliteDbTest, InjectedFaultFailsOnlyTheMatchingStatementsAndOnlyAsOftenAsAsked)
{
    // The pattern has a capital T and is shorter than the statements below, so matching ignores
    // case and accepts part of the text. Of the two faults, "select 1" uses none, the 'a' insert
    // one and the 'b' insert the other, so 'c' goes through and one row remains.
    db.injectFault(QStringLiteral("insert into T"), 2);
    EXPECT_TRUE(db.execute(QStringLiteral("select 1")));
    QString error;
    EXPECT_FALSE(db.execute(QStringLiteral("insert into t (name) values ('a')"), {}, &error));
    EXPECT_EQ(error, QStringLiteral("injected fault"));
    SqliteStatement st(db, QStringLiteral("insert into t (name) values ('b')"));
    EXPECT_FALSE(st.run());
    EXPECT_EQ(db.pendingFaults(), 0);
    EXPECT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('c')")));
    EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteDbTest, CommitFailsWhenTheEngineAlreadyEndedTheTransaction)
{
    DbTransaction tx(db);
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a')")));
    ASSERT_TRUE(db.exec(QStringLiteral("ROLLBACK")));  // as the engine does after a disk-full error
    // commit() has to notice that its transaction is already gone; returning true would report the
    // lost row as stored.
    EXPECT_FALSE(tx.commit());
    EXPECT_EQ(rows(), 0);
}

} // namespace

// ------------------------------------------------------ kept statements

TEST_F(SqliteDbTest, AKeptStatementComesBackWithoutItsBindingsOrItsReadLock)
{
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a'),('b'),('c')")));
    const QString byName = QStringLiteral("select ID from t where name=?1");
    {
        SqliteStatement st(db, byName);
        st.bind(1, QStringLiteral("b"));
        // One row has been fetched but the end not reached, so SQLite keeps the read open until
        // the statement is reset. Leaving the scope must do that.
        ASSERT_TRUE(st.next());  // left in the middle of its result
    }
    // The abandoned read must not hold the file: another connection writes.
    SqliteDb other;
    QString error;
    ASSERT_TRUE(other.open(dir.filePath(QStringLiteral("a.db")), &error));
    EXPECT_TRUE(other.execute(QStringLiteral("insert into t (name) values ('d')"), {}, &error)) << error.toStdString();
    EXPECT_FALSE(db.inTransaction());

    // Reused without binding: ?1 is NULL again, not the old "b".
    SqliteStatement again(db, byName);
    // In SQL, name=NULL is true for no row, so an empty result without an error proves the old
    // binding was cleared. A leftover "b" would have found a row.
    EXPECT_FALSE(again.next());
    EXPECT_TRUE(again.ok());
    // Three rows from this connection plus 'd' from the other one.
    EXPECT_EQ(rows(), 4);
}

TEST_F(SqliteDbTest, TheSameTextMayBeInUseTwiceAtOnce)
{
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a'),('b')")));
    const QString all = QStringLiteral("select name from t order by ID");
    SqliteStatement outer(db, all);
    QStringList seen;
    while (outer.next()) {
        // If both objects shared one prepared statement, stepping the inner one would move or
        // reset the outer cursor, and the outer loop would skip rows or never end.
        SqliteStatement inner(db, all);  // nested use of the same text
        int n = 0;
        while (inner.next())
            ++n;
        EXPECT_EQ(n, 2);
        // Read after the inner loop has finished, to show that the outer statement still stands on
        // its own row.
        seen << outer.text(0);
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(SqliteDbTest, KeptStatementsFollowSchemaChangesAndStayBounded)
{
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('a')")));
    const QString star = QStringLiteral("select * from t");
    {
        SqliteStatement st(db, star);
        ASSERT_TRUE(st.next());
        // -1 means the column does not exist. The scope ends before the ALTER, so the statement
        // has been given back by then.
        EXPECT_EQ(st.columnIndex(QStringLiteral("extra")), -1);
    }
    ASSERT_TRUE(db.exec(QStringLiteral("ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7")));
    {
        SqliteStatement st(db, star);
        ASSERT_TRUE(st.next()) << st.error().toStdString();
        // The row was inserted before the column existed, so 7 comes from the column default. A
        // kept statement still using the old column list would not find EXTRA.
        EXPECT_EQ(st.integer(QStringLiteral("EXTRA")), 7);
    }
    // The number makes each text different ("select 0 from t", "select 1 from t" and so on), so
    // three times as many statements are offered as may be kept.
    for (int i = 0; i < 3 * SqliteDb::kStatementCacheSize; ++i)
        ASSERT_TRUE(db.execute(QStringLiteral("select %1 from t").arg(i)));
    EXPECT_LE(db.cachedStatementCount(), SqliteDb::kStatementCacheSize);
    // Closing finalizes what is kept (a leak would show under the sanitizers),
    // and a statement outliving the connection is harmless.
    auto late = std::make_unique<SqliteStatement>(db, star);
    db.close();
    EXPECT_EQ(db.cachedStatementCount(), 0);
    // Destroyed only after close(); this order is the point of the check.
    late.reset();
}

// ------------------------------------------------------------ commit groups

class CommitGroupTest : public SqliteDbTest {
protected:
    // Builds a member's write. The name is captured by value because the returned function
    // outlives this call.
    std::function<bool()> insert(const QString &name)
    {
        return [this, name] { return db.execute(QStringLiteral("insert into t (name) values (?1)"), {name}); };
    }
    // Builds a member's completion callback, which logs the name with "+" for committed or "-" for
    // not stored. The log thus shows the order of the reports and any that came twice.
    CommitGroup::Done record(const QString &name)
    {
        return [this, name](bool committed) { reports << name + (committed ? QStringLiteral("+") : QStringLiteral("-")); };
    }
    // What another connection sees: only committed rows.
    QStringList committedNames()
    {
        // Opened anew for each call, because the fixture's connection would also show its own
        // uncommitted rows.
        SqliteDb other;
        QString error;
        EXPECT_TRUE(other.open(dir.filePath(QStringLiteral("a.db")), &error));
        SqlResult rs;
        other.select(QStringLiteral("select name from t order by ID"), {}, &rs);
        QStringList names;
        for (int i = 0; i < rs.rowCount(); ++i)
            names << rs.text(i, QStringLiteral("name"));
        return names;
    }
    QStringList reports;
};

TEST_F(CommitGroupTest, MembersCommitTogetherAndAFailingMemberIsUndoneAlone)
{
    CommitGroup group(db);
    EXPECT_TRUE(group.add(insert(QStringLiteral("a")), record(QStringLiteral("a"))));
    // Writes a row and then returns false: add() must undo that row while keeping the earlier
    // member. Its callback must stay silent, as the log checked after the commit holds just "a+"
    // and "b+".
    const bool failing = group.add(
        [this] {
            db.execute(QStringLiteral("insert into t (name) values ('half')"));
            return false;
        },
        record(QStringLiteral("never")));
    EXPECT_FALSE(failing);
    EXPECT_TRUE(group.add(insert(QStringLiteral("b")), record(QStringLiteral("b"))));
    EXPECT_EQ(group.pendingCount(), 2);
    EXPECT_TRUE(committedNames().isEmpty()) << "nothing is stored before the group commits";

    // Reads run inside the open group and see its writes without ending it.
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(group.pendingCount(), 2);

    group.commitNow();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("a+"), QStringLiteral("b+")}));
    EXPECT_EQ(committedNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(CommitGroupTest, AnyOtherWriteHasTheGroupCommitFirst)
{
    CommitGroup group(db);
    ASSERT_TRUE(group.add(insert(QStringLiteral("member")), record(QStringLiteral("member"))));
    // A write of some other operation must not ride on the group's commit.
    ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('other')")));
    // The member was already reported when the other write returned, so the group was committed
    // before that write and not along with it.
    EXPECT_EQ(reports, QStringList{QStringLiteral("member+")});
    EXPECT_FALSE(db.inTransaction()) << "the other write committed on its own";
    EXPECT_EQ(committedNames(), (QStringList{QStringLiteral("member"), QStringLiteral("other")}));

    ASSERT_TRUE(group.add(insert(QStringLiteral("second")), record(QStringLiteral("second"))));
    {
        DbTransaction tx(db);  // so does another transaction
        EXPECT_EQ(reports.size(), 2);
        // Undoes nothing of the group: "second" was committed when the guard was constructed.
        // Three names therefore remain: member, other and second.
        tx.rollback();
    }
    EXPECT_EQ(committedNames().size(), 3);
}

TEST_F(CommitGroupTest, AFailedCommitIsReportedToEveryMemberAndLeavesNothing)
{
    CommitGroup group(db);
    ASSERT_TRUE(group.add(insert(QStringLiteral("a")), record(QStringLiteral("a"))));
    ASSERT_TRUE(group.add(insert(QStringLiteral("b")), record(QStringLiteral("b"))));
    // No count is given, and a single COMMIT fails: the group's next commit further down succeeds.
    db.injectFault(QStringLiteral("COMMIT"));
    group.commitNow();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("a-"), QStringLiteral("b-")}));
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(rows(), 0);

    // The group works again afterwards.
    ASSERT_TRUE(group.add(insert(QStringLiteral("c")), record(QStringLiteral("c"))));
    group.commitNow();
    EXPECT_EQ(committedNames(), QStringList{QStringLiteral("c")});
}

// A member added inside the caller's transaction is reported once that
// transaction is decided, never before: a log-in must not be reported done
// (and billing started) when the caller then rolls back.
TEST_F(CommitGroupTest, InsideTheCallersTransactionTheCallerDecides)
{
    CommitGroup group(db);
    {
        DbTransaction outer(db);
        ASSERT_TRUE(group.add(insert(QStringLiteral("inner")), record(QStringLiteral("inner"))));
        EXPECT_TRUE(reports.isEmpty()) << "nothing is decided yet";
        // The member belongs to the caller's transaction, so the group has nothing of its own
        // waiting to commit.
        EXPECT_EQ(group.pendingCount(), 0);
        outer.rollback();
    }
    EXPECT_EQ(reports, QStringList{QStringLiteral("inner-")});
    EXPECT_EQ(rows(), 0);

    // Undone with a savepoint of the caller while the outer transaction commits.
    reports.clear();
    {
        DbTransaction outer(db);
        ASSERT_TRUE(db.execute(QStringLiteral("insert into t (name) values ('kept')")));
        {
            DbTransaction step(db);
            ASSERT_TRUE(group.add(insert(QStringLiteral("undone")), record(QStringLiteral("undone"))));
            step.rollback();
        }
        // Reported at the savepoint's rollback, without waiting for the outer transaction, since
        // the outer commit can no longer bring the row back. The same check after that commit
        // shows it is not reported twice.
        EXPECT_EQ(reports, QStringList{QStringLiteral("undone-")});
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_EQ(reports, QStringList{QStringLiteral("undone-")});

    // Released savepoints wait for the outermost commit; a failed commit
    // is reported as not stored.
    reports.clear();
    {
        DbTransaction outer(db);
        {
            DbTransaction step(db);
            ASSERT_TRUE(group.add(insert(QStringLiteral("joined")), record(QStringLiteral("joined"))));
            ASSERT_TRUE(step.commit());
        }
        // step.commit() merely releases the savepoint; the outer transaction could still roll the
        // row back, so nothing may be reported yet.
        EXPECT_TRUE(reports.isEmpty());
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_EQ(reports, QStringList{QStringLiteral("joined+")});
    {
        DbTransaction outer(db);
        ASSERT_TRUE(group.add(insert(QStringLiteral("lost")), record(QStringLiteral("lost"))));
        db.injectFault(QStringLiteral("COMMIT"));
        EXPECT_FALSE(outer.commit());
    }
    EXPECT_EQ(reports, (QStringList{QStringLiteral("joined+"), QStringLiteral("lost-")}));
    EXPECT_EQ(committedNames(), (QStringList{QStringLiteral("kept"), QStringLiteral("joined")}));

    // A transaction begun by hand cannot be followed: the writes are refused.
    ASSERT_TRUE(db.exec(QStringLiteral("BEGIN")));
    EXPECT_FALSE(group.add(insert(QStringLiteral("unknown")), record(QStringLiteral("unknown"))));
    ASSERT_TRUE(db.exec(QStringLiteral("ROLLBACK")));
    // Still "joined+" and "lost-": a refused add() returns false and does not call the callback.
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(rows(), 2);
    // A group left open is committed when it goes away.
    {
        // The scope ends without commitNow(), so the destructor has to commit; reading through
        // another connection proves that it did.
        CommitGroup last(db);
        ASSERT_TRUE(last.add(insert(QStringLiteral("last")), record(QStringLiteral("last"))));
    }
    EXPECT_EQ(committedNames(), (QStringList{QStringLiteral("kept"), QStringLiteral("joined"), QStringLiteral("last")}));
}
