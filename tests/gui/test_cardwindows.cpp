// The member windows, the screen lock and the card printing window, driven
// on the offscreen platform; the printed sheet is checked as a person
// would: rendered to PNG, and its text read back.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "cards/members.h"
#include "cards/printedcards.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "dialogsfixture.h"
#include "gui/cardprinting.h"
#include "gui/memberwindows.h"

namespace {

// Puts the member operations on top of the cashier operations' context; the tests open the windows
// over them directly.
struct CardWindows : DialogsFixture {
    std::unique_ptr<MemberOperations> members;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DialogsFixture::SetUp());
        // Empties the bonus list that the base SetUp loaded, so the sums expected below hold only
        // what a test enters, for example 3 + 20 = 23.
        cache.setBonuses({});
        members = std::make_unique<MemberOperations>(ops->context());
    }
    void TearDown() override
    {
        // The member operations were built from the context of `ops`, so they go before the base
        // class resets it.
        members.reset();
        DialogsFixture::TearDown();
    }
    void addMembers(int n)
    {
        // One transaction spans all the inserts, so hundreds of rows are committed together.
        DbTransaction tx(db());
        // Each value follows from i, so a test can work out what a row must show. For i = 449 the
        // card is 100449, the balance 449 % 97 = 61 and the log-in time 09:07:29. Row 1 gets
        // zhentype -1 and row 2 gets ICCaNo -1, to exercise codes that have no name.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(db().execute("insert into FEICA (CAHO,MIMA,catype,cName,yufei,yaofei,jinfen,ZHENHAO,"
                                     "ExitDenluTime,cfeiName,zhentype,ICCaNo) values (?1,'-',1,?2,?3,0,?4,'-',?5,"
                                     "'普通会员',?6,?7)",
                                     {QString::number(100000 + i), "会员" + QString::number(i), i % 97, i % 13,
                                      DateTimeText(monday(9, 0).addSecs(i)), i == 1 ? -1 : 0, i == 2 ? -1 : 0}));
        ASSERT_TRUE(tx.commit());
    }
};

TEST_F(CardWindows, TheMemberDialogCreatesAMember)
{
    std::optional<MemberDialogData> data = members->newMemberDialog(prompter);
    ASSERT_TRUE(data);
    MemberDialog d(*members, *data, prompter);
    EXPECT_EQ(d.windowTitle(), "添加会员");
    // The dialog has not been shown yet, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the note would appear once the dialog does.
    EXPECT_FALSE(d.passwordNote()->isVisibleTo(&d));
    EXPECT_EQ(d.classBox()->itemText(0), "普通会员");
    EXPECT_EQ(d.moneyEdit()->text(), "3");
    // keyClicks sends real key events, which pass through the field's key filter; setText below
    // puts the text in directly.
    QTest::keyClicks(d.cardEdit(), "7001");
    d.nameEdit()->setText("张三");
    d.moneyEdit()->setText("100");
    d.bonusEdit()->setText("10");
    QTest::keyClicks(d.passwordEdit(), "pw");
    QTest::keyClicks(d.moneyEdit(), "x");  // the key filter lets no letter in
    EXPECT_EQ(d.moneyEdit()->text(), "100");
    saveScreenshot(d, "member_dialog");
    ASSERT_TRUE(members->createMember(d.form(), MemberOrigin::Console, prompter));
    // The bonus is added to the balance and also kept by itself: 100 + 10 = 110 in yufei, 10 in
    // yaofei.
    EXPECT_EQ(count("select count(*) from FEICA where caho='7001' and yufei=110 and yaofei=10"), 1);
}

TEST_F(CardWindows, TheEditDialogShowsTheRowAndTheNote)
{
    addMembers(1);
    const std::optional<MemberDialogData> data = members->editMemberDialog("100000");
    ASSERT_TRUE(data);
    MemberDialog d(*members, *data, prompter);
    EXPECT_EQ(d.windowTitle(), "修改会员:");
    EXPECT_TRUE(d.passwordNote()->isVisibleTo(&d));
    EXPECT_TRUE(d.cardEdit()->isReadOnly());
    EXPECT_EQ(d.nameEdit()->text(), "会员0");
    // The row holds "-" as its password, yet the field starts empty and the note is shown instead.
    EXPECT_TRUE(d.passwordEdit()->text().isEmpty());
}

