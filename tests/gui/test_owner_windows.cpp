// The owner's windows driven offscreen: the password dialog, the review
// window with its chart, the backup dialog and the member import dialogs.
#include "../review/reviewfixture.h"
#include "../support/recordingroute.h"

#include "common/ansi.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "gui/backupdialog.h"
#include "gui/memberimportdialogs.h"
#include "gui/ownerreview.h"
#include "maintenance/backupcopy.h"
#include "maintenance/backuprestore.h"
#include "storage/carddata.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// globals and not locals of some function.
int g_argc = 1;
char g_arg0[] = "test_owner_windows";
char *g_argv[] = {g_arg0, nullptr};
// Created while the globals are initialised, before any test runs, because no widget may be built
// without an application. It lives until the process ends.
QApplication *g_app = new QApplication(g_argc, g_argv);

// Draws the widget into a PNG under the build directory, creating the folder when needed. A failed
// save is reported, but the calling test goes on.
QString screenshot(QWidget &w, const char *name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
    return path;
}

// Runs the event loop until the condition holds or the time is up, so results that arrive as
// events get delivered; a plain sleep would hold them back. The condition is asked once more at
// the end, so one that comes true in the last round still counts.
template <typename F>
bool waitFor(F done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Receives the address a click on the QR picture opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public Q_SLOTS:
    // QDesktopServices calls this slot by its name, which is why the class needs Q_OBJECT and the
    // moc file is included at the end.
    void open(const QUrl &url) { urls << url.toString(); }
};

// The café day of the report tests: Monday 2026-12-14 10:00.
struct OwnerWindows : ReviewFixture {
    // Records the messages in place of showing them, so no message box blocks a test.
    RecordingPrompter prompter;

    // Shows the backup dialog and goes to its restore page; *restored turns
    // true when it says the card database was replaced.
    static void chooseRestore(BackupDialog &r, bool *restored)
    {
        // The flag belongs to the caller and has to outlive the signals of the dialog. The dialog
        // is also the context of the connection, so the connection ends with it.
        QObject::connect(&r, &BackupDialog::restored, [restored] { *restored = true; });
        r.show();
        r.restoreChoice()->setChecked(true);
        r.firstOk()->click();
    }

    void SetUp() override
    {
        // Stops here if the base setup failed; otherwise the records would be written to a
        // database that is not there.
        ASSERT_NO_FATAL_FAILURE(ReviewFixture::SetUp());
        // The times are chosen at the edges: today's first second, the last second of yesterday,
        // and a first of the month stored without a time. A period with a wrong border shows up as
        // a wrong total.
        addRecord("2026-12-14 09:00:00", 0, 10, 1, 2, 1, "A-001", "Admin");
        addRecord("2026-12-14 09:30:00", 2, 50, 5, 0, 0, "会员加钱", "aaaa");
        addRecord("2026-12-14 09:45:00", 4, 0, 0, 8, 0, "-", "Admin");
        addRecord("2026-12-14 00:00:00", 5, -20, 0, 0, 0, "退卡", "Admin");
        addRecord("2026-12-13 23:59:59", 0, 7, 0, 0, 2, "A-002", "Admin");
        addRecord("2026-12-01", 1, 100, 10, 0, 0, "加会员", "Admin");
        // A machine still running with 30 yuan, 3 of them bonus, and 4 of goods. The detailed
        // report splits that into 27.00 and 3.00, and 4.00 for the goods.
        addMachine("A-001", 1, 0, 30, 3, 4);
    }
    // Reads the whole table as text so that a test can compare it in one step. A cell without an
    // item gives an empty string and not a null pointer access.
    std::vector<QStringList> tableTexts(QTableWidget *t)
    {
        std::vector<QStringList> out;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < t->columnCount(); ++c)
                row << (t->item(r, c) ? t->item(r, c)->text() : QString());
            out.push_back(row);
        }
        return out;
    }
};

