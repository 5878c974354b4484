#pragma once
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "../support/programfolderfixture.h"
#include "gui/dialogoperations.h"
#include "gui/mainwindow.h"
#include "service/frontend.h"
#include "service/service.h"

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

// A program folder with fresh databases and the service over them as the
// program builds it (the machine list loaded as at start-up: five
// placeholders), without its timers and ports; the console window over the
// service. The cashier's answers come from `prompter`, the dialogs of the
// operations are answered by `answer` (accepted when it returns true) and
// their captions collected in `dialogTitles`.
struct ConsoleFixture : ProgramFolderFixture {
    std::unique_ptr<Service> service;
    MachineList *list = nullptr;
    BillingSweep *sweep = nullptr;
    ShiftStore *shifts = nullptr;
    RecordingPrompter prompter;
    std::unique_ptr<MainWindow> window;
    std::function<bool(QDialog &)> answer = [](QDialog &) { return false; };
    QStringList dialogTitles;

    ConsoleFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(12, 10))) {}

    void SetUp() override
    {
        testApp();
        qputenv("LT_VOICE_SINK", "null");
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        service = std::make_unique<Service>(&clock);
        service->useDataModules(*data);
        service->setPrompter(&prompter);
        ASSERT_TRUE(service->start()) << service->errorText().toStdString();
        list = &service->machines();
        sweep = &service->sweep();
        shifts = &service->shifts();
        session().set(QStringLiteral("Admin"), Rights::Full);
    }
    OperatorSession &session() { return service->operatorSession(); }
    void makeWindow()
    {
        window = std::make_unique<MainWindow>(*service, QStringLiteral("0.1.0"));
        window->setPrompter(&prompter);
        window->dialogs().setDialogRunner([this](QDialog &d) {
            dialogTitles << d.windowTitle();
            return answer(d) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        window->resize(1280, 720);
    }
    void TearDown() override
    {
        window.reset();
        service.reset();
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
        EXPECT_TRUE(service->lifecycle().start(*s, in, nullptr, &error)) << error.toStdString();
        clock.set(now);
        // The figures the test looks at (the head counts followed the start).
        s->xifei = xifei;
        s->senrutime = senrutime;
        s->gamefei = 3;
        list->refreshRow(s);
        return s;
    }
    // Selects the rows (list rows) as the cashier would, the first current.
    void selectRows(std::initializer_list<int> rows)
    {
        MachineListView *view = window->listView();
        view->clearSelection();
        bool first = true;
        for (int r : rows) {
            const QModelIndex i = view->model()->index(view->viewRow(r), 0);
            if (first)
                view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            else
                view->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            first = false;
        }
    }
};
