// The goods windows and dialogs driven offscreen, as a cashier would use
// them, with screenshots for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "common/helpers.h"
#include "goods/goodsinput.h"
#include "gui/articledialog.h"
#include "gui/categorydialog.h"
#include "gui/goodspanel.h"
#include "gui/goodswindow.h"
#include "gui/saledialog.h"
#include "gui/salesreport.h"
#include "salesfixture.h"

namespace {

// A process can hold only one QApplication, so the first call creates it and later tests share it;
// it is not deleted.
QApplication &testApp()
{
    // QApplication refers to argc and argv for as long as it lives, so they must not be ordinary
    // locals.
    static int argc = 1;
    static char name[] = "test_goods_gui";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // Must be set before the constructor, which chooses the platform plugin; the tests then
        // need no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Leaves the widget shown. Events are processed before the grab so that pending layout and updates
// get into the picture.
void screenshot(QWidget &w, const QString &name)
{
    QDir().mkpath(QStringLiteral(LT_SCREENSHOT_DIR));
    w.show();
    QApplication::processEvents();
    w.grab().save(QStringLiteral(LT_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

QStringList column(const FooterGrid *grid, int c)
{
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->cell(r, c);
    return out;
}

struct GoodsGuiTest : SalesFixture {
    // The application comes first, since no widget can be made without it. A fatal failure in the
    // base SetUp returns only from that function; the macro stops this one too, and gtest then
    // skips the test body.
    void SetUp() override
    {
        testApp();
        ASSERT_NO_FATAL_FAILURE(SalesFixture::SetUp());
    }
    // The click goes to the viewport, because visualRect is in its coordinates and it receives the
    // view's mouse events. Show the window first, so that the row has a place on it.
    void clickRow(QTableView *view, int row)
    {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
};

} // namespace

TEST_F(GoodsGuiTest, GoodsWindowShowsStockTotalsAndFiltersByCategory)
{
    addCategory("FCS", "零食");  // FCS002
    // The third argument is the selling price, the last the purchase price. The totals use the
    // latter: 10 * 2.00 + 4 * 2.50 = 30.00, in the footer and as the running total of the last
    // row.
    stock("可乐", 10, 3, "111", "FCS001", 2);
    stock("薯片", 4, 5, "222", "FCS002", 2.5);
    GoodsWindow w(*catalog, "Admin", prompter);
    w.show();
    EXPECT_EQ(w.windowTitle(), "商品管理");
    EXPECT_TRUE(w.tree()->topLevelItem(0)->isExpanded());
    EXPECT_EQ(w.statusCode()->text(), "FCS");
    EXPECT_EQ(column(w.grid(), 0), QStringList({"可乐", "薯片"}));
    EXPECT_EQ(w.grid()->footerText(0), "小计");
    EXPECT_EQ(w.grid()->footerText(2), "14");
    EXPECT_EQ(w.grid()->footerText(5), "￥30.00");
    EXPECT_EQ(w.grid()->model()->cell(1, 6), "￥30.00");  // running total
    EXPECT_EQ(w.grid()->model()->cell(0, 4), "￥2.00");
    EXPECT_FALSE(w.button("修改")->isEnabled());
    screenshot(w, "goods_window");
    w.tree()->selectCode("FCS002");
    EXPECT_EQ(w.statusCode()->text(), "FCS002");
    EXPECT_EQ(column(w.grid(), 0), QStringList({"薯片"}));
    clickRow(w.grid()->view(), 0);
    EXPECT_TRUE(w.button("修改")->isEnabled());
    EXPECT_TRUE(w.button("删除")->isEnabled());
}

TEST_F(GoodsGuiTest, StockInThroughTheArticleDialog)
{
    GoodsWindow w(*catalog, "小王", prompter);
    // Selected before addStock, because the dialog starts with the window's current category.
    w.tree()->selectCode("FCS001");
    QStringList titles;
    // The runner takes the place of running the dialog modally, and its return value is the result
    // the window gets. Returning a.result() lets a refused confirm() count as rejected.
    w.setDialogRunner([&](QDialog &d) {
        titles << d.windowTitle();
        auto &a = static_cast<ArticleDialog &>(d);
        EXPECT_EQ(a.categoryBox()->currentData().toString(), "FCS001");
        a.nameBox()->setEditText("红牛");
        // Setting the text does not move the focus, so the step for leaving the name box is called
        // by hand. It fills in the bar code, which the next check reads.
        a.nameLeft();
        // A new article: the generated bar code, the default quantity.
        EXPECT_EQ(a.field(ArticleField::Barcode)->text(), GoodsInput::GeneratedBarcode("红牛"));
        a.field(ArticleField::Quantity)->setText("24");
        a.field(ArticleField::RetailPrice)->setText("6");
        screenshot(a, "goods_article_dialog");
        a.confirm();
        return a.result();
    });
    w.addStock();
    // Also proves that the runner ran exactly once; the checks inside it would otherwise be
    // skipped without notice.
    EXPECT_EQ(titles, QStringList({"添加商品："}));
    EXPECT_EQ(column(w.grid(), 0), QStringList({"红牛"}));
    EXPECT_EQ(w.grid()->model()->cell(0, 2), "24");
    EXPECT_EQ(text("select zibanwanli from Sainbin"), "小王");
}

TEST_F(GoodsGuiTest, ArticleDialogPrefillsAndPutsTheCursorIntoARefusedBox)
{
    stock("红茶", 5, 3.5, "6900000000001", "FCS001", 1.8);
    ArticleDialog d(*catalog, "Admin", prompter, "FCS001", "饮料");
    d.show();
    EXPECT_EQ(d.nameBox()->count(), 1);  // the names stocked in the category
    d.nameBox()->setEditText("红茶");
    d.nameLeft();
    EXPECT_EQ(d.field(ArticleField::Barcode)->text(), "6900000000001");
    EXPECT_EQ(d.field(ArticleField::PurchasePrice)->text(), "1.8");
    EXPECT_EQ(d.field(ArticleField::RetailPrice)->text(), "3.5");
    d.field(ArticleField::PurchasePrice)->setText("1.8元");
    d.confirm();
    // Rejected is also a dialog's initial result, so it is the message, the focus and the
    // unchanged row count that show a refusal with nothing written.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(prompter.messages.last(), "进货单价要填不小于0的金额，最多两位小数，例如 3.50。");
    // focusWidget() names the focused box within the dialog even when the window itself is not
    // active.
    EXPECT_EQ(d.focusWidget(), d.field(ArticleField::PurchasePrice));
    EXPECT_EQ(count("select count(*) from Sainbin"), 1);
    // "浏览..." picks another category.
    addCategory("FCS", "零食");
    d.setDialogRunner([](QDialog &picker) {
        auto &c = static_cast<CategoryDialog &>(picker);
        c.tree()->selectCode("FCS002");
        return int(QDialog::Accepted);
    });
    d.browse();
    EXPECT_EQ(d.categoryBox()->currentData().toString(), "FCS002");
    EXPECT_EQ(d.categoryBox()->count(), 1);
}

TEST_F(GoodsGuiTest, CategoryDialogButtonsFollowTheSelectedNode)
{
    // 碳酸 gets FCS001001 and 可乐类 below it FCS001001001. That is depth 3, where no further level is
    // possible, so " 添加" is off.
    addCategory("FCS001", "碳酸");
    addCategory("FCS001001", "可乐类");
    CategoryDialog d(*catalog, CategoryDialog::Mode::Edit, prompter);
    d.show();
    EXPECT_EQ(d.windowTitle(), "商品分类");
    // The last node built is selected: depth 3, a leaf.
    EXPECT_EQ(d.selectedCode(), "FCS001001001");
    EXPECT_FALSE(d.button(" 添加")->isEnabled());
    EXPECT_TRUE(d.button("确定(&Y)")->isEnabled());
    d.tree()->selectCode("FCS");
    EXPECT_TRUE(d.button(" 添加")->isEnabled());
    EXPECT_FALSE(d.button("删除")->isEnabled());
    EXPECT_FALSE(d.button("分类改名")->isEnabled());
    EXPECT_FALSE(d.button("确定(&Y)")->isEnabled());  // not a leaf
    // " 添加" asks for the name and selects the new node.
    d.tree()->selectCode("FCS001");
    // Set beforehand, because click() runs the whole handler, question included, before it
    // returns.
    prompter.valueAnswer = "果汁";
    d.button(" 添加")->click();
    EXPECT_EQ(d.selectedCode(), "FCS001002");
    EXPECT_EQ(d.tree()->currentItem()->text(0), "果汁");
    EXPECT_EQ(d.contextMenu()->actions().size(), 3);
    screenshot(d, "goods_category_dialog");
    EXPECT_FALSE(d.tree()->acceptDrops());  // moves only in the picker
}

TEST_F(GoodsGuiTest, DroppingANodeInThePickerMovesTheCategoryAndItsStock)
{
    addCategory("FCS", "零食");        // FCS002
    addCategory("FCS001", "碳酸");     // FCS001001
    stock("可乐", 5, 3, "111", "FCS001001");
    CategoryDialog d(*catalog, CategoryDialog::Mode::Picker, prompter);
    d.show();
    ASSERT_TRUE(d.tree()->acceptDrops());
    CategoryTreeView *tree = d.tree();
    tree->selectCode("FCS001001");
    QTreeWidgetItem *target = tree->itemFor("FCS002");
    const QPoint at = tree->visualItemRect(target).center();
    // The tree's own drag: its node as item data, entered, moved, dropped.
    std::unique_ptr<QMimeData> mime(tree->model()->mimeData({tree->currentIndex()}));
    // Enter, move and drop follow each other as in a real drag. The point is the middle of the
    // target's row in viewport coordinates, so the drop lands on the item and not between two
    // rows.
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // FCS002 has no child yet, so the moved category becomes 001 under it. The stock row carries
    // the code too and has to change along with it, or the goods would stay under the old code.
    EXPECT_EQ(text("select bianma from Saincatype where cName='碳酸'"), "FCS002001");
    EXPECT_EQ(text("select bianma from Sainbin where cName='可乐'"), "FCS002001");
    ASSERT_NE(tree->itemFor("FCS002001"), nullptr);
    EXPECT_EQ(tree->itemFor("FCS002001")->parent(), tree->itemFor("FCS002"));
    EXPECT_EQ(d.selectedCode(), "FCS002001");  // the moved node, shown
    // Onto its own child: told, nothing moves.
    tree->dropOnto(tree->itemFor("FCS002"), tree->itemFor("FCS002001"));
    EXPECT_EQ(prompter.messages.last(), "不能把分类移到它自己或它的下级分类里。");
    EXPECT_EQ(text("select bianma from Saincatype where cName='零食'"), "FCS002");
    screenshot(d, "goods_category_picker");
}

TEST_F(GoodsGuiTest, PickerCopiesTheClickedNameAndAScannerPicksAtOnce)
{
    // Two stock rows of one article get a line each in the grid, but the quantity limit is per
    // article: 2 + 5 = 7.
    stock("可乐", 2, 3, "6901234567892");
    stock("可乐", 5, 3, "6901234567892");
    stock("薯片", 4, 5, "222");
    ArticlePicker p(*sales);
    p.show();
    EXPECT_EQ(p.windowTitle(), "卖商品");
    EXPECT_EQ(column(p.grid(), 0), QStringList({"可乐", "可乐", "薯片"}));
    EXPECT_EQ(column(p.grid(), 1), QStringList({"2", "5", "4"}));
    EXPECT_EQ(p.quantityBox()->value(), 1);
    clickRow(p.grid()->view(), 0);
    EXPECT_EQ(p.nameEdit()->text(), "可乐");
    EXPECT_EQ(p.quantityBox()->maximum(), 7);  // the article's stock over both rows
    screenshot(p, "goods_picker");
    // A scanner: the code with its leading zero, then Enter.
    ArticlePicker scan(*sales);
    scan.show();
    QApplication::setActiveWindow(&scan);
    scan.nameEdit()->setFocus();
    QTest::keyClicks(scan.nameEdit(), "06901234567892");
    QTest::keyClick(scan.nameEdit(), Qt::Key_Return);
    EXPECT_EQ(scan.result(), QDialog::Accepted);
    // The picker passes on the 14 characters as typed. The pick below still finds the article
    // stocked under 13 digits, so the extra zero is dropped there and not in the dialog.
    EXPECT_EQ(scan.request().text, "06901234567892");
    SaleOrder o = *sales->beginCounterSale("Admin", prompter);
    EXPECT_EQ(sales->pick(o, scan.request(), prompter).outcome, PickOutcome::Added);
}

TEST_F(GoodsGuiTest, CounterSaleDialogAddsRemovesAndBooksTheMoney)
{
    stock("可乐", 10, 3, "111");
    stock("薯片", 10, 4.5, "222");
    int pickers = 0;
    QStringList picks = {"111", "222"};
    // The lambda plays the cashier in the sale dialog, and the runner set inside it does the same
    // for each picker that dialog opens.
    const bool shown = RunCounterSale(*sales, "小王", prompter, nullptr, [&](QDialog &d) {
        auto &sale = static_cast<SaleDialog &>(d);
        EXPECT_EQ(sale.windowTitle(), "出售商品");
        EXPECT_EQ(sale.orderLabel()->text(), "SA20261214001");
        EXPECT_EQ(sale.moneyLabel()->text(), "");
        EXPECT_EQ(sale.statusLabel()->text(), "该商品");
        sale.setDialogRunner([&](QDialog &picker) {
            ++pickers;
            auto &p = static_cast<ArticlePicker &>(picker);
            p.nameEdit()->setText(picks.takeFirst());
            p.quantityBox()->setValue(2);
            return int(QDialog::Accepted);
        });
        sale.button("选择商品")->click();
        sale.button("选择商品")->click();
        EXPECT_EQ(column(sale.grid(), 0), QStringList({"可乐", "薯片"}));
        // Two of each: 2 * 3 = 6.00 and 2 * 4.50 = 9.00, together the 15.00 of the footer.
        EXPECT_EQ(column(sale.grid(), 4), QStringList({"6.00", "9.00"}));
        EXPECT_EQ(column(sale.grid(), 5), QStringList({"小王", "小王"}));
        EXPECT_EQ(sale.grid()->footerText(0), "小计");
        EXPECT_EQ(sale.grid()->footerText(4), "￥15.00");
        EXPECT_EQ(sale.grid()->footer()->item(0, 4)->background().color(), QColor(Qt::yellow));
        EXPECT_EQ(sale.statusLabel()->text(), "已卖出：薯片 2瓶");
        // This also shows the dialog, which nothing else in this lambda does, and so gives the
        // rows a place for clickRow below.
        screenshot(sale, "goods_counter_sale");
        EXPECT_FALSE(sale.button("删除")->isEnabled());
        clickRow(sale.grid()->view(), 1);
        EXPECT_TRUE(sale.button("删除")->isEnabled());
        sale.button("删除")->click();
        EXPECT_EQ(sale.grid()->footerText(4), "￥6.00");
        EXPECT_FALSE(sale.button("删除")->isEnabled());
        sale.button("确定")->click();
        return sale.result();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(pickers, 2);
    // Only the line still there at "确定" is booked: 6 and not 15, in a single record.
    EXPECT_DOUBLE_EQ(number("select fufei from AddfeiJILU where jitype=4"), 6);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 1);
}

TEST_F(GoodsGuiTest, MachineSaleDialogShowsTheMoneyLeftAndSettlesTheSurcharge)
{
    stock("可乐", 10, 3, "111");
    TLlves *open = openMachine("A-001", 0);  // pays at checkout
    // The check below compares the whole list, so anything told while opening the machine must be
    // gone.
    prompter.messages.clear();
    RunMachineSale(*sales, open, "Admin", prompter, nullptr, [&](QDialog &d) {
        auto &sale = static_cast<SaleDialog &>(d);
        sale.show();
        // Runs the event loop for a moment, so that a message triggered by showing the dialog can
        // arrive.
        QTest::qWait(20);
        // Nothing prepaid: told at once that the money does not cover goods.
        EXPECT_EQ(prompter.messages, QStringList({"剩余钱不够买商品，请充值！！"}));
        EXPECT_EQ(sale.moneyLabel()->text(), "剩余金额：-1.00元");
        // Picks by name and leaves the quantity at its default of 1, hence 1 * 3.00 in the footer.
        sale.setDialogRunner([](QDialog &picker) {
            static_cast<ArticlePicker &>(picker).nameEdit()->setText("可乐");
            return int(QDialog::Accepted);
        });
        sale.button("选择商品")->click();
        EXPECT_EQ(sale.grid()->footerText(4), "￥3.00");
        screenshot(sale, "goods_machine_sale");
        sale.close();  // closed without "确定": the line stays
        return sale.result();
    });
    // Nothing was prepaid and "确定" was not pressed, yet the 3.00 of the line that stays is in
    // fufei after the run.
    EXPECT_DOUBLE_EQ(open->fufei, 3);
    EXPECT_EQ(count("select count(*) from ListSainbin"), 1);
}

TEST_F(GoodsGuiTest, ReportShowsNewestFirstWithTheFooterTotal)
{
    stock("可乐", 100, 3, "111");
    SaleOrder o = *sales->beginCounterSale("小王", prompter);
    // Different quantities tell the rows apart, and the minute between picks gives each its own
    // time: the clock starts at 10:00, so the third is at 10:03. The total is 3 * (1 + 2 + 3) =
    // 18.00.
    for (int q = 1; q <= 3; ++q) {
        clock.advanceMinutes(1);
        sales->pick(o, {"111", q, {}}, prompter);
    }
    SalesReportWindow w(*sales, prompter);
    w.show();
    EXPECT_EQ(w.windowTitle(), "商品出售情况：");
    EXPECT_EQ(column(w.grid(), 3), QStringList({"3", "2", "1"}));
    EXPECT_EQ(w.grid()->model()->cell(0, 5), "2026-12-14 10:03:00");
    // The total may come later than the rows, so the footer is read only once totalReady() holds;
    // QTRY_VERIFY keeps the event loop running meanwhile.
    QTRY_VERIFY(w.totalReady());
    EXPECT_EQ(w.grid()->footerText(4), "￥18.00");
    screenshot(w, "goods_sales_report");
    prompter.yesAnswer = true;
    // Row 0 is the newest sale, 3 * 3.00 = 9.00, so deleting it leaves 18.00 - 9.00 = 9.00.
    w.grid()->selectId(w.grid()->model()->idAt(0));
    w.deleteButton()->click();
    QTRY_VERIFY(w.totalReady());
    EXPECT_EQ(column(w.grid(), 3), QStringList({"2", "1"}));
    EXPECT_EQ(w.grid()->footerText(4), "￥9.00");
}

TEST_F(GoodsGuiTest, SidePanelShowsTheSelectedMachinesOrder)
{
    stock("可乐", 10, 3, "111");
    TLlves *s = openMachine("A-001", 50);
    GoodsSidePanel panel(*sales);
    panel.setSession(s);
    EXPECT_EQ(panel.titleLabel()->text(), "A-001：还没有买商品");
    auto o = sales->beginMachineSale(s, "Admin", prompter);
    sales->pick(*o, {"111", 2, {}}, prompter);
    // The pick went straight to sales and not through the panel, so the panel has to be told to
    // read the order again.
    panel.refresh();
    EXPECT_EQ(panel.titleLabel()->text(), "A-001：" + o->danHo);
    EXPECT_EQ(column(panel.grid(), 0), QStringList({"可乐"}));
    EXPECT_EQ(panel.grid()->footerText(2), "￥6.00");
    QStringList asked;
    // The panel does not sell anything itself: the button only reports the machine's name to
    // whoever is connected.
    QObject::connect(&panel, &GoodsSidePanel::sellRequested, [&](const QString &mi) { asked << mi; });
    panel.sellButton()->click();
    EXPECT_EQ(asked, QStringList({"A-001"}));
    screenshot(panel, "goods_side_panel");
    // No session is a valid state: the button goes off and the grid is emptied.
    panel.setSession(nullptr);
    EXPECT_FALSE(panel.sellButton()->isEnabled());
    EXPECT_EQ(panel.grid()->model()->rowCount(), 0);
}
