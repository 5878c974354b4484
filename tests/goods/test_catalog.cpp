// The goods catalog on a real database: categories, the category file,
// drag-and-drop moves, stock-in and the goods window's grid.
#include <QFile>

#include "common/ansi.h"
#include "goods/goodsinput.h"
#include "goodsfixture.h"

namespace {

// Turns categories and stock into short strings, so that a test can compare the whole state in one
// line and see that nothing else changed.
struct CatalogTest : GoodsFixture {
    QStringList categoryCodes()
    {
        QStringList out;
        // Gives entries such as "FCS001:饮料", in the order in which the catalog returns them.
        for (const CategoryRow &r : catalog->categories())
            out << r.code + ":" + r.name;
        return out;
    }
    QStringList stockCodes()
    {
        QStringList out;
        SqlResult rs;
        // Sorted by ID, so the rows come in the order of their stock-in, whatever codes they carry
        // later.
        EXPECT_TRUE(db().select("select cName, bianma from Sainbin order by ID", {}, &rs));
        for (int i = 0; i < rs.rowCount(); ++i)
            out << rs.text(i, "cName") + "@" + rs.text(i, "bianma");
        return out;
    }
    void writeCategoryFile(const QByteArray &bytes)
    {
        // Writes to the very path the import reads. Opening with WriteOnly empties an existing
        // file, so each call replaces the one before.
        QFile f(GoodsCatalog::categoryFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

} // namespace

// The root is a row of Saincatype itself, so the row counts in the tests below are one higher than
// the number of categories added.
TEST_F(CatalogTest, NewDatabaseHoldsOnlyTheRoot)
{
    EXPECT_EQ(categoryCodes(), QStringList({"FCS:商品分类"}));
}

// A child's code is its parent's code and a three-digit number with leading zeros. The run to 101
// passes both changes in the number of digits, 9 to 10 and 99 to 100, and ends with 102 rows
// including the root.
TEST_F(CatalogTest, ChildCodesCountUpToOneHundredAndOne)
{
    QStringList made;
    for (int i = 1; i <= 101; ++i)
        made << addCategory("FCS", QString("类%1").arg(i));
    EXPECT_EQ(made[0], "FCS001");
    EXPECT_EQ(made[9], "FCS010");
    EXPECT_EQ(made[99], "FCS100");
    EXPECT_EQ(made[100], "FCS101");
    EXPECT_EQ(count("select count(*) from Saincatype"), 102);
}

// Each level adds three digits: FCS001 is level one, FCS001001 level two and FCS001001001 level
// three, which may hold articles but no further level.
TEST_F(CatalogTest, DepthThreeCategoriesGetNoChildren)
{
    addCategory("FCS", "饮料");
    addCategory("FCS001", "碳酸");
    EXPECT_EQ(addCategory("FCS001001", "可乐类"), "FCS001001001");
    EXPECT_EQ(catalog->nextChildCode("FCS001001001"), "");
    // A usable name is ready, so the refusal can only come from the depth.
    prompter.valueAnswer = "更深";
    EXPECT_FALSE(catalog->addCategory("FCS001001001", prompter));
    EXPECT_EQ(prompter.messages.last(), "第三级分类下面不能再加分类。");
    EXPECT_EQ(count("select count(*) from Saincatype"), 4);
}

TEST_F(CatalogTest, AddAsksForTheNameAndRefusesEmptyOrLongNames)
{
    // The blanks around the name are there to be trimmed: the table must hold just the two
    // characters.
    prompter.valueAnswer = "  零食  ";
    EXPECT_EQ(catalog->addCategory("FCS", prompter), "FCS001");
    EXPECT_EQ(prompter.messages, QStringList({"名称："}));
    EXPECT_EQ(text("select cName from Saincatype where bianma='FCS001'"), "零食");
    // Blanks alone count as empty once trimmed, and 51 characters are too many.
    for (const QString &bad : {QString("   "), QString(51, QChar(u'长'))}) {
        prompter.valueAnswer = bad;
        EXPECT_FALSE(catalog->addCategory("FCS", prompter));
    }
    // No value at all stands for a cancelled question, which differs from an empty answer. The two
    // rows counted below are the root and the one good name.
    prompter.valueAnswer.reset();  // cancelled
    EXPECT_FALSE(catalog->addCategory("FCS", prompter));
    EXPECT_EQ(count("select count(*) from Saincatype"), 2);
}

TEST_F(CatalogTest, DeleteRemovesSubCategoriesButStockKeepsItsCodes)
{
    addCategory("FCS", "饮料");
    addCategory("FCS001", "碳酸");
    addCategory("FCS001001", "可乐类");
    addCategory("FCS", "零食");
    // This article sits two levels below the category that is deleted, so its code outlives the
    // category it names.
    stock("可乐", 5, 3, {}, "FCS001001");
    // With the answer no, all five rows stay: the root and the four added ones.
    prompter.yesAnswer = false;
    EXPECT_FALSE(catalog->deleteCategory("FCS001", prompter));
    EXPECT_EQ(prompter.messages.last(), "确定这个结点及下面的结点吗？");
    EXPECT_EQ(count("select count(*) from Saincatype"), 5);
    prompter.yesAnswer = true;
    EXPECT_TRUE(catalog->deleteCategory("FCS001", prompter));
    EXPECT_EQ(categoryCodes(), QStringList({"FCS:商品分类", "FCS002:零食"}));
    EXPECT_EQ(stockCodes(), QStringList({"可乐@FCS001001"}));
    // The root is refused even though the prompter would still answer yes.
    EXPECT_FALSE(catalog->deleteCategory("FCS", prompter));
    // A new category does not take the deleted codes that stock still carries.
    EXPECT_EQ(addCategory("FCS", "日用"), "FCS003");
    // Below a new parent the numbers begin again at 001.
    EXPECT_EQ(addCategory("FCS003", "纸巾"), "FCS003001");
}

TEST_F(CatalogTest, RenameAsksWithTheCurrentName)
{
    addCategory("FCS", "饮料");
    prompter.valueAnswer = "饮品";
    EXPECT_TRUE(catalog->renameCategory("FCS001", prompter));
    EXPECT_EQ(categoryCodes().last(), "FCS001:饮品");
    // An empty answer is refused, and the list at the end shows that the earlier new name is still
    // in place.
    prompter.valueAnswer = "";
    EXPECT_FALSE(catalog->renameCategory("FCS001", prompter));
    EXPECT_FALSE(catalog->renameCategory("FCS", prompter));
    EXPECT_EQ(categoryCodes(), QStringList({"FCS:商品分类", "FCS001:饮品"}));
}

TEST_F(CatalogTest, ExportWritesGbkLinesAndImportRestoresThem)
{
    addCategory("FCS", "饮料");
    addCategory("FCS001", "碳酸");
    // The apostrophe and the quotation marks must pass through the database and the file
    // unchanged.
    addCategory("FCS", "O'Brien \"零食\"");
    ASSERT_TRUE(catalog->exportCategories(prompter));
    QFile f(GoodsCatalog::categoryFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file has one "code;name" line for each category, the root included, with CR LF line ends
    // and GBK bytes.
    EXPECT_EQ(f.readAll(),
              Ansi::fromUnicode("FCS;商品分类\r\nFCS001;饮料\r\nFCS001001;碳酸\r\nFCS002;O'Brien \"零食\"\r\n"));
    const QStringList exported = categoryCodes();
    // The categories are changed in both directions, one branch deleted and one category added, so
    // the import has to replace the whole list. Merging would leave the added one behind. The same
    // yes also serves any question the import asks.
    prompter.yesAnswer = true;
    catalog->deleteCategory("FCS001", prompter);
    addCategory("FCS", "别的");
    ASSERT_TRUE(catalog->importCategories(prompter)) << prompter.messages.join("|").toStdString();
    EXPECT_EQ(categoryCodes(), exported);
}

TEST_F(CatalogTest, FailedImportKeepsTheOldCategories)
{
    writeCategoryFile(Ansi::fromUnicode("FCS;商品分类\r\nFCS001;饮料\r\nFCS002;零食\r\n"));
    addCategory("FCS", "原来的");
    // The database holds a category name that is not in the file, so a partial import would show
    // up in the comparison.
    const QStringList before = categoryCodes();
    prompter.yesAnswer = true;
    // An insert that fails after the delete ran, and a failed commit: both
    // leave the categories as they were.
    for (const char *fault : {"insert into Saincatype", "COMMIT"}) {
        db().injectFault(fault, 1);
        EXPECT_FALSE(catalog->importCategories(prompter)) << fault;
        EXPECT_TRUE(prompter.messages.last().startsWith("导入失败，原来的分类没有改变")) << fault;
        EXPECT_EQ(categoryCodes(), before) << fault;
    }
    // The same file goes in once no fault is left, so the failures came from the faults, and the
    // database is still usable after the rollbacks.
    ASSERT_TRUE(catalog->importCategories(prompter));
    EXPECT_EQ(categoryCodes(), QStringList({"FCS:商品分类", "FCS001:饮料", "FCS002:零食"}));
}

TEST_F(CatalogTest, BrokenOrForeignCategoryFilesAreRefusedWhole)
{
    addCategory("FCS", "原来的");
    const QStringList before = categoryCodes();
    // The bytes FF FE are the byte order mark of little-endian UTF-16. The text follows in the
    // machine's own byte order, two bytes for each QChar, hence the size times 2.
    QByteArray utf16("\xFF\xFE", 2);
    const QString u16 = QStringLiteral("FCS;商品分类\r\n");
    utf16.append(reinterpret_cast<const char *>(u16.utf16()), u16.size() * 2);
    struct Case {
        QByteArray bytes;
        QString message;
    } cases[] = {
        {Ansi::fromUnicode("FCS;商品分类\r\n饮料\r\n"), "saintype.tyd 第2行有错：没有分号“;”。没有导入。"},
        {Ansi::fromUnicode("FCS;商品分类\r\nFCS01;饮料\r\n"), "saintype.tyd 第2行有错：编码“FCS01”不对。没有导入。"},
        {Ansi::fromUnicode("FCS;商品分类\r\nFCS001;\r\n"), "saintype.tyd 第2行有错：没有分类名称。没有导入。"},
        {Ansi::fromUnicode("FCS;商品分类\r\nFCS001;a\r\nFCS001;b\r\n"),
         "saintype.tyd 第3行有错：编码“FCS001”重复。没有导入。"},
        {Ansi::fromUnicode("FCS001;饮料\r\n"), "saintype.tyd 里没有根分类“FCS”，没有导入。"},
        {QStringLiteral("FCS;商品分类\r\nFCS001;饮料\r\n").toUtf8(), "saintype.tyd 不是GBK编码的文本文件，没有导入。"},
        {utf16, "saintype.tyd 不是GBK编码的文本文件，没有导入。"},
        {QByteArray("FCS;\xff\xff\r\n"), "saintype.tyd 不是GBK编码的文本文件，没有导入。"},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(writeCategoryFile(c.bytes));
        // Cleared for each case, so the comparison below also proves that the refusal is the only
        // message and that no question was asked before it.
        prompter.messages.clear();
        EXPECT_FALSE(catalog->importCategories(prompter));
        EXPECT_EQ(prompter.messages, QStringList({c.message}));
        EXPECT_EQ(categoryCodes(), before);
    }
    // A missing file has a message of its own and is not treated as an empty list.
    QFile::remove(GoodsCatalog::categoryFileName());
    prompter.messages.clear();
    EXPECT_FALSE(catalog->importCategories(prompter));
    EXPECT_EQ(prompter.messages, QStringList({"找不到分类文件 saintype.tyd，没有导入。"}));
}

TEST_F(CatalogTest, MoveRecodesChildrenAndTheirStockInOneTransaction)
{
    addCategory("FCS", "饮料");      // FCS001
    addCategory("FCS001", "碳酸");   // FCS001001
    addCategory("FCS001001", "可乐"); // FCS001001001
    addCategory("FCS", "零食");      // FCS002
    addCategory("FCS002", "膨化");   // FCS002001
    stock("百事", 3, 3, {}, "FCS001001");
    stock("可口", 4, 3, {}, "FCS001001001");
    stock("薯片", 5, 4, {}, "FCS002001");
    // (2,2): FCS001001 becomes a child of FCS002001, its child a further one.
    EXPECT_EQ(catalog->moveCategory("FCS001001", "FCS002001", prompter), std::optional<QString>("FCS002001001"));
    // The moved category lands on level three, which can have no children. Its own child therefore
    // becomes its neighbour: FCS001001001 turns into FCS002001002 beside FCS002001001, and not
    // into a code one level deeper.
    EXPECT_EQ(categoryCodes(), QStringList({"FCS:商品分类", "FCS001:饮料", "FCS002:零食", "FCS002001:膨化",
                                            "FCS002001001:碳酸", "FCS002001002:可乐"}));
    // Each stock row follows its category to the new code, while the row that was already under
    // the target keeps its own.
    EXPECT_EQ(stockCodes(), QStringList({"百事@FCS002001001", "可口@FCS002001002", "薯片@FCS002001"}));
}

TEST_F(CatalogTest, RefusedOrFailedMoveWritesNothing)
{
    addCategory("FCS", "饮料");
    addCategory("FCS001", "碳酸");
    addCategory("FCS001001", "可乐");
    addCategory("FCS", "零食");
    // The article sits in the child of the category that is moved, so the move has to re-code
    // stock as well as categories.
    stock("可口", 4, 3, {}, "FCS001001001");
    const QStringList before = categoryCodes();
    // The target is a child of the category itself. Such a move would cut the branch off from the
    // root.
    EXPECT_FALSE(catalog->moveCategory("FCS001", "FCS001001", prompter));
    EXPECT_EQ(prompter.messages.last(), "不能把分类移到它自己或它的下级分类里。");
    // (1,2) whose second re-coding fails: the first is rolled back too.
    db().injectFault("Update Sainbin set bianma", 1);
    EXPECT_FALSE(catalog->moveCategory("FCS001001", "FCS002", prompter));
    EXPECT_TRUE(prompter.messages.last().startsWith("分类没有移动")) << prompter.messages.last().toStdString();
    // Categories and stock are both compared, because a rollback of only one would leave articles
    // with codes that do not match their category.
    EXPECT_EQ(categoryCodes(), before);
    EXPECT_EQ(stockCodes(), QStringList({"可口@FCS001001001"}));
}

TEST_F(CatalogTest, StockInWritesTheRowWithOperatorAndTime)
{
    addCategory("FCS", "饮料");
    ArticleInput in;
    in.category = "FCS001";
    // Both kinds of quotation mark have to be stored exactly as typed.
    in.name = "Tom's \"可乐\"";
    in.barcode = "6901234567892";
    in.quantity = "24";
    in.purchasePrice = "2.1";
    in.unit = "";
    in.wholesalePrice = "2.5";
    in.retailPrice = "3";
    in.remark = "";
    const ArticleResult r = catalog->stockIn(in, "小王", prompter);
    ASSERT_TRUE(r.ok);
    const auto row = catalog->stockRow(r.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->cName, "Tom's \"可乐\"");
    EXPECT_EQ(row->bianma, "FCS001");
    EXPECT_EQ(row->barcode, "6901234567892");
    EXPECT_EQ(row->cinputsu, 24);
    // The form's purchase price is stored in cinhaojian, the wholesale price in bifajian3 and the
    // retail price in danjian.
    EXPECT_DOUBLE_EQ(row->cinhaojian, 2.1);
    EXPECT_DOUBLE_EQ(row->bifajian3, 2.5);
    EXPECT_DOUBLE_EQ(row->danjian, 3);
    // A unit or remark left empty is stored as "-" and not as an empty text.
    EXPECT_EQ(row->danwei, "-");
    EXPECT_EQ(row->bazu, "-");
    EXPECT_EQ(row->zibanwanli, "小王");
    // The time comes from the fixture's clock, which this test does not move, so the exact second
    // can be compared.
    EXPECT_EQ(row->cinputdate, "2026-12-14 10:00:00");
}

TEST_F(CatalogTest, BadArticleValuesAreRefusedAndNothingIsWritten)
{
    addCategory("FCS", "饮料");
    // Each case spoils one field of the same small input, so the message and badField must both
    // point to that field. The texts that are too long exceed the limit in their message by just
    // one character: 33 against 32, 21 against 20, 17 against 16 and 31 against 30.
    struct Case {
        const char *what;
        std::function<void(ArticleInput &)> edit;
        ArticleField field;
        QString message;
    } cases[] = {
        {"no category", [](ArticleInput &a) { a.category = ""; }, ArticleField::Category, "请设置好商品分类。"},
        {"no name", [](ArticleInput &a) { a.name = "  "; }, ArticleField::Name, "商品名称不能为空"},
        {"33-character name", [](ArticleInput &a) { a.name = QString(33, QChar(u'茶')); }, ArticleField::Name,
         "商品名称最多32个字。"},
        {"21-character bar code", [](ArticleInput &a) { a.barcode = QString(21, '1'); }, ArticleField::Barcode,
         "商品条形码最多20个字。"},
        {"quantity 0", [](ArticleInput &a) { a.quantity = "0"; }, ArticleField::Quantity,
         "进货数量要填1到999999之间的整数。"},
        {"negative quantity", [](ArticleInput &a) { a.quantity = "-3"; }, ArticleField::Quantity,
         "进货数量要填1到999999之间的整数。"},
        {"quantity not a number", [](ArticleInput &a) { a.quantity = "十"; }, ArticleField::Quantity,
         "进货数量要填1到999999之间的整数。"},
        {"purchase price with letters", [](ArticleInput &a) { a.purchasePrice = "2.5元"; },
         ArticleField::PurchasePrice, "进货单价要填不小于0的金额，最多两位小数，例如 3.50。"},
        {"retail price with letters", [](ArticleInput &a) { a.retailPrice = "abc"; }, ArticleField::RetailPrice,
         "市场价要填不小于0的金额，最多两位小数，例如 3.50。"},
        {"wholesale price negative", [](ArticleInput &a) { a.wholesalePrice = "-1"; }, ArticleField::WholesalePrice,
         "批发价要填不小于0的金额，最多两位小数，例如 3.50。"},
        {"long unit", [](ArticleInput &a) { a.unit = QString(17, 'u'); }, ArticleField::Unit, "单位最多16个字。"},
        {"long remark", [](ArticleInput &a) { a.remark = QString(31, 'r'); }, ArticleField::Remark,
         "备注最多30个字。"},
    };
    for (const Case &c : cases) {
        ArticleInput in;
        in.category = "FCS001";
        in.name = "绿茶";
        c.edit(in);
        prompter.messages.clear();
        const ArticleResult r = catalog->stockIn(in, "Admin", prompter);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.badField, c.field) << c.what;
        // One message only: the refusal names the bad field and adds nothing about the others.
        EXPECT_EQ(prompter.messages, QStringList({c.message})) << c.what;
    }
    // Counted once after all the cases, so a row written by any one of them would show here.
    EXPECT_EQ(count("select count(*) from Sainbin"), 0);
}

TEST_F(CatalogTest, NameLookUpPrefillsFromTheNewestOrdinaryRow)
{
    addCategory("FCS", "饮料");
    stock("红茶", 5, 3, "111", "FCS001", 1.5);
    // The second stock-in differs in both prices, so the values found below tell which of the two
    // rows was used.
    const qint64 newer = stock("红茶", 5, 3.5, "111", "FCS001", 1.8);
    // Puts a NULL and an empty text into the newer row, as the catalog's own stock-in would have
    // written "-" in both places.
    ASSERT_TRUE(db().execute("update Sainbin set bazu=NULL, danwei='' where ID=?1", {newer}));
    // A row of another type is not a source for look-ups.
    ASSERT_TRUE(db().execute("insert into Sainbin (cName,barcode,cinhaojian,danjian,cXiaotype) "
                             "values ('红茶','999',9,9,1)"));
    const ArticlePrefill p = catalog->prefill("红茶");
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.barcode, "111");
    // The quantity starts at 1 and is not taken from the 5 of the earlier stock-in.
    EXPECT_EQ(p.quantity, "1");
    EXPECT_EQ(p.purchasePrice, "1.8");
    EXPECT_EQ(p.retailPrice, "3.5");
    // The empty unit is offered as "-", while the NULL remark below comes back as no value at all.
    EXPECT_EQ(p.unit, "-");
    EXPECT_FALSE(p.remark.has_value());
    // Without a stocked row the bar code is generated.
    const ArticlePrefill fresh = catalog->prefill("奶");
    EXPECT_FALSE(fresh.found);
    EXPECT_EQ(fresh.barcode, "20000000000000");
}

TEST_F(CatalogTest, BarCodesStayUniquePerArticle)
{
    addCategory("FCS", "饮料");
    // An empty bar code box gets the generated code.
    const qint64 first = stock("红牛1", 5, 6);
    // With no bar code typed, the stored one equals what GeneratedBarcode computes from the name
    // alone.
    EXPECT_EQ(catalog->stockRow(first)->barcode, GoodsInput::GeneratedBarcode("红牛1"));
    // A name that differs only in its last character would get the same
    // code: it gets the next free number instead.
    const QString second = catalog->barcodeFor("红牛2");
    EXPECT_NE(second, GoodsInput::GeneratedBarcode("红牛2"));
    // The replacement keeps the form of a generated code: 14 characters beginning with 20.
    EXPECT_EQ(second.left(2), "20");
    EXPECT_EQ(second.size(), 14);
    // Restocking the same article with its code is fine; another article
    // with that code is refused.
    stock("红牛1", 5, 6, GoodsInput::GeneratedBarcode("红牛1"));
    ArticleInput in;
    in.category = "FCS001";
    in.name = "脉动";
    // The code already belongs to the other article, and the message must name that article so
    // that the cashier can find it.
    in.barcode = GoodsInput::GeneratedBarcode("红牛1");
    const ArticleResult r = catalog->stockIn(in, "Admin", prompter);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.badField, ArticleField::Barcode);
    EXPECT_TRUE(prompter.messages.last().contains("红牛1"));
}

TEST_F(CatalogTest, ModifyRewritesTheArticleButNotCategoryOrDate)
{
    addCategory("FCS", "饮料");
    addCategory("FCS", "零食");
    const qint64 id = stock("雪碧", 10, 3);
    // The clock moves to 10:30, so the unchanged 10:00 checked below proves that the date of the
    // stock-in is kept and not written anew.
    clock.advanceMinutes(30);
    ArticleInput in;
    // A different category is passed on purpose. The row must stay in FCS001.
    in.category = "FCS002";
    in.name = "雪碧 500ml";
    in.barcode = "6900000000001";
    in.quantity = "0";  // written off: the row leaves the grid
    in.retailPrice = "3.5";
    ASSERT_TRUE(catalog->modifyStock(id, in, "小李", prompter).ok);
    const auto row = catalog->stockRow(id);
    EXPECT_EQ(row->cName, "雪碧 500ml");
    EXPECT_EQ(row->bianma, "FCS001");
    EXPECT_EQ(row->cinputsu, 0);
    EXPECT_EQ(row->zibanwanli, "小李");
    EXPECT_EQ(row->cinputdate, "2026-12-14 10:00:00");
    // Zero is allowed when a row is modified, unlike at stock-in, but a negative quantity is
    // refused here too.
    in.quantity = "-1";
    EXPECT_FALSE(catalog->modifyStock(id, in, "小李", prompter).ok);
    EXPECT_TRUE(catalog->stockGrid().rows.empty());
}

TEST_F(CatalogTest, DeleteInTheWindowWritesOffTheRowsStockAfterAsking)
{
    addCategory("FCS", "饮料");
    const qint64 id = stock("雪碧", 10, 3);
    prompter.yesAnswer = false;
    EXPECT_FALSE(catalog->writeOffStock(id, "小李", prompter));
    // The question names the article, the quantity left and its unit, which is the one the
    // fixture's stock helper fills in.
    EXPECT_EQ(prompter.messages.last(), "确定把“雪碧”这一批剩下的10瓶清零吗？");
    EXPECT_EQ(stockOf(id), 10);
    prompter.yesAnswer = true;
    EXPECT_TRUE(catalog->writeOffStock(id, "小李", prompter));
    EXPECT_EQ(stockOf(id), 0);
    // The row now carries the operator who wrote it off instead of the one who took it in.
    EXPECT_EQ(catalog->stockRow(id)->zibanwanli, "小李");
    EXPECT_TRUE(catalog->stockGrid().rows.empty());
    // The row is set to zero and not deleted, so its prices still serve as a source for the next
    // stock-in of that name.
    EXPECT_EQ(catalog->prefill("雪碧").retailPrice, "3");
}

TEST_F(CatalogTest, GridShowsRowsWithStockWithTotalsAndRunningTotals)
{
    addCategory("FCS", "饮料");
    addCategory("FCS", "零食");
    stock("可乐", 10, 3, {}, "FCS001", 2);    // 20
    stock("薯片", 4, 5, {}, "FCS002", 2.5);   // 10
    const qint64 empty = stock("雪碧", 1, 3, {}, "FCS001", 2);
    // The empty row lies between two rows with stock, so the running totals have to pass over it.
    ASSERT_TRUE(db().execute("update Sainbin set cinputsu=0 where ID=?1", {empty}));
    stock("红茶", 3, 3, {}, "FCS001", 1);     // 3
    // Asking for the root gives the rows of all categories.
    const StockGrid all = catalog->stockGrid("FCS");
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.rows[0].cName, "可乐");
    // The amount of a row is its quantity times the purchase price, here 10 times 2. The running
    // total zhoncinpu1 then goes from 20 to 30 to 33, and the quantities add up to 10 + 4 + 3 =
    // 17.
    EXPECT_DOUBLE_EQ(all.rows[0].zhoncinpu, 20);
    EXPECT_DOUBLE_EQ(all.rows[1].zhoncinpu1, 30);
    EXPECT_DOUBLE_EQ(all.rows[2].zhoncinpu1, 33);
    EXPECT_EQ(all.totalQuantity, 17);
    EXPECT_DOUBLE_EQ(all.totalAmount, 33);
    // Exactly one category; the running total still counts every row before.
    const StockGrid drinks = catalog->stockGrid("FCS001");
    ASSERT_EQ(drinks.rows.size(), 2u);
    EXPECT_EQ(drinks.rows[1].cName, "红茶");
    // Still 33, because the 10 of the other category's row is in the running total. The total
    // amount below counts only the rows shown: 20 + 3 = 23.
    EXPECT_DOUBLE_EQ(drinks.rows[1].zhoncinpu1, 33);
    EXPECT_DOUBLE_EQ(drinks.totalAmount, 23);
    // An article without stock keeps its place in the list of names, although the grid leaves it
    // out.
    EXPECT_EQ(catalog->namesInCategory("FCS001"), QStringList({"可乐", "红茶", "雪碧"}));
    EXPECT_EQ(catalog->units().first(), "个");
}