TEST_F(CardWindows, TheManagementWindowLoadsPagesAndActsOnTheSelectedMember)
{
    addMembers(450);
    MemberManagementWindow w(*members, prompter);
    // The amount field is looked up by its object name, so this one runner serves dialogs with and
    // without it. Whatever asks for an amount gets 20.
    w.setDialogRunner([&](QDialog &d) {
        dialogTitles << d.windowTitle();
        if (auto *amount = d.findChild<QLineEdit *>("amount"))
            amount->setText("20");
        return answer(d) ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    MemberListModel *m = w.model();
    EXPECT_EQ(m->rowCount(), MemberListModel::kPage) << "only the first page is read";
    EXPECT_TRUE(m->canFetchMore(QModelIndex()));
    EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "会员卡号");
    // Log-in times rise with i, so the last member added, number 449, comes first.
    EXPECT_EQ(m->index(0, 0).data().toString(), "100449") << "the latest log-in first";
    saveScreenshot(w, "member_management");

    // No row is selected yet, so the call must end in a message and open no dialog.
    w.addMoney();
    EXPECT_EQ(prompter.messages, QStringList({"先选择会员，再进行操作！"}));
    EXPECT_TRUE(dialogTitles.isEmpty());

    // The codes are named; negative ones are unknown.
    m->sort(0, Qt::AscendingOrder);
    EXPECT_EQ(m->index(0, 0).data().toString(), "100000");
    EXPECT_EQ(m->index(0, 1).data().toString(), "普通会员");
    // Ascending card order puts member i at row i, so row 1 is the one with zhentype -1 and row 2
    // the one with ICCaNo -1.
    EXPECT_EQ(m->index(1, 3).data().toString(), "未知");
    EXPECT_EQ(m->index(2, 8).data().toString(), "未知");
    m->sort(5, Qt::DescendingOrder);
    // Balances are i % 97, so the highest is 96, held by cards 100096, 100193, 100290 and 100387.
    EXPECT_EQ(m->index(0, 5).data().toString(), "96.00");
    while (m->canFetchMore(QModelIndex()))
        m->fetchMore(QModelIndex());
    // Fetching until the model has no more must give each member once, without a lost or repeated
    // row at a page border.
    EXPECT_EQ(m->rowCount(), 450);

    // Back to card order, so that row 3 is card 100003 with a balance of 3.
    m->sort(0, Qt::AscendingOrder);
    w.view()->selectRow(3);
    // The click needs a position inside the viewport, so the row is scrolled into view and pending
    // events are handled before its rectangle is read.
    w.view()->scrollTo(m->index(3, 0));
    QApplication::processEvents();
    const QRect cell = w.view()->visualRect(m->index(3, 0));
    // A double click as the system delivers it: a click, then the double click.
    QTest::mouseClick(w.view()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.view()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dialogTitles, QStringList({"加钱："})) << "a double click is 会员充值";
    // 3 from addMembers plus the 20 typed by the runner.
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='100003'"), 23);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where caho='100003' and mi='会员充值'"), 1);

    w.searchBox()->setCurrentIndex(1);
    w.searchEdit()->setText("会员7");
    w.search();
    // The name has to match as a whole. A search for names that merely begin with the text would
    // also find members 70 to 79 and give 11 rows.
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), "100007");
    w.view()->selectRow(0);
    w.showRecords(0);
    EXPECT_EQ(dialogTitles.last(), "会员-100007 加钱记录及上机记录:");
}

TEST_F(CardWindows, TheRecordWindowHasBothTabsWithFooters)
{
    addMembers(1);
    ASSERT_TRUE(members->addMoney("100000", "12.5", prompter));
    ASSERT_TRUE(members->addMoney("100000", "7", prompter));
    MemberRecordsWindow w("100000", members->records("100000"), 0);
    QTableWidget *t = w.paymentsTable();
    // Two payments and the footer row, whose amount is 12.5 + 7 = 19.50.
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(2, 0)->text(), "小计");
    EXPECT_EQ(t->item(2, 2)->text(), "19.50");
    // This member has no usage, so the footer is already in the first row.
    EXPECT_EQ(w.usagesTable()->item(0, 0)->text(), "小计");
    saveScreenshot(w, "member_records");
}