TEST_F(OwnerWindows, PasswordDialogOpensOnlyForTheOwner)
{
    // The password belongs to the fixed account 老板账号, the one the dialog checks against.
    ASSERT_TRUE(data->cards().SetOperatorPassword(QStringLiteral("老板账号"), QStringLiteral("boss")));
    // askOwnerPassword blocks in a modal dialog, so the answer is queued before the call and runs
    // inside the dialog's own event loop. The text and the flag are captured by value because the
    // timer fires after this lambda has returned.
    auto answer = [](const QString &typed, bool confirm) {
        QTimer::singleShot(0, [typed, confirm] {
            auto *d = qobject_cast<OwnerPasswordDialog *>(QApplication::activeModalWidget());
            // Inside the lambda this returns from the timer's function only; the test itself goes
            // on.
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("老板查账："));
            EXPECT_EQ(d->passwordEdit()->echoMode(), QLineEdit::Password);
            d->passwordEdit()->setText(typed);
            if (confirm)
                d->accept();
            else
                d->reject();
        });
    };
    answer(QStringLiteral("boss"), true);
    EXPECT_TRUE(askOwnerPassword(data->cards(), prompter));
    EXPECT_TRUE(prompter.messages.isEmpty());
    answer(QStringLiteral("wrong"), true);
    EXPECT_FALSE(askOwnerPassword(data->cards(), prompter));
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("您没有这个权限！禁止操作！")});
    answer(QStringLiteral("boss"), false);  // 取消 does nothing
    EXPECT_FALSE(askOwnerPassword(data->cards(), prompter));
    // Still the one message from the wrong password: cancelling is not reported as a lack of
    // rights.
    EXPECT_EQ(prompter.messages.size(), 1);
}

TEST_F(OwnerWindows, ReviewWindowShowsReportsStripesAndChart)
{
    // Must be stored before the window is built, since the QR picture is made from it.
    // ReviewOfAYearDrawsALine shows the window without this address.
    Settings().setString(QStringLiteral("review"), QStringLiteral("phoneurl"), QStringLiteral("http://127.0.0.1/phone"));
    ReviewWindow w(db(), data->cards(), clock, prompter);
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("老板查账："));
    // The window opens on the month so far: from the first at midnight to the last second of the
    // current day.
    EXPECT_EQ(w.fromEdit()->dateTime(), QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
    EXPECT_EQ(w.toEdit()->dateTime(), QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59)));
    EXPECT_TRUE(w.periodButton(ReviewPeriod::Custom)->isChecked());
    EXPECT_FALSE(w.operatorBox()->isEditable());
    EXPECT_EQ(w.operatorBox()->itemText(0), QStringLiteral("所有操作员"));
    ASSERT_EQ(w.reportList()->count(), 4);
    EXPECT_EQ(w.reportList()->item(3)->text(), QStringLiteral("电脑上机次数"));
    // Nothing is computed before a report is chosen.
    w.queryButton()->click();
    EXPECT_EQ(w.table()->rowCount(), 0);

    w.reportList()->setCurrentRow(1);  // 详细收费, custom period = the month so far
    EXPECT_EQ(w.table()->horizontalHeaderItem(0)->text(), QStringLiteral("收费项目"));
    // The total of 157 is 17 + 100 + 50 + 8 - 20 and the 2 of goods in the record of A-001. The 27
    // and 4 of the session still running are listed but not added in. The bonus column gives 1 +
    // 10 + 5 = 16.
    EXPECT_EQ(tableTexts(w.table()), (std::vector<QStringList>{{"临时卡上机", "17.00", "1.00"},
                                                               {"新加会员", "100.00", "10.00"},
                                                               {"会员加钱", "50.00", "5.00"},
                                                               {"商品收入", "8.00", "0.00"},
                                                               {"-", "-20.00", "0.00"},
                                                               {"临时卡押金", "27.00", "3.00"},
                                                               {"临时卡商品", "4.00", "0.00"},
                                                               {"", "", ""},
                                                               {"吧台现金总计", "157.00", "16.00"}}));
    EXPECT_TRUE(w.table()->alternatingRowColors());
    EXPECT_EQ(w.table()->palette().color(QPalette::AlternateBase), QColor(0xF4, 0xF4, 0xF9));
    EXPECT_EQ(w.table()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The chart: the takings of each day of the period, in bars.
    auto *chart = w.chartView()->chart();
    ASSERT_EQ(chart->series().size(), 1);
    auto *bars = qobject_cast<QBarSeries *>(chart->series().first());
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->barSets().size(), 1);
    QBarSet *set = bars->barSets().first();
    // One bar for each day from the 1st to the 14th, days without takings included, so a day's
    // position is its date minus one.
    ASSERT_EQ(set->count(), 14);
    EXPECT_DOUBLE_EQ(set->at(0), 100);  // 1 December
    EXPECT_DOUBLE_EQ(set->at(12), 7);   // the Sunday
    // Today's records give 10 + 2 + 50 + 8 - 20 = 50. With 100 and 7 from the other two days the
    // bars add up to the 157 of the report.
    EXPECT_DOUBLE_EQ(set->at(13), 50);  // today
    auto *axis = qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).first());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->categories().first(), QStringLiteral("12-01"));
    screenshot(w, "review_window_month");

    // "按今天查": the chart turns to the hours of today; the operator filter applies.
    w.periodButton(ReviewPeriod::Today)->setChecked(true);
    // The series is fetched again because the chart may have been rebuilt; the pointer from the
    // monthly chart must not be used any more.
    bars = qobject_cast<QBarSeries *>(w.chartView()->chart()->series().first());
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->barSets().first()->count(), 24);
    // The records between 9 and 10 o'clock: 10 + 2 + 50 + 8 = 70. The refund of 20 is booked at
    // midnight and falls into hour 0.
    EXPECT_DOUBLE_EQ(bars->barSets().first()->at(9), 70);
    w.operatorBox()->setCurrentText(QStringLiteral("Admin"));
    w.reportList()->setCurrentRow(0);
    // Without the 50 and 5 of aaaa, Admin has 10 + 2 + 8 - 20 = 0 in takings and 1 in bonus.
    EXPECT_EQ(tableTexts(w.table()), (std::vector<QStringList>{{"Admin", "0.00", "1.00"}}));
    w.reportList()->setCurrentRow(3);
    EXPECT_EQ(w.table()->horizontalHeaderItem(0)->text(), QStringLiteral("电脑"));
    // The 10 of A-001 and the -20 of the returned card make -10 over two entries.
    EXPECT_EQ(tableTexts(w.table()).back(), (QStringList{"总合计数", "2", "-10.00"}));
    screenshot(w, "review_window_today");

    // The table goes to a spreadsheet with its total row.
    const QString xls = dir.filePath(QStringLiteral("review.xls"));
    ASSERT_TRUE(w.exportTable(xls));
    QFile f(xls);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exported file is read as text, so finding both words shows that the Chinese total row
    // and the machine's own row were written.
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("总合计数")));
    EXPECT_TRUE(text.contains(QStringLiteral("A-001")));

    // The QR picture opens the download page of the setting.
    EXPECT_FALSE(w.qrCode()->pixmap().isNull());
    UrlCatcher catcher;
    // Catches http addresses inside the program, so the click opens no browser. The handler is
    // removed again below, before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The press goes straight to the label and needs no real pointer; the press alone is enough to
    // open the page.
    QApplication::sendEvent(w.qrCode(), &press);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_EQ(catcher.urls, QStringList{QStringLiteral("http://127.0.0.1/phone")});
    EXPECT_TRUE(prompter.messages.isEmpty());
}

