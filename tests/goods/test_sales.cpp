// Goods sales at the counter and to a machine's session: picking, removal,
// the money record, the surcharge, the report, and what a failure or a crash
// in the middle leaves behind.
#include <sqlite3.h>
#include <unistd.h>

#include "common/helpers.h"
#include "salesfixture.h"
#include "shifts/handover.h"
#include "shifts/shiftstore.h"

namespace {

// Fills orders through pick and removeLine and checks after each step that sale lines, stock and
// money agree. An order starts with beginCounterSale or beginMachineSale and is closed by finish;
// a counter order gets its own money record, while a machine order raises the session's surcharge.
// The results are mostly read back from the database, so a right return value over wrong rows
// still fails. The prompter and clock are shared within a test, so several tests clear the
// messages before the step they check. Injected faults and child processes that exit in mid-sale
// cover the transaction.
struct SalesTest : SalesFixture {
    SaleOrder counterOrder()
    {
        // EXPECT does not end the helper, so a refused start is recorded as a failure and the test
        // goes on with a default order.
        auto o = sales->beginCounterSale("小王", prompter);
        EXPECT_TRUE(o.has_value());
        return o.value_or(SaleOrder());
    }
    PickResult pick(SaleOrder &o, const QString &text, int quantity = 1, std::optional<qint64> row = {})
    {
        return sales->pick(o, {text, quantity, row}, prompter);
    }
    double recordedGoods(const QString &danHo)
    {
        // The jitype condition keeps out checkout records, which lie in the same table with jitype
        // 0.
        return number("select fufei from AddfeiJILU where jitype=4 and DanHo=?1", {danHo});
    }
};

} // namespace

TEST_F(SalesTest, OrderTotalIsTheSumOfItsLines)
{
    stock("可乐", 10, 3, "111");
    stock("薯片", 10, 4.5, "222");
    SaleOrder o = counterOrder();
    EXPECT_EQ(o.danHo, "SA20261214001");
    pick(o, "111", 2);
    pick(o, "222", 1);
    // 2 x 3 + 1 x 4.5 = 10.5.
    EXPECT_DOUBLE_EQ(GetmaiSanbin(db(), o.danHo), 10.5);
    // "-" is what a session holds while it has no order, so it has to add up to nothing.
    EXPECT_DOUBLE_EQ(GetmaiSanbin(db(), "-"), 0);
    EXPECT_DOUBLE_EQ(GetmaiSanbin(db(), ""), 0);
    EXPECT_DOUBLE_EQ(GetmaiSanbin(db(), "SA20261214999"), 0);
    // A failed query also gives 0, the same as an unknown order; just the error log tells the two
    // apart.
    db().injectFault("from ListSainbin where DanHo", 1);
    EXPECT_DOUBLE_EQ(GetmaiSanbin(db(), o.danHo), 0);
    EXPECT_TRUE(errorLog().contains("DataModule1.GetmaiSanbin:injected fault"));
}

