#pragma once
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "shifts/handover.h"
#include "shifts/login.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"
#include "shifts/shiftstore.h"
#include "storage/datamodules.h"

// A program folder with fresh databases (operators "老板账号", "Admin" and
// "aaaa" seeded by the store) and the shift store over them.
struct ShiftsFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(22, 0))};  // Monday 22:00
    std::unique_ptr<DataModules> data;
    std::unique_ptr<ShiftStore> store;
    RecordingPrompter prompter;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        setAppClock(&clock);
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
        store = std::make_unique<ShiftStore>(*data);
    }
    void TearDown() override
    {
        store.reset();
        data.reset();
        setAppClock(nullptr);
    }

    SqliteDb &db() { return data->db(); }
    double number(const QString &sql)
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, {}, &rs));
        return rs.isEmpty() ? -1 : rs.rows[0][0].toDouble();
    }
    QString text(const QString &sql)
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, {}, &rs));
        return rs.isEmpty() ? QString() : rs.rows[0][0].toString();
    }
    // A money record of the open shift.
    void addMoney(int jitype, double xiji, double yaofei = 0, double fufei = 0, int catype = 1,
                  const QString &caho = QStringLiteral("C1"))
    {
        ASSERT_TRUE(db().execute(QStringLiteral("insert into AddfeiJILU (dates, catype, caho, mi, xiji, yaofei, fufei, "
                                                "zibanwanli, jitype, bazu) values (?,?,?,?,?,?,?,?,?,?)"),
                                 {QStringLiteral("2026-12-14 21:00:00"), catype, caho, QStringLiteral("A-001"), xiji,
                                  yaofei, fufei, QStringLiteral("Admin"), jitype, QStringLiteral("-")}));
    }
    void addOperator(const QString &name, const QString &password, int rights)
    {
        OperatorRow r;
        r.name = name;
        r.jiexian = rights;
        ASSERT_TRUE(store->addOperator(r, password));
    }
};

// Scripted log-in and hand-over dialogs.
struct ScriptedLoginUi : LoginUi {
    std::optional<LoginAnswer> answer;
    int shown = 0;
    QStringList names;
    QString preselected;
    std::optional<LoginAnswer> askLogin(const QStringList &n, const QString &p) override
    {
        ++shown;
        names = n;
        preselected = p;
        return answer;
    }
};

struct ScriptedHandoverUi : HandoverUi {
    std::optional<HandoverInput> input;
    int shown = 0;
    ShiftSummary summary;
    std::vector<OperatorRow> successors;
    std::optional<HandoverInput> askHandover(const ShiftSummary &s, const std::vector<OperatorRow> &succ) override
    {
        ++shown;
        summary = s;
        successors = succ;
        return input;
    }
};
