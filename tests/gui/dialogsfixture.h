/*
 * Gives the window tests one offscreen application, a known start time and a program folder whose
 * operations run against scripted dialogs. SetUp stacks the machine list, session lifecycle,
 * cashier operations and dialog operations on the folder's databases. When an operation wants a
 * dialog, the runner installed here notes its title and lets `answer` fill it in and choose accept
 * or reject, so no test waits for a person. TearDown removes these layers before the folder
 * beneath them.
 */
#pragma once
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <functional>
#include <memory>

#include "../support/programfolderfixture.h"
#include "billing/billingcache.h"
#include "billing/sessionlifecycle.h"
#include "billing/machinelist.h"
#include "common/prompter.h"
#include "gui/dialogoperations.h"
#include "operations/cashieroperations.h"

// The widgets need one application object for the whole test program.
inline QApplication &testApp()
{
    // QApplication refers to argc and argv for its whole life, so they are static rather than
    // plain locals.
    static int argc = 1;
    static char name[] = "test_dialogs";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // Qt picks its platform plugin while the application object is constructed, so the
        // variable has to be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Monday 2026-12-14 at hh:mm.
inline QDateTime monday(int h, int m) { return QDateTime(QDate(2026, 12, 14), QTime(h, m)); }

// Saves a PNG of a widget into <build>/screenshots for a person to look at.
inline QString saveScreenshot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Showing the widget and running the event loop once lets its layout settle before it is
    // grabbed.
    w.show();
    QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    w.grab().save(path);
    return path;
}

// A program folder with fresh databases, three machines A-01..A-03 and the
// cashier operations with the dialog operations over them.
struct DialogsFixture : ProgramFolderFixture {
    std::unique_ptr<MachineList> list;
    BillingCache cache;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<CashierOperations> ops;
    std::unique_ptr<DialogOperations> dialogs;
    RecordingPrompter prompter;
    QStringList selected;
    // What the dialog runner does with each dialog; accepts when it returns true.
    std::function<bool(QDialog &)> answer = [](QDialog &) { return true; };
    QStringList dialogTitles;

    DialogsFixture() : ProgramFolderFixture(monday(10, 0)) {}

    void SetUp() override
    {
        testApp();
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        ASSERT_TRUE(cache.reloadAll(data->db()));
        list = std::make_unique<MachineList>(clock);
        for (const char *mi : {"A-01", "A-02", "A-03"}) {
            data->main().AddADOTILivecom(QString::fromLatin1(mi));
            const int row = list->addRow(QString::fromLatin1(mi));
            list->setMachineArea(row, 0, QStringLiteral("默认区域"));
        }
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        ops = std::make_unique<CashierOperations>(*lifecycle);
        ops->setOperatorName([] { return QStringLiteral("admin"); });
        dialogs = std::make_unique<DialogOperations>(*ops, *data, cache, *list);
        // Reads `selected` at each call, so a test may change the selection after SetUp.
        dialogs->setSelectionSource([this] { return selected; });
        dialogs->setDialogRunner([this](QDialog &d) {
            // The title is noted before `answer` runs, so a dialog opened from inside another is
            // listed after it.
            dialogTitles << d.windowTitle();
            return answer(d) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }
    void TearDown() override
    {
        // Reverse of the order in SetUp, because each object was built from the ones before it.
        dialogs.reset();
        ops.reset();
        lifecycle.reset();
        list.reset();
        ProgramFolderFixture::TearDown();
    }

    TLlves *session(const char *mi) { return list->find(QString::fromLatin1(mi)); }
    void addCard(const QString &caho, int catype, const QString &cls, double yufei, int state = 0)
    {
        ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,catype,cfeiName,yufei,ICCaNo,cName,ZHENHAO) "
                                                "values(?1,'-',?2,?3,?4,?5,'张三','110101')"),
                                 {caho, catype, cls, yufei, state}));
    }
};
