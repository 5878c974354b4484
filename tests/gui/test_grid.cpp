// The grid editor TImageGrig and the rate dialog "费率设置：".
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "billing/rategrid.h"
#include "gui/imagegrig.h"
#include "gui/ratedialog.h"
#include "dialogsfixture.h"

namespace {
using Grid = DialogsFixture;

QPoint centre(const QRect &r) { return r.center(); }

// Unpacks the hex form in which the grid hands itself over into plain lines. A failed decode is
// reported but does not stop the caller, so a test that walks the whole list should assert its
// size before calling at().
QStringList decoded(const QString &hex)
{
    QStringList lines;
    EXPECT_TRUE(DesCompressHexTostr(hex, &lines));
    return lines;
}
} // namespace

// One row of the colour table: the price as typed, and the expected colour as 0xRRGGBB with no
// alpha byte.
struct ColourCase {
    const char *text;
    QRgb colour;
};

class GridColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(GridColour, FollowsTheRule)
{
    // Both sides pass through QColor::rgb(), which sets the alpha to opaque. The table's 0xFFFF00
    // is therefore compared as 0xFFFFFF00, and the rows can leave the alpha out.
    EXPECT_EQ(GridCellColor(QString::fromLatin1(GetParam().text)).rgb(), QColor(GetParam().colour).rgb())
        << GetParam().text;
}

// The colour depends on how the price is written, not on its numeric value: "1" is yellow, while
// "1.0" shares magenta with "10" because both give key 10. Colours are not unique either: "3.5"
// looks like "5", "12.5" like "2", and "101" like "1" and "11".
INSTANTIATE_TEST_SUITE_P(Table, GridColour,
                         ::testing::Values(ColourCase{"0", 0xFFFFFF}, ColourCase{"1", 0xFFFF00},
                                           ColourCase{"2", 0xFF0000}, ColourCase{"3", 0x0000FF},
                                           ColourCase{"4", 0x008000}, ColourCase{"5", 0x00FF00},
                                           ColourCase{"6", 0x00FFFF}, ColourCase{"7", 0x800000},
                                           ColourCase{"8", 0x808000}, ColourCase{"9", 0x800080},
                                           ColourCase{"10", 0xFF00FF}, ColourCase{"11", 0xFFFF00},
                                           ColourCase{"0.5", 0x00FF00},   // key 5
                                           ColourCase{"3.5", 0x00FF00},   // key 35
                                           ColourCase{"12.5", 0xFF0000},  // 125 -> 12
                                           ColourCase{"1.0", 0xFF00FF},   // key 10
                                           ColourCase{"101", 0xFFFF00}));

// A slot is day * 24 + hour with Monday as day 0, so Monday 08:00 is slot 8 and the last hour of
// Sunday is 6 * 24 + 23 = 167.
TEST(GridEditor, PaintingACellRangeSetsThoseSlotsAndStoresOnRelease)
{
    testApp();
    TImageGrig g;
    // Fills the 168 cells with "3" and sets the parameters to 1, 1, 0, which gives the checks
    // below a known background.
    g.Defaultjifei();
    QSignalSpy stored(&g, &TImageGrig::OnImageGrigEv);
    // The price a stroke paints. It is set before the press because the pressed cell takes it too.
    g.FeditText = "5";
    // Monday 08:00 to 10:00 in one stroke.
    QTest::mousePress(&g, Qt::LeftButton, {}, centre(g.cellRect(8)));
    QTest::mouseMove(&g, centre(g.cellRect(9)));
    QTest::mouseMove(&g, centre(g.cellRect(10)));
    // Nothing is stored while the button is down. A stroke over many cells gives one store at the
    // release instead of one per cell.
    EXPECT_EQ(stored.count(), 0);
    QTest::mouseRelease(&g, Qt::LeftButton, {}, centre(g.cellRect(10)));
    ASSERT_EQ(stored.count(), 1);
    // The signal's second argument is the complete grid in hex, not just the painted cells.
    const QStringList lines = decoded(stored.at(0).at(1).toString());
    // 7 * 24 = 168 price lines plus three parameter lines. This has to be an ASSERT, because the
    // loop below indexes up to 167.
    ASSERT_EQ(lines.size(), 171);
    // Checks the untouched slots as well, so a stroke that spills over to slot 7 or 11 fails here.
    for (int slot = 0; slot < 168; ++slot)
        EXPECT_EQ(lines.at(slot), (slot >= 8 && slot <= 10) ? "5" : "3") << slot;
    EXPECT_EQ(lines.mid(168), (QStringList{"1", "1", "0"}));
    EXPECT_EQ(g.cellColor(9), GridCellColor("5"));
    // Slots 8 to 10 belong to the first day, and its row is number 1 here, not 0.
    EXPECT_EQ(g.boldRow(), 1);
}