TEST_F(OwnerWindows, ReviewOfAYearDrawsALine)
{
    ReviewWindow w(db(), data->cards(), clock, prompter);
    w.show();
    w.reportList()->setCurrentRow(0);
    // Changing the period recomputes the report already chosen, without a click on the query
    // button.
    w.periodButton(ReviewPeriod::ThisYear)->setChecked(true);
    // The same totals as for the month, because all the records lie in December.
    EXPECT_EQ(tableTexts(w.table()), (std::vector<QStringList>{{"所有操作员", "157.00", "16.00"}}));
    // 334 days up to the end of November and 14 in December make 348, again with a point for each
    // day without takings.
    ASSERT_EQ(w.takings().points.size(), 348u);  // 1 January … 14 December
    // The cast gives null when the series is not made of bars, which is how the change to a line
    // is recognised.
    EXPECT_EQ(qobject_cast<QBarSeries *>(w.chartView()->chart()->series().first()), nullptr);
    // Without a download address the picture says so.
    EXPECT_TRUE(w.qrCode()->pixmap().isNull());
    EXPECT_FALSE(w.qrCode()->text().isEmpty());
    screenshot(w, "review_window_year");
}

TEST_F(OwnerWindows, BackupDialogBacksUpAndRestores)
{
    BackupDialog d(*data, clock, prompter);
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("备份或恢复数据库"));
    EXPECT_TRUE(d.backupChoice()->isChecked());
    d.firstOk()->click();
    EXPECT_EQ(d.pages()->currentIndex(), 1);
    EXPECT_EQ(d.statusLabel()->text(), QStringLiteral("准备备份"));
    // An empty name copies nothing.
    d.secondOk()->click();
    // The click must not start any work; the dialog stays on the page and can still take a name.
    EXPECT_FALSE(d.isWorking());
    // The blanks around the name are deliberate: the file is found below as mine.bak, so they are
    // trimmed.
    d.fileEdit()->setText(QStringLiteral("  mine.bak "));
    screenshot(d, "backup_dialog");
    d.secondOk()->click();
    // The copy runs on while events are processed, and its message marks the end. The result and
    // the file may only be checked after that.
    ASSERT_TRUE(waitFor([&] { return !prompter.messages.isEmpty(); }));
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("备份成功，注意放好备份文件，以便恢复使用！")});
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const QString backup = dir.filePath(QStringLiteral("mine.bak"));
    QString why;
    // The backup is checked as a database with the expected tables, not just for being there.
    EXPECT_TRUE(checkDatabaseFile(backup, cardDatabaseTables(), &why)) << why.toStdString();

    // A damaged file: the failure is told and nothing changes.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei) values ('LATER','x',9)")));
    QFile bad(dir.filePath(QStringLiteral("bad.bak")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a database");
    bad.close();
    prompter.messages.clear();
    BackupDialog r(*data, clock, prompter);
    // Declared outside the dialog because the signal writes to it, and read after both attempts.
    bool restored = false;
    chooseRestore(r, &restored);
    EXPECT_EQ(r.statusLabel()->text(), QStringLiteral("准备恢复数据库"));
    r.fileEdit()->setText(bad.fileName());
    r.secondOk()->click();
    ASSERT_TRUE(waitFor([&] { return !prompter.messages.isEmpty(); }));
    EXPECT_TRUE(prompter.messages[0].startsWith(QStringLiteral("恢复失败："))) << prompter.messages[0].toStdString();
    EXPECT_FALSE(restored);
    // After a failure the dialog stays open, so the second attempt below can use the same one with
    // another file.
    EXPECT_TRUE(r.isVisible());
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where CAHO='LATER'")), 1);

    // The good backup: restored, the card added since is gone.
    prompter.messages.clear();
    r.fileEdit()->setText(backup);
    r.secondOk()->click();
    ASSERT_TRUE(waitFor([&] { return !prompter.messages.isEmpty(); }));
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("恢复成功，现在可以正常使用了！")});
    EXPECT_TRUE(restored);
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where CAHO='LATER'")), 0);
    // A restore that went through leaves this file behind. The test with the data server checks
    // that a refused one does not.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("feidat/feidatw.dat"))));
}