TEST_F(CardWindows, TheLockScreenOpensOnlyWithTheOperatorsPassword)
{
    ASSERT_TRUE(data->cards().Savepass("cashier", "s3cret", 0, "-", 1, 1));
    LockScreen lock(*members, "cashier", prompter);
    int unlocked = 0;
    lock.onUnlocked = [&] { ++unlocked; };
    lock.show();
    // 180 / 255 is about 0.706; the tolerance leaves room for rounding in the stored opacity.
    EXPECT_NEAR(lock.windowOpacity(), 180.0 / 255.0, 0.01);
    EXPECT_TRUE(lock.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(lock.nameEdit()->text(), "cashier");
    saveScreenshot(lock, "lock_screen");

    // The wrong entry contains the right password, so a mere substring match would be caught here.
    QTest::keyClicks(lock.passwordEdit(), "xs3cretx");
    QTest::keyClick(lock.passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(prompter.messages, QStringList({"用户名或密码不对，请重新输入！！！"}));
    // The clearing matters for the next attempt too, since keyClicks adds to whatever text is left
    // in the field.
    EXPECT_TRUE(lock.passwordEdit()->text().isEmpty());
    // close() returns false when the widget refuses its close event.
    EXPECT_FALSE(lock.close()) << "it cannot be closed while locked";
    EXPECT_TRUE(lock.isVisible());

    QTest::keyClicks(lock.passwordEdit(), "s3cret");
    QTest::keyClick(lock.passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(unlocked, 1);
    EXPECT_FALSE(lock.isVisible());
}

// Adds the printed cards and the café's name and address from the settings; the name is looked for
// in the preview and in the PDF text.
struct CardPrinting : CardWindows {
    std::unique_ptr<PrintedCards> printed;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CardWindows::SetUp());
        printed = std::make_unique<PrintedCards>(*data, clock);
        Settings s;
        s.setString("namess", "netname", "星空网吧");
        s.setString("namess", "netadd", "中山路1号");
    }
    void TearDown() override
    {
        // PrintedCards was built on `data`, so it is released before the base classes take the
        // program folder down.
        printed.reset();
        CardWindows::TearDown();
    }
};

TEST_F(CardPrinting, ASheetOfCardsIsPreparedAndPrintedToPdf)
{
    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    // The PDF can only be checked with both tools, so the test is skipped where either one is
    // absent.
    if (pdftoppm.isEmpty() || pdftotext.isEmpty())
        GTEST_SKIP() << "poppler-utils (pdftoppm, pdftotext) is not installed";

    CardPrintWindow w(*printed, [] { return QStringLiteral("Admin"); }, prompter);
    w.setDialogRunner([&](QDialog &d) {
        dialogTitles << d.windowTitle();
        // Only the batch dialog is filled in; any other dialog is accepted as it stands.
        if (auto *add = dynamic_cast<AddBatchDialog *>(&d)) {
            add->faceBox()->setEditText("5");
            // Refreshes the preview explicitly, so the labels read next reflect the face value
            // just entered.
            add->updatePreview();
            EXPECT_EQ(add->previewLabel(3)->text(), "金额：　　5 元");
            EXPECT_EQ(add->previewLabel(0)->text(), "星空网吧");
            add->sheetsBox()->setValue(1);
            saveScreenshot(*add, "card_add_batch");
        }
        return true;
    });
    w.addBatch();
    ASSERT_EQ(w.table()->rowCount(), 1);
    // One sheet holds 24 cards, numbered 0 to 23.
    EXPECT_EQ(w.table()->item(0, 2)->text(), "24");
    // 2026, the series of the operator's id, kind 0, "5" yuan as "50".
    const QString prefix = "26" + QString::number(data->cards().GetUseNameID("Admin")) + "050";
    // The running number is not padded with zeros. With operator id 1 the prefix would be 261050
    // and the range 2610500-26105023.
    EXPECT_EQ(w.table()->item(0, 3)->text(), prefix + "0-" + prefix + "23");
    saveScreenshot(w, "card_print_window");
    // Has to come before print(), which refuses to work until the card file for today exists.
    ASSERT_TRUE(w.prepare()) << prompter.messages.join("|").toStdString();
    EXPECT_EQ(w.statusLabel()->text(), "准备打印完毕！请接好打印机，按“打印小卡”并可开始打印了！");

    const QString pdf = dir.filePath("cards.pdf");
    w.setPdfFile(pdf);
    // Drops the messages of the earlier steps, so the comparison after print() sees only its own.
    prompter.messages.clear();
    ASSERT_TRUE(w.print()) << prompter.messages.join("|").toStdString();
    EXPECT_EQ(prompter.messages, QStringList({"数据已传送到打印机，并开始打印！"}));

    const QString shots = QStringLiteral(LT_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    QProcess ppm;
    // Renders page 1 alone at 60 dpi. pdftoppm adds the page number to the given name, which is
    // why the file is found by pattern below.
    ppm.start(pdftoppm, {"-png", "-r", "60", "-f", "1", "-l", "1", pdf, shots + "/card_sheet"});
    ASSERT_TRUE(ppm.waitForFinished(30000));
    EXPECT_EQ(ppm.exitCode(), 0);
    const QStringList pngs = QDir(shots).entryList({"card_sheet*.png"});
    ASSERT_FALSE(pngs.isEmpty());
    const QImage sheet(shots + "/" + pngs.first());
    EXPECT_LT(sheet.width(), sheet.height()) << "A4 portrait";

    QProcess text;
    // "-layout" keeps the text in its place on the page, and "-" sends it to standard output.
    text.start(pdftotext, {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains("星空网吧"));
    EXPECT_TRUE(out.contains("Page 1"));
    EXPECT_FALSE(out.contains("Page 2"));
    // Every card number with its password: each pair logs its card in.
    const QRegularExpression numbers("卡号：\\s*(" + prefix + "\\d+)");
    const QRegularExpression passwords("密码：\\s*(\\d{6,7})");
    QStringList foundNumbers, foundPasswords;
    for (auto it = numbers.globalMatch(out); it.hasNext();)
        foundNumbers << it.next().captured(1);
    for (auto it = passwords.globalMatch(out); it.hasNext();)
        foundPasswords << it.next().captured(1);
    // Checked before the pairs, so a lost or doubled number stops the test with the extracted text
    // at hand.
    ASSERT_EQ(foundNumbers.size(), 24) << out.toStdString();
    ASSERT_EQ(foundPasswords.size(), 24);
    std::vector<PrintableCard> cards;
    QString error;
    ASSERT_TRUE(PrintedCards::readPrintableCards(printed->cardFilePath(), 1000, &cards, &error));
    int loggedIn = 0;
    for (const PrintableCard &c : cards) {
        // These two checks only show that the number and the password each appear somewhere on the
        // sheet. The log-in below proves that they belong together.
        ASSERT_TRUE(foundNumbers.contains(c.number)) << c.number.toStdString();
        ASSERT_TRUE(foundPasswords.contains(c.password)) << c.password.toStdString();
        Tfeica3 hh;
        hh.CAHO = c.number;
        hh.MIMA = c.password;
        loggedIn += data->cards().FindFeiCaho(hh, 1) ? 1 : 0;
    }
    EXPECT_EQ(loggedIn, 24);
}

TEST_F(CardPrinting, WithoutACardFileThereIsNothingToPrint)
{
    CardPrintWindow w(*printed, [] { return QStringLiteral("Admin"); }, prompter);
    w.setPdfFile(dir.filePath("none.pdf"));
    EXPECT_FALSE(w.print());
    EXPECT_EQ(prompter.messages, QStringList({"没有找到今天的卡文件，请先按“准备打印”！"}));
    // A refused print must not leave an empty PDF behind either.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.pdf")));
}

TEST_F(CardPrinting, TheCardSettingsAreSaved)
{
    CardSettingsDialog d;
    EXPECT_EQ(d.windowTitle(), "打卡设置：");
    // Nothing has been saved yet, so this is the default remark; saving a new title must leave it
    // as it was.
    EXPECT_EQ(d.remarkEdit()->text(), "只能自用，遗失不补");
    d.titleEdit()->setText("银河网吧");
    d.save();
    EXPECT_EQ(CardPrintSettings::load().title, "银河网吧");
    EXPECT_EQ(CardPrintSettings::load().remark, "只能自用，遗失不补");
    saveScreenshot(d, "card_settings");
}

} // namespace
