// Printed cards: numbers, batches, the card file and its import.
#include "../support/programfolderfixture.h"
#include "cards/printedcards.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/cardfile.h"

#include <QFileInfo>

namespace {

// Answers the yes/no questions in turn (then yes), recording every text.
struct ScriptedPrompter : RecordingPrompter {
    // Answers are used up from the front. Once the list is empty each question gets a yes, so a
    // test lists them only up to the last no.
    QList<bool> answers;
    // The question goes into the same list as the other messages, so tests can check questions and
    // notices in the order they came.
    bool askYesNo(const QString &text, const QString &) override
    {
        messages << text;
        return answers.isEmpty() ? true : answers.takeFirst();
    }
};

// Plans batches and prepares them in a program folder with its own database. The fixed clock
// matters: its year begins the card numbers and its month and day name the card file. Tests call
// plan() first and hand the result to prepare(), which writes both the file and the tables.
struct PrintedCardsTest : ProgramFolderFixture {
    std::unique_ptr<PrintedCards> printed;
    ScriptedPrompter prompter;
    QStringList statuses;

    // Wednesday 1 May 2024, 09:30.
    PrintedCardsTest() : ProgramFolderFixture(QDateTime(QDate(2024, 5, 1), QTime(9, 30))) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        printed = std::make_unique<PrintedCards>(*data, clock);
        // Operator "cashier" gets id 3.
        ASSERT_TRUE(db().execute("delete from PASS where ID=3"));
        // Deleting the row first keeps this insert from clashing with an operator that already has
        // the id. The 3 then appears in the numbers as the digit after the year, as in 243050.
        ASSERT_TRUE(db().execute("insert into PASS (ID,name,mima,jiexian) values (3,'cashier','-',1)"));
    }
    void TearDown() override
    {
        printed.reset();
        ProgramFolderFixture::TearDown();
    }
    // The batches in listed are those waiting to be prepared, whose serials are not in the
    // database yet. EXPECT is used because a fatal assertion can't return from a function with a
    // result; on failure the test goes on with an empty batch.
    CardBatch plan(const QString &face, const QString &sheets, const std::vector<CardBatch> &listed = {})
    {
        const std::optional<CardBatch> b = printed->planBatch(face, sheets, "cashier", listed, prompter);
        EXPECT_TRUE(b) << prompter.messages.join("|").toStdString();
        return b.value_or(CardBatch());
    }
    // The status texts pile up in statuses over several calls, as nothing here clears them.
    bool prepare(const std::vector<CardBatch> &batches, bool activation = true)
    {
        return printed->prepare(batches, activation, prompter, [this](const QString &s) { statuses << s; });
    }
    std::vector<Tpingsanjica2008> fileLines(const QString &path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        std::vector<Tpingsanjica2008> out;
        // The file is a row of records of kSize bytes without separators. The loop condition
        // leaves out an incomplete record at the end.
        for (int i = 0; i + Tpingsanjica2008::kSize <= all.size(); i += Tpingsanjica2008::kSize) {
            Tpingsanjica2008 line;
            Tpingsanjica2008::parse(all.mid(i, Tpingsanjica2008::kSize), &line);
            out.push_back(line);
        }
        return out;
    }
    qint64 cards() { return count("select count(*) from FEICA"); }
    qint64 batchRows() { return count("select count(*) from PRICAHO"); }
};

TEST(CardNumbers, FaceValueCodesAndPrefixes)
{
    // The code is the face value in tenths of a yuan, so 2.5 becomes 25 without a decimal point in
    // the card number.
    EXPECT_EQ(FaceValueCode("5"), "50");
    EXPECT_EQ(FaceValueCode("2.5"), "25");
    EXPECT_EQ(FaceValueCode("10"), "100");
    // The prefix joins the two-digit year, the operator id, the third argument and the face value
    // code: 24, 3, 0 and 50 give 243050.
    EXPECT_EQ(CardNumberPrefix(2024, 3, 0, "5"), "243050");
    EXPECT_EQ(CardNumberPrefix(2031, 12, 0, "2.5"), "3112025");
}