// With the cards on a data server the dialog says on its first page that
// the cards are not backed up or restored here; a backup tells the owner
// what it holds, and a restore replaces nothing and says why.
TEST_F(OwnerWindows, BackupDialogWithTheCardsOnADataServer)
{
    {
        BackupDialog local(*data, clock, prompter);
        local.show();
        EXPECT_FALSE(local.serverNote()->isVisible()) << "said only while the cards are on a server";
    }
    // The route lives on the stack while the card data keeps a pointer to it, so it has to be
    // taken out again before the test ends.
    RecordingRemoteRoute remote(db());
    remote.server = QStringLiteral("desk@10.0.0.5:5432/ltcards");
    // Set before the dialogs are built, because the note on the first page is already checked
    // right after show().
    data->cards().setRoute(&remote);
    BackupDialog d(*data, clock, prompter);
    d.show();
    EXPECT_TRUE(d.serverNote()->isVisible());
    EXPECT_TRUE(d.serverNote()->text().contains(QStringLiteral("desk@10.0.0.5:5432/ltcards")));
    screenshot(d, "backup_dialog_data_server");
    d.firstOk()->click();
    d.fileEdit()->setText(QStringLiteral("mine.bak"));
    d.secondOk()->click();
    ASSERT_TRUE(waitFor([&] { return !prompter.messages.isEmpty(); }));
    ASSERT_EQ(prompter.messages.size(), 1);
    // The usual message would let the owner believe that the cards are in the backup, so it must
    // not appear here.
    EXPECT_NE(prompter.messages[0], QString::fromUtf8(BackupDialog::kBackupDone));
    EXPECT_EQ(prompter.messages[0], QStringLiteral("本机的卡库文件已备份。") + cardsOnServerBackupNote(remote.server));
    EXPECT_EQ(d.statusLabel()->text(), QStringLiteral("备份完成（不含会员卡数据）"));
    const QString backup = dir.filePath(QStringLiteral("mine.bak"));
    // The local file is still copied; the message and the status line tell that the member cards
    // are not in it.
    EXPECT_TRUE(QFile::exists(backup));

    ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei) values ('LATER','x',9)")));
    prompter.messages.clear();
    BackupDialog r(*data, clock, prompter);
    bool restored = false;
    chooseRestore(r, &restored);
    r.fileEdit()->setText(backup);
    r.secondOk()->click();
    // No waiting here: the refusal is given during the click itself, before any work is started.
    ASSERT_EQ(prompter.messages, QStringList{cardsOnServerRestoreRefusal(remote.server)});
    EXPECT_FALSE(prompter.messages[0].contains(QStringLiteral("恢复成功")));
    EXPECT_FALSE(r.isWorking());
    EXPECT_FALSE(restored);
    EXPECT_EQ(r.statusLabel()->text(), QStringLiteral("没有恢复"));
    // The marker is still there, so the refused restore has not touched the database.
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where CAHO='LATER'")), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("feidat/feidatw.dat"))));
    // A refused restore leaves no partly copied file either.
    EXPECT_FALSE(QFile::exists(restorePartName()));
    // Detaches the route while it still exists; the card data outlives this local object.
    data->cards().setRoute(nullptr);
}

