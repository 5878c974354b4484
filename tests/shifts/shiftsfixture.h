#pragma once
#include "../support/programfolderfixture.h"
#include "common/prompter.h"
#include "shifts/handover.h"
#include "shifts/login.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"
#include "shifts/shiftstore.h"

// A program folder with fresh databases (operators "老板账号", "Admin" and
// "aaaa" seeded by the store) and the shift store over them.
struct ShiftsFixture : ProgramFolderFixture {
    std::unique_ptr<ShiftStore> store;
    RecordingPrompter prompter;

    ShiftsFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(22, 0))) {}  // Monday 22:00

    void SetUp() override
    {
        // If the base set-up fails, this returns before data is dereferenced below.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        store = std::make_unique<ShiftStore>(*data);
    }
    void TearDown() override
    {
        // The store works on data, so it goes before the base class takes its folder down.
        store.reset();
        ProgramFolderFixture::TearDown();
    }

    // A money record of the open shift.
    void addMoney(int jitype, double xiji, double yaofei = 0, double fufei = 0, int catype = 1,
                  const QString &caho = QStringLiteral("C1"))
    {
        // The insert leaves yestongjied out; the tests rely on such a row counting as open, that
        // is yestongjied=0.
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
    // Left empty, this acts as a cancelled dialog.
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