TEST(CardNumbers, FaceValuesAreDecimalAmountsAboveZero)
{
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    // 9999.99 passes and 10000 does not. Blanks around the number and leading zeros are accepted,
    // but a point without decimals is refused, unlike in the member amounts.
    const Case cases[] = {{"5", 5},          {"2.5", 2.5},        {" 10 ", 10},        {"05", 5},
                          {"9999.99", 9999.99}, {".", std::nullopt}, {"1e9", std::nullopt}, {"", std::nullopt},
                          {"0", std::nullopt}, {"-5", std::nullopt}, {"abc", std::nullopt}, {"10000", std::nullopt},
                          {"5.123", std::nullopt}, {"5.", std::nullopt}, {"5'; drop table FEICA", std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(ParseFaceValue(c.text), c.value) << c.text;
    EXPECT_EQ(FaceValueText(5.0), "5");
    EXPECT_EQ(FaceValueText(2.5), "2.5");
}

TEST(CardNumbers, PasswordsHaveSixOrSevenDigitsAndVary)
{
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString p = DrawCardPassword();
        ASSERT_TRUE(p.size() == 6 || p.size() == 7) << p.toStdString();
        ASSERT_TRUE(QRegularExpression("^[1-9]\\d+$").match(p).hasMatch()) << p.toStdString();
        seen.insert(p);
    }
    // Even an even draw repeats now and then: 2000 draws from at least 900000 values give about
    // two repeats. The limit allows nine, so chance alone should hardly ever fail the test.
    EXPECT_GT(seen.size(), 1990) << "drawn from a random source, not a sequence";
}

TEST_F(PrintedCardsTest, TwoSheetsOfFiveYuanByOperatorThreeIn2024)
{
    const CardBatch b = plan("5", "2");
    // One sheet holds 24 cards, so two sheets make 48.
    EXPECT_EQ(b.cards, 48);
    EXPECT_EQ(b.prefix, "243050");
    EXPECT_EQ(b.firstNumber(), "2430500");
    // The serial is added to the prefix without padding, so numbers within one batch differ in
    // length: serial 0 gives seven digits and serial 47 gives eight.
    EXPECT_EQ(b.lastNumber(), "24305047");
    EXPECT_EQ(b.request.cahofan, "2430500-24305047");
    EXPECT_EQ(b.request.wanID, "3");
}

TEST_F(PrintedCardsTest, PreparingWritesTheCardFileAndImportsCardsThatLogIn)
{
    const CardBatch b = plan("5", "2");
    ASSERT_TRUE(prepare({b}));
    const QString path = printed->cardFilePath();
    EXPECT_TRUE(path.endsWith("fayedd/501faye.fdd")) << path.toStdString();
    // The same name ending in gdd must not be left beside the finished file.
    EXPECT_FALSE(QFileInfo::exists(path.chopped(3) + "gdd"));
    EXPECT_EQ(prompter.messages, QStringList({"要决定打印了吗？一但决定打印时将生成供主机用的数据库文件，且不能更改！"}));
    EXPECT_EQ(statuses, QStringList({"正在生成5元面值的卡号和密码....", "正在加入数据库中....", "正在加入到数据中.....",
                                     "准备打印完毕！请接好打印机，按“打印小卡”并可开始打印了！"}));

    const std::vector<Tpingsanjica2008> lines = fileLines(path);
    // One header record comes before the 48 cards.
    ASSERT_EQ(lines.size(), 49u);
    const Tpingsanjica2008 &h = lines[0];
    EXPECT_TRUE(h.isBatchHeader());
    // A header uses the card fields for other things: caho and mima hold the first and last
    // number, rufei the batch total of 48 x 5 = 240, and yaofei the face value.
    EXPECT_EQ(h.caho, "2430500");
    EXPECT_EQ(h.mima, "24305047");
    EXPECT_DOUBLE_EQ(h.rufei, 240);
    EXPECT_DOUBLE_EQ(h.yaofei, 5);
    EXPECT_EQ(h.headerCount, 48u);
    EXPECT_EQ(h.wanID, 3);
    EXPECT_EQ(h.dentime, "222:47");
    // Record 0 is the header, so the card in record i has serial i - 1.
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].caho, "243050" + QString::number(i - 1));
        EXPECT_DOUBLE_EQ(lines[i].rufei, 5);
        EXPECT_EQ(lines[i].dentime, "1");
        EXPECT_EQ(lines[i].dday, 48);
    }

    EXPECT_EQ(cards(), 48);
    // Every printed password logs its card in (after activation).
    for (size_t i = 1; i < lines.size(); ++i) {
        Tfeica3 hh;
        hh.CAHO = lines[i].caho;
        hh.MIMA = lines[i].mima;
        // The lookup gets only the number and the password from the file, then fills hh with the
        // stored card that is checked below.
        ASSERT_TRUE(data->cards().FindFeiCaho(hh, 1)) << hh.CAHO.toStdString() << " code " << hh.BenID;
        EXPECT_EQ(hh.ICCaNo, 1) << "needs activation";
        EXPECT_EQ(hh.catype, 0);
        EXPECT_DOUBLE_EQ(hh.yufei, 5);
    }
    SqlResult rs;
    ASSERT_TRUE(db().select("select * from PRICAHO", {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.integer(0, "CASU"), 48);
    EXPECT_EQ(rs.text(0, "STARHO"), "2430500");
    EXPECT_EQ(rs.text(0, "EXCAHO"), "24305047");
    // This is the last serial used, not the count. The next batch of the same value continues at
    // 48.
    EXPECT_EQ(rs.integer(0, "EXCAHOSU"), 47);
    EXPECT_DOUBLE_EQ(rs.number(0, "CAHOFEI"), 240);
    EXPECT_EQ(rs.integer(0, "wanID"), 3);
    EXPECT_EQ(rs.text(0, "WALI"), "打卡");
}

TEST_F(PrintedCardsTest, SerialsContinueAfterPricahoAndAfterRowsWaitingInTheList)
{
    ASSERT_TRUE(prepare({plan("5", "2")}));
    // A later day in the same year must not restart the serials.
    clock.set(QDateTime(QDate(2024, 9, 12), QTime(15, 0)));
    const CardBatch next = plan("5", "1");
    EXPECT_EQ(next.firstNumber(), "24305048");
    // The waiting batch takes serials 48 to 71, so this one starts at 72. Without the list both
    // would get the same numbers.
    const CardBatch after = plan("5", "1", {next});
    EXPECT_EQ(after.firstSerial, 72) << "a second row of the same value waits in the list";
    const CardBatch other = plan("10", "1", {next});
    // Each face value counts its own serials, so the first batch of 10 yuan starts at 0: prefix
    // 2430100 and then 0.
    EXPECT_EQ(other.firstNumber(), "24301000");
    ASSERT_TRUE(prepare({next, after, other}));
    // The file name is the month, a 0 and the day without padding: 12 September gives 9012, as 1
    // May gave 501.
    EXPECT_TRUE(printed->cardFilePath().endsWith("fayedd/9012faye.fdd"));
    // Three more batches of one sheet add 3 x 24 = 72 cards.
    EXPECT_EQ(cards(), 48 + 72);
    EXPECT_EQ(batchRows(), 4);

    clock.set(QDateTime(QDate(2025, 1, 2), QTime(9, 0)));
    EXPECT_EQ(plan("5", "1").firstNumber(), "2530500") << "a new year starts again at 0";
}

TEST_F(PrintedCardsTest, PreparingTwiceADayAsksAndAClashWritesNothing)
{
    const CardBatch b = plan("5", "1");
    ASSERT_TRUE(prepare({b}));
    // The bytes are kept so that the file can be compared after the refused attempts.
    const QByteArray first = [&] {
        QFile f(printed->cardFilePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    prompter.messages.clear();
    // The first answer agrees to print. The second declines the extra question that comes because
    // this day's file exists already.
    prompter.answers = {true, false};
    EXPECT_FALSE(prepare({b}));
    EXPECT_EQ(prompter.messages.last(), "您刚刚才打的，又要打吗？！");

    prompter.messages.clear();
    // No answers are left, so both questions get a yes, and it is the check of the numbers that
    // refuses the list.
    EXPECT_FALSE(prepare({b})) << "the same list again: every number exists";
    EXPECT_EQ(prompter.messages.last(), "卡号2430500已经有了，这些卡不能打印！请删除这一批，重新增加卡类。");
    QFile f(printed->cardFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first) << "today's file is left as it was";
    EXPECT_EQ(cards(), 24);
    EXPECT_EQ(batchRows(), 1);
}

TEST_F(PrintedCardsTest, ANumberTakenByAnotherCardStopsTheWholeList)
{
    // This is serial 17 of the 10 yuan batch, whose single sheet covers 0 to 23. The clash thus
    // sits in the middle of the second batch.
    ASSERT_TRUE(db().execute("insert into FEICA (caho,mima,catype) values ('243010017','x',1)"));
    const CardBatch five = plan("5", "1");
    const CardBatch ten = plan("10", "1");
    EXPECT_FALSE(prepare({five, ten}));
    EXPECT_EQ(prompter.messages.last(), "卡号243010017已经有了，这些卡不能打印！请删除这一批，重新增加卡类。");
    // The one card is the row inserted above. The 5 yuan batch had no clash of its own but must
    // not be written either.
    EXPECT_EQ(cards(), 1);
    EXPECT_EQ(batchRows(), 0);
    EXPECT_FALSE(QFileInfo::exists(printed->cardFilePath()));
}

TEST_F(PrintedCardsTest, AFailedImportLeavesNoCardNoBatchAndNoFile)
{
    const CardBatch b = plan("5", "1");
    // The first fault hits the cards and the second the batch row. Either way both tables must be
    // empty again and no file may stay, or cards could be printed that the database does not know.
    for (const char *fault : {"insert into FEICA", "insert into PRICAHO"}) {
        prompter.messages.clear();
        db().injectFault(fault);
        EXPECT_FALSE(prepare({b})) << fault;
        db().clearFaults();
        EXPECT_TRUE(prompter.messages.last().startsWith("卡号和密码没能加入数据库！")) << fault;
        EXPECT_EQ(cards(), 0) << fault;
        EXPECT_EQ(batchRows(), 0) << fault;
        EXPECT_FALSE(QFileInfo::exists(printed->cardFilePath())) << fault;
        EXPECT_FALSE(QFileInfo::exists(printed->cardFilePath().chopped(3) + "gdd")) << fault;
    }
    // The failed attempts used up no numbers, so the plan made before them is still valid.
    ASSERT_TRUE(prepare({b})) << "the same list works once the fault is gone";
}

TEST_F(PrintedCardsTest, BadBatchInputIsRefused)
{
    struct Case {
        const char *face, *sheets, *message;
    };
    const Case cases[] = {{".", "1", "卡金额不对！请输入大于0的金额，如 5 或 2.5。"},
                          {"1e9", "1", "卡金额不对！请输入大于0的金额，如 5 或 2.5。"},
                          {"5", "0", "打印数量不对！请输入1到1000张纸。"},
                          {"5", "1001", "打印数量不对！请输入1到1000张纸。"},
                          {"5", "x", "打印数量不对！请输入1到1000张纸。"}};
    for (const Case &c : cases) {
        prompter.messages.clear();
        EXPECT_FALSE(printed->planBatch(c.face, c.sheets, "cashier", {}, prompter)) << c.face << c.sheets;
        EXPECT_EQ(prompter.messages, QStringList({c.message}));
    }
    prompter.messages.clear();
    EXPECT_FALSE(prepare({}));
    EXPECT_EQ(prompter.messages.last(), "您还没有加入要打印的卡种类，请增加好再打印！");
}

TEST_F(PrintedCardsTest, PrintableCardsSkipHeadersKindFourAndFacesAtTheLimit)
{
    // The file now holds a header and 24 cards of 5 yuan, then a header and 24 cards of 1000 yuan.
    ASSERT_TRUE(prepare({plan("5", "1"), plan("1000", "1")}, false));
    // One card line of kind 4, written by hand into the file.
    const QString path = printed->cardFilePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray all = f.readAll();
    Tpingsanjica2008 line;
    // The record at offset kSize is the first card, number 2430500, right after the header.
    Tpingsanjica2008::parse(all.mid(Tpingsanjica2008::kSize, Tpingsanjica2008::kSize), &line);
    line.catype = 4;
    all.replace(Tpingsanjica2008::kSize, Tpingsanjica2008::kSize, line.toBytes());
    // Reading moved the position to the end of the file. Without going back, the write would
    // append a second copy.
    f.seek(0);
    f.write(all);
    f.close();

    std::vector<PrintableCard> out;
    QString error;
    ASSERT_TRUE(PrintedCards::readPrintableCards(path, 1000, &out, &error)) << error.toStdString();
    // The limit itself is excluded, so the 1000 yuan cards drop out, and the kind 4 card leaves 23
    // of the 24.
    EXPECT_EQ(out.size(), 23u);
    EXPECT_EQ(out.front().number, "2430501");
    ASSERT_TRUE(PrintedCards::readPrintableCards(path, 1000.01, &out, &error));
    // Just above 1000 the second batch counts too: 23 + 24 = 47. The list is filled anew, since
    // adding to the old one would give 70.
    EXPECT_EQ(out.size(), 47u);
}

TEST_F(PrintedCardsTest, ADamagedCardFileIsNotPrinted)
{
    ASSERT_TRUE(prepare({plan("5", "1")}));
    const QString path = printed->cardFilePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    f.close();
    std::vector<PrintableCard> out;
    QString error;

    struct Case {
        const char *name;
        QByteArray bytes;
        const char *error;
    };
    QByteArray edited = all;
    edited[Tpingsanjica2008::kSize * 3 + 1] = '\'';  // a quote in the third card's number
    const Case cases[] = {{"truncated", all.left(all.size() - 100), "卡文件不完整或已被修改，不能打印！"},
                          {"empty", QByteArray(), "卡文件不完整或已被修改，不能打印！"},
                          {"edited", edited, "卡文件第4行不对，不能打印！"}};
    for (const Case &c : cases) {
        QFile w(path);
        // Each case replaces the whole file from bytes built in memory, so no damage carries over
        // to the next one.
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(c.bytes);
        w.close();
        EXPECT_FALSE(PrintedCards::readPrintableCards(path, 1000, &out, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // In the edited file two good cards come before the bad one, but the caller must not get a
        // partial list to print.
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(CardLayout, TheEightLinesOfACard)
{
    CardPrintSettings s;
    s.title = "星空网吧";
    s.remark = "只能自用，遗失不补";
    s.address = "中山路1号";
    // The part of the number from the plus sign on does not appear on the printed line below. The
    // 5 in brackets there is the last argument of cardLines, not the face value.
    PrintableCard c{"2430507+X", "1234567", 5, 0};
    EXPECT_EQ(PrintedCards::cardLines(c, s, 5),
              QStringList({".- - - - - - - - - - - - - -.", "星空网吧", "卡号：2430507      (5)", "密码：1234567",
                           "金额：5元", "只能自用，遗失不补", "中山路1号", ".- - - - - - - - - - - - - -."}));
    // A bonus of 0 leaves the amount line plain; any other, such as 1 here, is added after the
    // face value.
    c.bonus = 1;
    EXPECT_EQ(PrintedCards::cardLines(c, s, 12)[4], "金额：5元 +1元");
    // The preview has its amount at index 3, one line earlier than the printed card.
    EXPECT_EQ(PrintedCards::previewLines(s, "5")[3], "金额：　　5 元");
}

} // namespace