TEST_F(SalesTest, CounterSaleKeepsOneMoneyRecordEqualToItsLines)
{
    const qint64 cola = stock("可乐", 10, 3, "111");
    SaleOrder o = counterOrder();
    ASSERT_EQ(pick(o, "111", 2).outcome, PickOutcome::Added);
    EXPECT_EQ(stockOf(cola), 8);
    SqlResult rs;
    ASSERT_TRUE(db().select("select caho,mi,catype,jitype,xiji,fufei,DanHo,zibanwanli,yestongjied from AddfeiJILU",
                            {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.text(0, "caho"), "商品");
    // No machine is involved, so mi is "-" and xiji is 0; the whole 2 x 3 = 6 stands in fufei.
    EXPECT_EQ(rs.text(0, "mi"), "-");
    EXPECT_EQ(rs.integer(0, "jitype"), 4);
    EXPECT_DOUBLE_EQ(rs.number(0, "xiji"), 0);
    EXPECT_DOUBLE_EQ(rs.number(0, "fufei"), 6);
    EXPECT_EQ(rs.text(0, "DanHo"), o.danHo);
    EXPECT_EQ(rs.text(0, "zibanwanli"), "小王");
    // A further pick raises the existing record from 6 to 9 instead of adding a second one, which
    // the shift would count twice.
    pick(o, "111", 1);
    EXPECT_DOUBLE_EQ(recordedGoods(o.danHo), 9);
    EXPECT_EQ(goodsRecords(), 1);
    sales->finish(o);
    EXPECT_EQ(goodsRecords(), 1);
    // The hand-over counts it as "卖商品".
    ShiftStore shifts(*data);
    const ShiftSummary summary = BuildShiftSummary(shifts, clock);
    const auto line = std::find_if(summary.lines.begin(), summary.lines.end(),
                                   [](const SummaryLine &l) { return l.item == "卖商品"; });
    // This must stop the test, because the next line dereferences the iterator.
    ASSERT_NE(line, summary.lines.end());
    EXPECT_EQ(line->detail, "9.00 元");
    EXPECT_DOUBLE_EQ(summary.total, 9);
}

TEST_F(SalesTest, CounterSaleWhoseLinesWereAllRemovedLeavesNoMoneyRecord)
{
    const qint64 cola = stock("可乐", 10, 3, "111");
    SaleOrder o = counterOrder();
    pick(o, "111", 2);
    pick(o, "可乐", 1);
    // One line came from the bar code and one from the name; both have to go before the order
    // counts as empty.
    for (const SaleLine &l : sales->orderLines(o.danHo))
        ASSERT_TRUE(sales->removeLine(o, l.id, prompter));
    sales->finish(o);
    EXPECT_EQ(lineCount(), 0);
    // Checked after the removals and finish together: an emptied order must not stay behind as a
    // sale of 0.
    EXPECT_EQ(goodsRecords(), 0);
    EXPECT_EQ(stockOf(cola), 10);
}

TEST_F(SalesTest, PickingEdgeCases)
{
    stock("可乐", 2, 3, "6901234567892");
    stock("雪碧", 1, 3, "6900000000017");
    stock("绿茶", 1, 4, "012345");
    SaleOrder o = counterOrder();
    // The rows run in sequence on one order and share its stock: the second is sold out because
    // the first took the single bottle. The scanner row drops the zero from 14 characters to match
    // the stored 13, while 012345 must match as typed. The last row expects the status of the row
    // before it, since ignored text leaves the status alone.
    struct Case {
        const char *what;
        QString text;
        int quantity;
        PickOutcome outcome;
        QString status;
    } cases[] = {
        {"exactly one left sells it", "6900000000017", 1, PickOutcome::Added, "已卖出：雪碧 1瓶"},
        {"its last unit is already in the order", "6900000000017", 1, PickOutcome::SoldOut, "这个编号的商品没有了！！"},
        {"scanner's leading zero on an even length", "06901234567892", 1, PickOutcome::Added, "已卖出：可乐 1瓶"},
        {"a bar code stored with its zero is found too", "012345", 1, PickOutcome::Added, "已卖出：绿茶 1瓶"},
        {"a name matching no bar code", "可乐", 1, PickOutcome::Added, "已卖出：可乐 1瓶"},
        {"nothing matches", "奶茶", 1, PickOutcome::NotFound, "这个编号的商品没有了！！"},
        {"empty text does nothing", "  ", 1, PickOutcome::Ignored, "这个编号的商品没有了！！"},
    };
    for (const Case &c : cases) {
        const PickResult r = pick(o, c.text, c.quantity);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(o.status, c.status) << c.what;
    }
    // Four rows of the table end in Added, each with one bottle and so one line.
    EXPECT_EQ(lineCount(), 4);
    // The stock was 2 + 1 + 1 = 4 and four bottles were sold, so no row may be left above or below
    // zero in sum.
    EXPECT_EQ(count("select sum(cinputsu) from Sainbin"), 0);
    // Three bottles at 3 and one at 4 make 13.
    EXPECT_DOUBLE_EQ(recordedGoods(o.danHo), 13);
}

TEST_F(SalesTest, QuantitiesAboveTheStockOrBelowOneAreRefused)
{
    const qint64 cola = stock("可乐", 3, 3, "111");
    SaleOrder o = counterOrder();
    // Asking for 4 of 3 is refused as a whole; the three that are there are not sold in part.
    EXPECT_EQ(pick(o, "111", 4).outcome, PickOutcome::NotEnoughStock);
    EXPECT_EQ(prompter.messages.last(), "“可乐”只剩3瓶了。");
    EXPECT_EQ(pick(o, "111", 0).outcome, PickOutcome::BadQuantity);
    // Taking -2 from the stock would raise it from 3 to 5, so negative numbers have to be stopped
    // before any write.
    EXPECT_EQ(pick(o, "111", -2).outcome, PickOutcome::BadQuantity);
    EXPECT_EQ(stockOf(cola), 3);
    EXPECT_EQ(lineCount(), 0);
    EXPECT_EQ(goodsRecords(), 0);
    // The limit includes the full stock: 3 of 3 is a valid sale and leaves 0.
    EXPECT_EQ(pick(o, "111", 3).outcome, PickOutcome::Added);
    EXPECT_EQ(stockOf(cola), 0);
}

TEST_F(SalesTest, StockComesFromTheRecordedRowsOldestFirstAndRemovalReturnsIt)
{
    const qint64 older = stock("可乐", 2, 3, "111");
    // Same name and bar code at another price: the two rows stay separate, so it matters which one
    // a sale draws from.
    const qint64 newer = stock("可乐", 5, 3.5, "111");
    SaleOrder o = counterOrder();
    // The row selected in the picker gives first.
    ASSERT_EQ(pick(o, "111", 1, newer).outcome, PickOutcome::Added);
    EXPECT_EQ(stockOf(newer), 4);
    EXPECT_EQ(stockOf(older), 2);
    // Without a selection: oldest first, spreading over rows, one line per row.
    const PickResult spread = pick(o, "111", 4);
    ASSERT_EQ(spread.lineIds.size(), 2u);
    EXPECT_EQ(stockOf(older), 0);
    EXPECT_EQ(stockOf(newer), 2);
    const std::vector<SaleLine> lines = sales->orderLines(o.danHo);
    ASSERT_EQ(lines.size(), 3u);
    // Lines come back in the order they were sold, not by the age of their stock row.
    EXPECT_EQ(lines[0].stockId, newer);
    // Each line carries the price of the row it came from, 3.5 here and 3 for the older one.
    EXPECT_DOUBLE_EQ(lines[0].danjian, 3.5);
    EXPECT_EQ(lines[1].stockId, older);
    EXPECT_EQ(lines[1].cinputsu, 2);
    EXPECT_DOUBLE_EQ(lines[1].danjian, 3);
    EXPECT_EQ(lines[2].stockId, newer);
    EXPECT_EQ(lines[2].cinputsu, 2);
    EXPECT_DOUBLE_EQ(recordedGoods(o.danHo), 3.5 + 6 + 7);
    // Removal gives the quantity back to the row the line recorded.
    ASSERT_TRUE(sales->removeLine(o, lines[1].id, prompter));
    EXPECT_EQ(stockOf(older), 2);
    EXPECT_EQ(stockOf(newer), 2);
    EXPECT_DOUBLE_EQ(recordedGoods(o.danHo), 10.5);
}

TEST_F(SalesTest, FailureBetweenSaleLineAndStockChangeLeavesBothUnchanged)
{
    const qint64 cola = stock("可乐", 5, 3, "111");
    SaleOrder o = counterOrder();
    // The three faults hit the sale at the stock change, at the money record and at the final
    // commit, so each leaves a different amount of work to undo.
    for (const char *fault : {"Update Sainbin set cinputsu=cinputsu-", "INSERT INTO AddfeiJILU", "COMMIT"}) {
        db().injectFault(fault, 1);
        // Without this, value(0) would still find the message of the round before. On an empty
        // list value(0) gives an empty string, so a missing message fails the check instead of
        // ending the program.
        prompter.messages.clear();
        EXPECT_EQ(pick(o, "111", 2).outcome, PickOutcome::Failed) << fault;
        EXPECT_TRUE(prompter.messages.value(0).startsWith("商品没有卖出")) << fault;
        EXPECT_EQ(lineCount(), 0) << fault;
        EXPECT_EQ(stockOf(cola), 5) << fault;
        EXPECT_EQ(goodsRecords(), 0) << fault;
    }
    // A removal failing half-way keeps the line, the stock and the record.
    ASSERT_EQ(pick(o, "111", 2).outcome, PickOutcome::Added);
    const qint64 line = sales->orderLines(o.danHo).at(0).id;
    db().injectFault("delete from ListSainbin", 1);
    EXPECT_FALSE(sales->removeLine(o, line, prompter));
    // The sale of 2 stands as it was: stock 5 - 2 = 3 and record 2 x 3 = 6.
    EXPECT_EQ(lineCount(), 1);
    EXPECT_EQ(stockOf(cola), 3);
    EXPECT_DOUBLE_EQ(recordedGoods(o.danHo), 6);
}

namespace {
// Ends the process the moment a statement whose text contains the marker
// starts: a crash in the middle of the sale's transaction.
const char *g_crashMarker = nullptr;
// For SQLITE_TRACE_STMT the last argument is the statement's SQL text, passed before the statement
// runs. _exit skips destructors and exit handlers, so nothing gets a chance to roll back or close
// the database in an orderly way.
int crashOnStatement(unsigned, void *, void *, void *x)
{
    // With a null marker the callback lets every statement pass, which the last case uses to let
    // the pick finish.
    if (g_crashMarker && x && strstr(static_cast<const char *>(x), g_crashMarker))
        _exit(7);
    return 0;
}
} // namespace

TEST_F(SalesTest, CrashAtAnyPointOfASaleLeavesLinesStockAndMoneyAgreeing)
{
    // The fast style forks right at the EXPECT_EXIT, so the child works on the database prepared
    // above. The threadsafe style would start the program anew and run the test from its
    // beginning.
    GTEST_FLAG_SET(death_test_style, "fast");
    const qint64 cola = stock("可乐", 5, 3, "111");
    const QString danHo = counterOrder().danHo;
    // The child process sells on its own connection and dies.
    auto sellAndCrash = [&](const char *marker) {
        // An SQLite connection must not be used across a fork, so the child cannot go on with the
        // parent's.
        DataModules child(clock);
        QString error;
        // Code 1 differs from the expected 7, so a child that could not open the database is not
        // taken for a crash.
        if (!child.open(&error))
            _exit(1);
        g_crashMarker = marker;
        // Set after opening and on this connection alone, so the statements run while opening
        // cannot end the child.
        sqlite3_trace_v2(child.db().handle(), SQLITE_TRACE_STMT, crashOnStatement, nullptr);
        GoodsSales childSales(child, clock);
        // The order is rebuilt from its number, because the child has to sell into the order the
        // parent looks at afterwards.
        SaleOrder o;
        o.kind = SaleKind::Counter;
        o.danHo = danHo;
        o.operatorName = "Admin";
        RecordingPrompter p;
        childSales.pick(o, {"111", 2, {}}, p);
        // A pick that returns ends with the same code 7 as a crash, so the counts after each
        // EXPECT_EXIT decide whether the sale was kept.
        _exit(7);  // the dialog never closes
    };
    // Between the sale line and its stock change: neither happened.
    EXPECT_EXIT(sellAndCrash("Update Sainbin set cinputsu=cinputsu-"), ::testing::ExitedWithCode(7), "");
    // The parent reads through its own connection; SQLite discards the unfinished transaction of
    // the dead process.
    EXPECT_EQ(lineCount(), 0);
    EXPECT_EQ(stockOf(cola), 5);
    EXPECT_EQ(goodsRecords(), 0);
    // Between the stock change and the money record: nothing either.
    EXPECT_EXIT(sellAndCrash("INSERT INTO AddfeiJILU"), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(lineCount(), 0);
    EXPECT_EQ(stockOf(cola), 5);
    EXPECT_EQ(goodsRecords(), 0);
    // After the pick, with the dialog still open: line, stock and record.
    EXPECT_EXIT(sellAndCrash(nullptr), ::testing::ExitedWithCode(7), "");
    // The pick commits by itself, so the sale stands although finish was never called.
    EXPECT_EQ(lineCount(), 1);
    EXPECT_EQ(stockOf(cola), 3);
    EXPECT_DOUBLE_EQ(recordedGoods(danHo), 6);
}

TEST_F(SalesTest, MachineSaleSetsTheSurchargeAndStoresItsOrder)
{
    stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 20);
    ASSERT_TRUE(s->fupro);
    // Taken before any goods are sold, to compare with the charge afterwards.
    const double chargeBefore = s->xifei;
    auto o = sales->beginMachineSale(s, "Admin", prompter);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->danHo, "SA20261214001");
    // The number has to be in the live session and in its stored row, since sessions are loaded
    // again from that row.
    EXPECT_EQ(s->DanHo, "SA20261214001");
    EXPECT_EQ(text("select DanHo from TLlve where mi='A-001'"), "SA20261214001");
    // The deposit of 20 earned 1.5 bonus.
    EXPECT_EQ(sales->availableText(*o), "剩余金额：" + MoneyText2(21.5 - chargeBefore) + "元");
    ASSERT_EQ(pick(*o, "111", 2).outcome, PickOutcome::Added);
    EXPECT_DOUBLE_EQ(s->fufei, 6);
    // 3 yuan an hour, nothing used yet: the charge is the goods alone.
    EXPECT_DOUBLE_EQ(chargeBefore, 1);
    // The 1 charged before is not added on top of the goods: the result is 6, not 7.
    EXPECT_DOUBLE_EQ(s->xifei, 6);
    EXPECT_DOUBLE_EQ(number("select fufei from TLlve where mi='A-001'"), 6);
    sales->finish(*o);
    EXPECT_DOUBLE_EQ(s->fufei, 6);
    // No money record for a machine: the surcharge is paid at checkout.
    EXPECT_EQ(goodsRecords(), 0);
    // The next sale to the same session continues the same order.
    auto again = sales->beginMachineSale(s, "Admin", prompter);
    EXPECT_EQ(again->danHo, o->danHo);
    EXPECT_EQ(sales->orderLines(again->danHo).size(), 1u);
}

TEST_F(SalesTest, PrepaidMachineCannotBuyBeyondItsMoneyOpenEndedOneCan)
{
    stock("可乐", 10, 3, "111");
    TLlves *paid = openMachine("A-001", 5);
    auto o = sales->beginMachineSale(paid, "Admin", prompter);
    ASSERT_TRUE(o);
    const double available = sales->availableMoney(*o);
    // Three bottles cost 9; if the session had that much, the refusal below would prove nothing.
    ASSERT_LT(available, 9);
    prompter.messages.clear();
    EXPECT_EQ(pick(*o, "111", 3).outcome, PickOutcome::NotEnoughMoney);
    EXPECT_EQ(prompter.messages, QStringList({"剩余钱不够买商品，请充值！！"}));
    EXPECT_EQ(o->status, "剩余钱不够买商品，请充值！！");
    EXPECT_EQ(lineCount(), 0);
    // The refusal did not close the order: one bottle at 3 is still within the money.
    EXPECT_EQ(pick(*o, "111", 1).outcome, PickOutcome::Added);

    // Opened without a deposit (pays at checkout): told, and sold.
    TLlves *open = openMachine("A-002", 0);
    auto o2 = sales->beginMachineSale(open, "Admin", prompter);
    ASSERT_TRUE(o2);
    EXPECT_EQ(sales->openingNotice(*o2), std::optional<QString>("剩余钱不够买商品，请充值！！"));
    prompter.messages.clear();
    // The same 9 yuan that the prepaid machine was refused; here the message is a notice and does
    // not stop the sale.
    EXPECT_EQ(pick(*o2, "111", 3).outcome, PickOutcome::Added);
    EXPECT_EQ(prompter.messages, QStringList({"剩余钱不够买商品，请充值！！"}));
    EXPECT_DOUBLE_EQ(open->fufei, 9);
}

TEST_F(SalesTest, MachineSaleNeedsABillingSession)
{
    EXPECT_FALSE(sales->beginMachineSale(nullptr, "Admin", prompter));
    EXPECT_EQ(prompter.messages.last(), "请选择好客户端计算机名,才能点开通。");
    data->main().AddADOTILivecom("A-003");
    // The machine is in the list but no session was started on it, so there is nothing to bill
    // goods to.
    TLlves *idle = list->session(list->addRow("A-003"));
    EXPECT_FALSE(sales->beginMachineSale(idle, "Admin", prompter));
    // A refused start must not leave an order number on the idle machine.
    EXPECT_EQ(idle->DanHo, "-");
}

TEST_F(SalesTest, CheckoutOfAMachineWithAnOrderCollectsTheSurcharge)
{
    stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 50);
    auto o = sales->beginMachineSale(s, "Admin", prompter);
    pick(*o, "111", 2);
    sales->finish(*o);
    clock.advanceMinutes(30);
    // The charge is read after startjifei has run at the advanced time, so it can hold both usage
    // and goods.
    s->startjifei();
    const double charged = s->xifei;
    ASSERT_GE(charged, 6);
    const CheckoutSummary done = ops->checkout().checkoutMachines({"A-001"}, prompter);
    ASSERT_EQ(done.checkedOut, QStringList({"A-001"}));
    SqlResult rs;
    ASSERT_TRUE(db().select("select xiji,fufei,DanHo from AddfeiJILU where jitype=0", {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    // xiji is the full charge with the goods already in it; fufei states the goods part, so the
    // two must not be added up.
    EXPECT_DOUBLE_EQ(rs.number(0, "xiji"), charged);
    EXPECT_DOUBLE_EQ(rs.number(0, "fufei"), 6);
    EXPECT_EQ(rs.text(0, "DanHo"), o->danHo);
    EXPECT_DOUBLE_EQ(number("select fufei from JILU"), 6);
    // The order belonged to that session; the machine's next one starts afresh.
    EXPECT_EQ(s->DanHo, "-");
    EXPECT_DOUBLE_EQ(s->fufei, 0);
}

TEST_F(SalesTest, ShiftRecordsShowTheGoodsOfMachineAndCounterOrders)
{
    stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 50);
    auto machine = sales->beginMachineSale(s, "Admin", prompter);
    pick(*machine, "111", 3);
    // The counter sale gets its own number while the machine's order is still open, so the totals
    // 3 x 3 = 9 and 1 x 3 = 3 stay apart.
    SaleOrder counter = counterOrder();
    pick(counter, "111", 1);
    ShiftStore shifts(*data);
    EXPECT_DOUBLE_EQ(shifts.orderGoodsTotal(machine->danHo), 9);
    EXPECT_DOUBLE_EQ(shifts.orderGoodsTotal(counter.danHo), 3);
}

TEST_F(SalesTest, SessionEndedWhileTheDialogWasOpenIsLeftAlone)
{
    const qint64 cola = stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 50);
    auto o = sales->beginMachineSale(s, "Admin", prompter);
    pick(*o, "111", 1);
    const qint64 line = sales->orderLines(o->danHo).at(0).id;
    // The customer checks out (the dialog is still open), a new one starts.
    ASSERT_EQ(ops->checkout().checkoutMachines({"A-001"}, prompter).checkedOut.size(), 1);
    OpeningValues v;
    v.deposit = 10;
    ops->opening().openMachines({"A-001"}, v, prompter);
    // The machine is billing again, so checking just for a running session would let the old
    // dialog sell to the new customer.
    ASSERT_TRUE(s->fupro);
    prompter.messages.clear();
    EXPECT_EQ(pick(*o, "111", 1).outcome, PickOutcome::SessionEnded);
    EXPECT_EQ(prompter.messages, QStringList({"这台电脑已经结账了，不能再改它的商品。"}));
    EXPECT_FALSE(sales->removeLine(*o, line, prompter));
    // Closing the old dialog must not write its surcharge or order number into the new session.
    sales->finish(*o);
    EXPECT_DOUBLE_EQ(s->fufei, 0);
    EXPECT_EQ(s->DanHo, "-");
    // 10 - 1 = 9: the refused pick took nothing and the refused removal gave nothing back.
    EXPECT_EQ(stockOf(cola), 9);
    EXPECT_EQ(lineCount(), 1);
}

TEST_F(SalesTest, ReportPagesNewestFirstAndDeletesWithoutReturningStock)
{
    const qint64 cola = stock("可乐", 100, 3, "111");
    SaleOrder o = counterOrder();
    for (int i = 0; i < 5; ++i) {
        clock.advanceMinutes(1);
        // Quantities 1 to 5 make each line recognisable and add up to 15 bottles, or 45 yuan.
        pick(o, "111", i + 1);
    }
    EXPECT_EQ(sales->reportCount(), 5);
    EXPECT_DOUBLE_EQ(sales->reportTotal(), 45);
    // Added up in slices, the footer comes to the same.
    const qint64 last = sales->lastLineId();
    double sliced = 0;
    // Neighbouring slices share a bound, as in 0 to 2 and 2 to 4, so a line whose id is the bound
    // may be counted in just one of them.
    for (qint64 from = 0; from < last; from += 2)
        sliced += sales->reportTotalBetween(from, from + 2);
    EXPECT_DOUBLE_EQ(sliced, 45);
    const std::vector<SaleLine> first = sales->reportPage(0, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].cinputsu, 5);
    EXPECT_EQ(first[1].cinputsu, 4);
    // The next page is asked for by the last id of the page before, which is not repeated: after 5
    // and 4 come 3, 2 and 1.
    const std::vector<SaleLine> next = sales->reportPage(first.back().id, 10);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next.back().cinputsu, 1);
    prompter.yesAnswer = false;
    // Answering no must leave the line in place, as the delete right after it relies on.
    EXPECT_FALSE(sales->deleteReportLine(first[0].id, prompter));
    prompter.yesAnswer = true;
    ASSERT_TRUE(sales->deleteReportLine(first[0].id, prompter));
    EXPECT_EQ(sales->reportCount(), 4);
    // The deleted line held 5 x 3 = 15, so 45 - 15 = 30.
    EXPECT_DOUBLE_EQ(sales->reportTotal(), 30);
    // 100 - 15 = 85, although the line for 5 bottles is gone: unlike removeLine, the report
    // deletes just the entry.
    EXPECT_EQ(stockOf(cola), 85);
}

TEST_F(SalesTest, ReportRefusesToDeleteALineOfAMachineStillBilling)
{
    stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 50);
    auto o = sales->beginMachineSale(s, "Admin", prompter);
    pick(*o, "111", 1);
    const qint64 line = sales->reportPage(0, 1).at(0).id;
    // The session still owes this line through its surcharge, so it cannot be dropped from the
    // report before checkout.
    EXPECT_FALSE(sales->deleteReportLine(line, prompter));
    EXPECT_TRUE(prompter.messages.last().contains("A-001")) << prompter.messages.last().toStdString();
    EXPECT_EQ(lineCount(), 1);
}