// A stroke that ends outside the cells keeps its paint but sends nothing. As each store carries
// the whole grid, the next completed stroke delivers the earlier cells too.
TEST(GridEditor, ReleaseOutsideTheCellsStoresNothingUntilTheNextStroke)
{
    testApp();
    TImageGrig g;
    g.Defaultjifei();
    QSignalSpy stored(&g, &TImageGrig::OnImageGrigEv);
    g.FeditText = "7";
    QTest::mousePress(&g, Qt::LeftButton, {}, centre(g.cellRect(24)));
    QTest::mouseRelease(&g, Qt::LeftButton, {}, centre(g.labelRect(3)));  // a day label
    EXPECT_EQ(stored.count(), 0);
    // A click is a press and a release in the same cell, so it is a complete stroke and triggers
    // the store that was still outstanding.
    QTest::mouseClick(&g, Qt::LeftButton, {}, centre(g.cellRect(167)));
    ASSERT_EQ(stored.count(), 1);
    const QStringList lines = decoded(stored.at(0).at(1).toString());
    // Slot 24, the first hour of the second day, comes from the first stroke. It would still read
    // "3" if the release on the label had undone the paint.
    EXPECT_EQ(lines.at(24), "7");
    EXPECT_EQ(lines.at(167), "7");
    EXPECT_EQ(lines.at(0), "3");
}

// Label 0 applies the four boxes to the whole grid: the first three become the parameter lines and
// the fourth the price of each cell. No default grid is loaded first, so the values checked can
// only come from the boxes.
TEST(GridEditor, FillAllTakesTheEditBoxes)
{
    testApp();
    TImageGrig g;
    QLineEdit e1("2"), e2("0.5"), e3("5"), e4("4.5");
    // The order of the arguments matters: boxes one to three are the parameters, box four is the
    // price.
    g.setEdits(&e1, &e2, &e3, &e4);
    QSignalSpy stored(&g, &TImageGrig::OnImageGrigEv);
    QSignalSpy params(&g, &TImageGrig::OnImageGrigfei);
    QTest::mousePress(&g, Qt::LeftButton, {}, centre(g.labelRect(0)));
    QTest::mouseRelease(&g, Qt::LeftButton, {}, centre(g.labelRect(0)));
    ASSERT_EQ(stored.count(), 1);
    // Filling sends the parameters in a signal of their own, next to the one that carries the
    // grid.
    ASSERT_EQ(params.count(), 1);
    const QStringList lines = decoded(stored.at(0).at(1).toString());
    ASSERT_EQ(lines.size(), 171);
    // None of the three parameters is "4.5", so a count of 168 over all 171 lines means that each
    // cell has it.
    EXPECT_EQ(lines.count("4.5"), 168);
    EXPECT_EQ(lines.mid(168), (QStringList{"2", "0.5", "5"}));
    EXPECT_DOUBLE_EQ(g.cellPrice(100), 4.5);
}

// The last three lines of a stored grid are the parameters and the ones before them the cells.
// Three lines are therefore a valid grid without cells, while two are too few and leave the
// previous state as it was.
TEST(GridEditor, LoadingShortGrids)
{
    testApp();
    TImageGrig g;
    // Starts with no cell set, so that cellSet(0) can show that the three-line grid brought none.
    g.clear();
    QSignalSpy stored(&g, &TImageGrig::OnImageGrigEv);
    QSignalSpy params(&g, &TImageGrig::OnImageGrigfei);
    // Three lines: no cell, but the parameters.
    g.setFeiHexStr(CompressHexTostr({"2", "0.5", "10"}));
    EXPECT_EQ(params.count(), 1);
    EXPECT_EQ(g.starfei, "2");
    EXPECT_EQ(g.hutime, "10");
    EXPECT_FALSE(g.cellSet(0));
    // Two lines: nothing changes.
    g.setFeiHexStr(CompressHexTostr({"9", "9"}));
    // Still one signal: the two-line grid is dropped before it can replace the parameters or
    // announce them.
    EXPECT_EQ(params.count(), 1);
    EXPECT_EQ(g.starfei, "2");
    // The default grid paints every cell in black.
    g.setFeiHexStr(QString::fromLatin1(kDefaultGridHex));
    EXPECT_TRUE(g.cellSet(167));
    EXPECT_EQ(g.cellText(167), "3");
    // None of the loads above raised the store signal, so showing a grid is not mistaken for an
    // edit by whoever saves on that signal.
    EXPECT_EQ(stored.count(), 0);
}