TEST_F(OwnerWindows, OldCardsAndMemberImportDialogs)
{
    {
        // The inner block closes the old database before the dialog opens the same file.
        SqliteDb old;
        QString error;
        ASSERT_TRUE(old.open(dir.filePath(QStringLiteral("feidat/feica.fcy")), &error));
        ASSERT_TRUE(old.exec(QStringLiteral("CREATE TABLE feica (caho varchar(30), MIMA char(30), rufei Numeric(12,2), "
                                            "usfei Numeric(12,2))")));
        ASSERT_TRUE(old.exec(QStringLiteral("insert into feica values ('5001','d1',30,10),('5002','d2',5,5)")));
    }
    OldCardsDialog o(data->cards(), QStringLiteral("Admin"), prompter);
    o.show();
    EXPECT_EQ(o.windowTitle(), QStringLiteral("老版会员数据转到新版上"));
    // The dialog proposes the old file by itself. Separators are normalised because the path may
    // be shown in the style of the platform.
    EXPECT_EQ(QDir::fromNativeSeparators(o.pathEdit()->text()), dir.filePath(QStringLiteral("feidat/feica.fcy")));
    screenshot(o, "old_cards_dialog");
    o.pathEdit()->setText(QStringLiteral("a.db"));  // four characters: nothing happens
    o.startButton()->click();
    EXPECT_TRUE(prompter.messages.isEmpty());
    o.pathEdit()->setText(dir.filePath(QStringLiteral("feidat/feica.fcy")));
    o.startButton()->click();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].startsWith(QStringLiteral("转换完成！")));
    // Both old cards must arrive. 5001 is used again below as the number that already exists.
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where CAHO in ('5001','5002')")), 2);

    const QString file = dir.filePath(QStringLiteral("export.txt"));
    {
        // The block closes the file, so all of its bytes are written before the preview reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Four lines, one for each case: a heading, a good card, a line with too few fields, and a
        // number that the first part of this test has already brought in. The bytes are ANSI, not
        // UTF-8, so the import has to recognise the encoding.
        f.write(Ansi::fromUnicode(QStringLiteral("卡号|a|b|姓名|余额\r\n6001|1|0|张三|12.5\r\n6002|坏行\r\n5001|1|0|重复|3\r\n")));
    }
    prompter.messages.clear();
    MemberImportDialog m(data->cards(), QStringLiteral("Admin"), prompter);
    m.show();
    EXPECT_TRUE(m.helpLabel()->text().contains(QStringLiteral("第1个字段是卡号，第4个字段是会员姓名，第5个字段是余额")));
    // Nothing can be imported before a file has been read.
    EXPECT_FALSE(m.importButton()->isEnabled());
    m.preview(file);
    EXPECT_EQ(tableTexts(m.previewTable()), (std::vector<QStringList>{{"2", "6001", "张三", "12.50"},
                                                                      {"4", "5001", "重复", "3.00"}}));
    EXPECT_TRUE(m.problemsView()->toPlainText().startsWith(QStringLiteral("第3行：")));
    EXPECT_TRUE(m.statusLabel()->text().contains(QStringLiteral("GBK")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where CAHO='6001'")), 0);  // preview writes nothing
    screenshot(m, "member_import_dialog");
    // The file carries no passwords, so one is entered here before the import.
    m.passwordEdit()->setText(QStringLiteral("1234"));
    m.importButton()->click();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].contains(QStringLiteral("5001")));  // reported as already there
    EXPECT_EQ(text(QStringLiteral("select cName from FEICA where CAHO='6001'")), QStringLiteral("张三"));
    // An imported card starts with ICCaNo 1, the value that disabling a card writes on the unused
    // cards page.
    EXPECT_EQ(count(QStringLiteral("select ICCaNo from FEICA where CAHO='6001'")), 1);
}

} // namespace

#include "test_owner_windows.moc"
