#pragma once
#include <QApplication>
#include <QTimer>

#include "../support/programfolderfixture.h"
#include "billing/billingcache.h"
#include "billing/sessionlifecycle.h"
#include "billing/billingsettings.h"
#include "billing/billingsweep.h"
#include "billing/machineload.h"
#include "billing/machinelist.h"
#include "common/prompter.h"
#include "gui/mainwindow.h"
#include "gui/operations.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"
#include "shifts/shiftstore.h"

// One QApplication for the whole test program (offscreen platform).
inline QApplication &testApp()
{
    static int argc = 1;
    static char name[] = "test_console";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *a = new QApplication(argc, argv);
        QFont f(QStringLiteral("WenQuanYi Micro Hei"));
        f.setPointSize(10);
        QApplication::setFont(f);
        return a;
    }();
    return *app;
}

// Runs `f` on the next modal dialog as soon as it is shown.
inline void onNextModal(std::function<void(QWidget *)> f, int tries = 200)
{
    QTimer::singleShot(20, [f, tries] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            f(w);
        } else if (tries > 0) {
            onNextModal(f, tries - 1);
        }
    });
}

// Records what the console asks of the cashier operations.
struct RecordingOperations : ConsoleOperations {
    QStringList calls;
    bool openMachine(const QString &mi, Prompter &) override { calls << "open:" + mi; return true; }
    bool checkout(const QString &mi, Prompter &) override { calls << "checkout:" + mi; return true; }
    bool changeMachine(const QString &from, const QString &to, Prompter &) override
    {
        calls << "change:" + from + ">" + to;
        return true;
    }
};

// A program folder with fresh databases, the machine list loaded as at
// start-up (five placeholders), the sweep (not started) and the window.
struct ConsoleFixture : ProgramFolderFixture {
    BillingCache cache;
    std::unique_ptr<MachineList> list;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<BillingSweep> sweep;
    std::unique_ptr<ShiftStore> shifts;
    OperatorSession session;
    RecordingPrompter prompter;
    std::unique_ptr<MainWindow> window;

    ConsoleFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(12, 10))) {}

    void SetUp() override
    {
        testApp();
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        ASSERT_TRUE(cache.reloadAll(data->db()));
        list = std::make_unique<MachineList>(clock);
        ASSERT_TRUE(LoadMachineList(*list, *data, cache, BillingSettings::load()));
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        sweep = std::make_unique<BillingSweep>(*lifecycle);
        shifts = std::make_unique<ShiftStore>(*data);
        session.set(QStringLiteral("Admin"), Rights::Full);
    }
    void makeWindow(ConsoleOperations *ops = nullptr)
    {
        ConsoleContext ctx;
        ctx.clock = &clock;
        ctx.machines = list.get();
        ctx.sweep = sweep.get();
        ctx.shifts = shifts.get();
        ctx.session = &session;
        ctx.operations = ops;
        ctx.version = QStringLiteral("0.1.0");
        window = std::make_unique<MainWindow>(ctx);
        window->setPrompter(&prompter);
        window->resize(1280, 720);
    }
    void TearDown() override
    {
        window.reset();
        sweep.reset();
        lifecycle.reset();
        list.reset();
        shifts.reset();
        ProgramFolderFixture::TearDown();
    }

    // Starts a session on row `row` 80 minutes ago through the session
    // lifecycle, then shows the given figures.
    TLlves *bill(int row, int catype, double yufei, double xifei, int senrutime, bool package = false)
    {
        TLlves *s = list->session(row);
        SessionStart in;
        in.card = catype == 0 ? QStringLiteral("T%1").arg(row) : QStringLiteral("M%1").arg(row);
        in.cardType = catype;
        in.cardClass = catype == 0 ? QStringLiteral("临时卡") : QStringLiteral("会员卡");
        in.money = yufei;
        in.package = package;
        in.packageMinutes = package ? 600 : 0;
        const QDateTime now = clock.now();
        clock.set(now.addSecs(-80 * 60));
        QString error;
        EXPECT_TRUE(lifecycle->start(*s, in, nullptr, &error)) << error.toStdString();
        clock.set(now);
        // The figures the test looks at (the head counts followed the start).
        s->xifei = xifei;
        s->senrutime = senrutime;
        s->gamefei = 3;
        list->refreshRow(s);
        return s;
    }
};