TEST_F(Grid, AreaWithoutAGridGetsTheDefaultStoredAtOnce)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    d.addArea("1号包间");
    ASSERT_EQ(d.areaName(), "1号包间");
    // Counted after the area was added, so the extra row below can only come from opening the page
    // with the grids.
    const qint64 before = count("select count(*) from jifeitble");
    d.pages()->setCurrentIndex(2);
    // Exactly one row more: the default is stored for the class whose tab is in front, not for
    // every class at once.
    EXPECT_EQ(count("select count(*) from jifeitble"), before + 1);
    EXPECT_EQ(count("select count(*) from jifeitble where qingyuName='1号包间' and cfeiName=?1", {d.classTabs()->tabText(d.classTabs()->currentIndex())}), 1);
    // Storing the default counts as a change, although the user has painted nothing.
    EXPECT_TRUE(d.feiedited);
}

TEST_F(Grid, PaintingInTheDialogStoresTheGridOfAreaAndClass)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    d.selectArea(0);  // 默认区域
    d.pages()->setCurrentIndex(2);
    TImageGrig *g = d.grid("临时卡");
    ASSERT_NE(g, nullptr);
    // Brings the tab of this grid to the front, as a user would before painting. The grid's parent
    // widget is the tab page.
    d.classTabs()->setCurrentIndex(d.classTabs()->indexOf(g->parentWidget()));
    // Box 3 holds the cell price, like the fourth box in the fill test. It is kept equal to
    // FeditText so that the two agree on the price to paint.
    d.rateEdit(3)->setText("6");
    g->FeditText = "6";
    QTest::mouseClick(g, Qt::LeftButton, {}, g->cellRect(30).center());
    // Read back from the database rather than from the widget, which shows that the click was
    // saved under this area and class.
    const QStringList lines = Getjifeistr(db(), "默认区域", "临时卡");
    ASSERT_EQ(lines.size(), 171);
    // Slot 30 is 24 + 6, the second day at 06:00. Its neighbour 31 must keep the default price.
    EXPECT_EQ(lines.at(30), "6");
    EXPECT_EQ(lines.at(31), "3");
    EXPECT_TRUE(d.feiedited);
}

TEST_F(Grid, RateChangeReRatesTheRunningSessions)
{
    // The session is opened under the old price first. The later checks on the same object then
    // show that a running session takes over new rates without being reopened.
    TLlves *s = session("A-01");
    OpeningValues v;
    v.deposit = 10;
    ASSERT_EQ(ops->opening().openMachines({"A-01"}, v, prompter).opened, QStringList{"A-01"});
    ASSERT_EQ(s->UsefeiList().value(0), "3");
    // Plays the user while openRateDialog() shows its dialog. Returning true confirms it.
    answer = [](QDialog &dlg) {
        // A cast to a reference throws if some other dialog turns up, so the wrong window cannot
        // pass unnoticed.
        auto &d = dynamic_cast<TfeiluSetForm1 &>(dlg);
        d.selectArea(0);
        d.pages()->setCurrentIndex(2);
        TImageGrig *g = d.grid("临时卡");
        d.classTabs()->setCurrentIndex(d.classTabs()->indexOf(g->parentWidget()));
        d.rateEdit(0)->setText("1");
        d.rateEdit(1)->setText("1");
        d.rateEdit(2)->setText("0");
        d.rateEdit(3)->setText("6");
        // Label 0 copies the four boxes into the grid, so they have to be filled in before this
        // click.
        QTest::mouseClick(g, Qt::LeftButton, {}, g->labelRect(0).center());
        d.jifenEdit()->setText("10");
        return true;
    };
    ASSERT_TRUE(dialogs->openRateDialog(prompter));
    // The first and the last slot stand for the whole week, since the fill gave each cell the same
    // price.
    EXPECT_EQ(s->UsefeiList().value(0), "6");
    EXPECT_EQ(s->UsefeiList().value(167), "6");
    // Loads the settings afresh, so the value must have been saved and not merely kept in the
    // dialog.
    EXPECT_EQ(OperationsSettings::load().jifen, 10);
}

