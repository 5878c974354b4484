// The console's goods entries and side panel over the service's goods:
// the stock and report windows behind their rights, a counter sale from
// the tool button, a sale to the selected machine from its menu entry.
#include "consolefixture.h"
#include "gui/goodsgrid.h"
#include "gui/goodspanel.h"
#include "gui/saledialog.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Stocks the shop with a single article for all the tests: bar code 111, ten in stock, at 3 each.
// The expected sums and stock counts below follow from these numbers.
struct ConsoleGoods : ConsoleFixture {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConsoleFixture::SetUp());
        GoodsCatalog &catalog = service->goodsCatalog();
        // The category comes first, because the article below refers to it by its code, FCS001.
        ASSERT_TRUE(catalog.addCategoryNamed(QStringLiteral("FCS"), QStringLiteral("饮料"), prompter));
        ArticleInput in;
        in.category = QStringLiteral("FCS001");
        in.name = QStringLiteral("可乐");
        in.barcode = QStringLiteral("111");
        in.quantity = QStringLiteral("10");
        in.retailPrice = QStringLiteral("3");
        in.unit = QStringLiteral("瓶");
        ASSERT_TRUE(catalog.stockIn(in, QStringLiteral("Admin"), prompter).ok);
    }
    // The cashier opens "选择商品" in the sale dialog and picks `quantity`
    // of bar code 111; every other dialog is cancelled.
    void pickCola(int quantity)
    {
        // The lambda is entered twice in one sale. The sale dialog calls choose(), which opens the
        // picker through the same runner, and the picker is answered before choose() returns. That
        // is why the sale's title is recorded ahead of the picker's.
        answer = [quantity](QDialog &d) {
            if (auto *sale = qobject_cast<SaleDialog *>(&d)) {
                sale->choose();
                return true;
            }
            if (auto *picker = qobject_cast<ArticlePicker *>(&d)) {
                // The picker's name field also takes a bar code, which singles out the article
                // without its name.
                picker->nameEdit()->setText(QStringLiteral("111"));
                picker->quantityBox()->setValue(quantity);
                return true;
            }
            return false;
        };
    }
    // The column "v" of the first row.
    double number(const QString &sql)
    {
        SqlResult rs;
        EXPECT_TRUE(data->db().select(sql, {}, &rs));
        // -1 stands for "no row", so a missing record cannot be mistaken for a sum or count of 0.
        // The query has to name its column "v".
        return rs.rowCount() > 0 ? rs.number(0, QStringLiteral("v")) : -1;
    }
};

} // namespace

TEST_F(ConsoleGoods, GoodsEntriesOpenTheirWindowsOnlyWithTheirRights)
{
    makeWindow();
    for (ConsoleAction a : {ConsoleAction::GoodsStock, ConsoleAction::GoodsSales, ConsoleAction::CounterSale,
                            ConsoleAction::CounterSaleButton, ConsoleAction::SellGoods})
        EXPECT_TRUE(window->hasAction(a)) << ConsoleActionCaption(a).toStdString();
    EXPECT_EQ(window->button(ConsoleAction::CounterSaleButton)->text(), QStringLiteral("出售商品"));
    EXPECT_EQ(window->action(ConsoleAction::CounterSale)->text(), QStringLiteral("出售商品"));
    EXPECT_EQ(window->action(ConsoleAction::GoodsStock)->text(), QStringLiteral("商品进货管理"));

    // An operator whose rights cover shift records but not goods.
    session().set(QStringLiteral("aaaa"), Rights::ShiftRecords);
    // trigger() returns true even when the right is missing; the refusal shows only in the message
    // and in the dialog that does not open.
    ASSERT_TRUE(window->trigger(ConsoleAction::GoodsStock));
    ASSERT_TRUE(window->trigger(ConsoleAction::GoodsSales));
    EXPECT_TRUE(dialogTitles.isEmpty());
    // One refusal for each of the two entries.
    EXPECT_EQ(prompter.messages.size(), 2);

    session().set(QStringLiteral("Admin"), Rights::Full);
    ASSERT_TRUE(window->trigger(ConsoleAction::GoodsStock));
    ASSERT_TRUE(window->trigger(ConsoleAction::GoodsSales));
    EXPECT_EQ(dialogTitles, (QStringList{"商品管理", "商品出售情况："}));
}

TEST_F(ConsoleGoods, CounterSaleFromTheToolButtonBooksItsMoney)
{
    makeWindow();
    pickCola(2);
    window->button(ConsoleAction::CounterSaleButton)->click();
    EXPECT_EQ(dialogTitles, (QStringList{"出售商品", "卖商品"}));
    // One sale is one entry, whatever the quantity.
    EXPECT_DOUBLE_EQ(number("select count(*) as v from ListSainbin"), 1);
    // Ten in stock less the two sold leaves 8.
    EXPECT_DOUBLE_EQ(number("select sum(cinputsu) as v from Sainbin"), 8);
    // 2 x 3 = 6 is booked at once, as no machine's bill will collect it later.
    EXPECT_DOUBLE_EQ(number("select fufei as v from AddfeiJILU where jitype=4 and caho='商品'"), 6);
}

TEST_F(ConsoleGoods, SidePanelShowsTheSelectedMachinesOrderAndSellsToIt)
{
    makeWindow();
    // Keeps the session, since its fufei is where the price of the goods must turn up.
    TLlves *s = bill(1, 0, 50, 0, 80);
    selectRows({1});
    // Called directly so that the panel is sure to turn to machine 1 before it is read.
    window->onMachineSelected(1);
    GoodsSidePanel *panel = window->goodsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->titleLabel()->text(), s->mi + QStringLiteral("：还没有买商品"));
    EXPECT_TRUE(panel->sellButton()->isEnabled());

    // "该机要买商品" from the machine menu.
    pickCola(2);
    ASSERT_TRUE(window->trigger(ConsoleAction::SellGoods));
    EXPECT_EQ(dialogTitles, (QStringList{"出售商品", "卖商品"}));
    // 2 x 3 = 6 goes onto the machine's own bill.
    EXPECT_DOUBLE_EQ(s->fufei, 6);
    EXPECT_EQ(panel->grid()->model()->rowCount(), 1);
    EXPECT_EQ(panel->grid()->model()->cell(0, 0), QStringLiteral("可乐"));
    EXPECT_EQ(panel->grid()->footerText(2), QStringLiteral("￥6.00"));

    // The panel's own button sells to the machine it shows.
    pickCola(1);
    // pickCola(1) has replaced the earlier answer, so this sale adds one bottle: 6 + 3 = 9.
    panel->sellButton()->click();
    EXPECT_DOUBLE_EQ(s->fufei, 9);
    EXPECT_EQ(panel->grid()->footerText(2), QStringLiteral("￥9.00"));
    // No money record for a machine's goods: they are paid at checkout.
    EXPECT_DOUBLE_EQ(number("select count(*) as v from AddfeiJILU where jitype=4"), 0);

    // The panel is one page of the left tabs, so it is brought to the front or the picture would
    // show another page.
    window->leftTabs()->setCurrentWidget(panel);
    window->resize(1100, 600);
    window->show();
    QApplication::processEvents();
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    ASSERT_TRUE(window->grab().save(dir + QStringLiteral("/console_goods_panel.png")));
}