TEST_F(Grid, LevelsBonusesAndPackages)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    // The fixture's data may already hold levels, so the checks compare with this count instead of
    // a fixed number.
    const int levels = d.levelTable()->rowCount();
    Tfeiyangdenji l;
    l.cfeiName = "钻石会员";
    l.jifen = 500;
    l.feilu1 = 90;
    d.addLevel(l);
    ASSERT_EQ(d.levelTable()->rowCount(), levels + 1);
    // The new level is the last row, at the old row count. Column 1 shows feilu1 with a percent
    // sign.
    EXPECT_EQ(d.levelTable()->item(levels, 1)->text(), "90%");
    // Bonuses of the first level, shown when the tab opens.
    d.pages()->setCurrentIndex(4);
    const int bonuses = d.bonusTable()->rowCount();
    d.addBonus(100, 20);
    EXPECT_EQ(d.bonusTable()->rowCount(), bonuses + 1);
    d.deleteBonus(d.bonusTable()->rowCount() - 1);
    EXPECT_EQ(d.bonusTable()->rowCount(), bonuses);
    // A package for the default area.
    d.selectArea(0);
    const int packages = d.packageTable()->rowCount();
    Tdinfeibaotime p;
    p.yufei = 10;
    p.baoUstime = 300;
    p.t1 = QTime(23, 0);
    p.t2 = QTime(8, 0);
    p.qingcName = "通霄";
    p.yestongxiaoed = 4;
    d.addPackage(p);
    ASSERT_EQ(d.packageTable()->rowCount(), packages + 1);
    // Asks the database for the saved values, because the table's row count would not show a field
    // that was lost on the way.
    EXPECT_EQ(count("select count(*) from dinfeibaotime where qingcName='通霄' and yestongxiaoed=4 and baoUstime=300"), 1);
    EXPECT_TRUE(d.feiedited);
}

TEST_F(Grid, ScreenshotOfTheRateDialog)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    d.selectArea(0);
    d.pages()->setCurrentIndex(2);
    TImageGrig *g = d.activeGrid();
    ASSERT_NE(g, nullptr);
    g->FeditText = "5";
    // One stroke over 15 cells, 8 to 22. The moves visit each cell in turn and the release ends it
    // on the last.
    QTest::mousePress(g, Qt::LeftButton, {}, g->cellRect(8).center());
    for (int slot = 9; slot <= 22; ++slot)
        QTest::mouseMove(g, g->cellRect(slot).center());
    QTest::mouseRelease(g, Qt::LeftButton, {}, g->cellRect(22).center());
    g->FeditText = "2.5";
    // A second stroke with its own price. Slot 150 is 6 * 24 + 6, the seventh day at 06:00.
    QTest::mouseClick(g, Qt::LeftButton, {}, g->cellRect(150).center());
    const QString path = saveScreenshot(d, "rate_dialog");
    EXPECT_GT(QFile(path).size(), 0);
    // What the picture shows: the dialog's caption, Monday 08:00-22:00 at 5
    // yuan, one cell at 2.5, the rest at the default price.
    EXPECT_EQ(d.windowTitle(), "费率设置：");
    for (int slot = 8; slot <= 22; ++slot)
        EXPECT_DOUBLE_EQ(g->cellPrice(slot), 5) << slot;
    EXPECT_DOUBLE_EQ(g->cellPrice(150), 2.5);
    EXPECT_DOUBLE_EQ(g->cellPrice(7), 3);
}

TEST_F(Grid, TableEditorsChangeTheClickedRowOnly)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    d.selectArea(0);
    // The buttons are found by name, prefix plus action. Adding needs no row and is enabled from
    // the start, while editing and deleting wait for a clicked row.
    for (const char *prefix : {"level", "package", "bonus"}) {
        EXPECT_TRUE(d.button(QString(prefix) + "Add")->isEnabled()) << prefix;
        EXPECT_FALSE(d.button(QString(prefix) + "Edit")->isEnabled()) << prefix;
        EXPECT_FALSE(d.button(QString(prefix) + "Delete")->isEnabled()) << prefix;
    }
    // Levels: a click enables "修改" and "删除"; rows that do not exist change nothing.
    ASSERT_GT(d.levelTable()->rowCount(), 0);
    // visualItemRect() gives viewport coordinates and a table receives its mouse events through
    // the viewport, so the click is sent there and not to the table itself.
    QTest::mouseClick(d.levelTable()->viewport(), Qt::LeftButton, {},
                      d.levelTable()->visualItemRect(d.levelTable()->item(0, 0)).center());
    EXPECT_TRUE(d.button("levelEdit")->isEnabled());
    EXPECT_TRUE(d.button("levelDelete")->isEnabled());
    EXPECT_FALSE(d.button("packageEdit")->isEnabled()) << "each editor enables its own buttons";
    const int levels = d.levelTable()->rowCount();
    Tfeiyangdenji l;
    l.cfeiName = "铂金会员";
    l.feilu1 = 80;
    // Valid rows run from 0 to levels - 1, so this is one past the end and the next call one
    // before the start. Both must leave the table, the database and feiedited alone.
    d.updateLevel(levels, l);
    d.deleteLevel(-1);
    EXPECT_FALSE(d.feiedited);
    EXPECT_EQ(count("select count(*) from feiyangdenji where cfeiName='铂金会员'"), 0);
    d.updateLevel(levels - 1, l);
    EXPECT_EQ(d.levelTable()->item(levels - 1, 0)->text(), "铂金会员");
    EXPECT_EQ(d.levelTable()->item(levels - 1, 1)->text(), "80%");
    EXPECT_TRUE(d.feiedited);
    d.deleteLevel(levels - 1);
    EXPECT_EQ(d.levelTable()->rowCount(), levels - 1);
    EXPECT_EQ(count("select count(*) from feiyangdenji where cfeiName='铂金会员'"), 0);

    // Packages of the selected area.
    Tdinfeibaotime p;
    p.yufei = 10;
    p.baoUstime = 300;
    p.qingcName = "包时开通";
    d.addPackage(p);
    const int last = d.packageTable()->rowCount() - 1;
    ASSERT_GE(last, 0);
    p.yufei = 99;
    p.qingcName = "晚市";
    p.yestongxiaoed = 3;
    // Raising the price from 10 to 99 also moves the row, as the table is sorted by price. The
    // deletion below therefore asks for the last row again instead of reusing this index.
    d.updatePackage(last, p);
    EXPECT_EQ(count("select count(*) from dinfeibaotime where qingyuName='默认区域' and qingcName='晚市' and yufei=99"), 1);
    d.deletePackage(d.packageTable()->rowCount() - 1);  // the dearest, in price order
    EXPECT_EQ(count("select count(*) from dinfeibaotime where qingcName='晚市'"), 0);

    // Bonuses of the level shown on the bonus page.
    d.pages()->setCurrentIndex(4);
    d.addBonus(50, 5);
    const int bonus = d.bonusTable()->rowCount() - 1;
    ASSERT_GE(bonus, 0);
    d.updateBonus(bonus, 60, 8);
    EXPECT_EQ(d.bonusTable()->item(bonus, 0)->text(), "60");
    EXPECT_EQ(d.bonusTable()->item(bonus, 1)->text(), "8");
    d.deleteBonus(bonus);
    EXPECT_EQ(count("select count(*) from feiyangAddfeiYaofei where usfei=60"), 0);
}

TEST_F(Grid, MachinesMoveIntoAndOutOfAnArea)
{
    TfeiluSetForm1 d(db(), *list, prompter, clock.now().date());
    d.addArea("1号包间");
    ASSERT_EQ(d.areaName(), "1号包间");
    ASSERT_EQ(d.areaMachines()->count(), 0);
    // At least two free machines are needed, so that moving the selected one and moving all give
    // different results.
    const int free = d.freeMachines()->count();
    ASSERT_GE(free, 2);
    d.freeMachines()->item(0)->setSelected(true);
    // false moves the selected entries, true moves all of them. moveOutOfArea() takes the same
    // flag.
    d.moveIntoArea(false);
    EXPECT_EQ(d.areaMachines()->count(), 1);
    EXPECT_EQ(d.freeMachines()->count(), free - 1);
    d.moveIntoArea(true);
    // The one moved before plus the remaining free - 1 make up all the free machines.
    EXPECT_EQ(d.areaMachines()->count(), free);
    EXPECT_EQ(d.freeMachines()->count(), 0);
    d.areaMachines()->item(0)->setSelected(true);
    d.moveOutOfArea(false);
    EXPECT_EQ(d.areaMachines()->count(), free - 1);
    d.moveOutOfArea(true);
    EXPECT_EQ(d.areaMachines()->count(), 0);
    EXPECT_EQ(d.freeMachines()->count(), free);
    EXPECT_TRUE(d.feiedited);
}
