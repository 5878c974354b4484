// Category codes, the tree, the planned drag-and-drop moves and the typed
// values of the goods dialogs: pure rules, no database.
#include <gtest/gtest.h>

#include "goods/categorycodes.h"
#include "goods/goodsinput.h"
#include "qtprint.h"

namespace {

QSet<QString> codes(std::initializer_list<const char *> list)
{
    QSet<QString> s;
    for (const char *c : list)
        s.insert(QString::fromLatin1(c));
    return s;
}

// Ids count up in the order of the test's list, before the sort, so an id says nothing about the
// place in code order.
std::vector<CategoryRow> rows(std::initializer_list<const char *> list)
{
    std::vector<CategoryRow> out;
    qint64 id = 0;
    for (const char *c : list)
        out.push_back({++id, QString::fromLatin1(c), QStringLiteral("n") + QString::fromLatin1(c)});
    // Puts the rows in code order whatever order the test lists them in: in the orphan test
    // FCS001002 comes last in the list but reaches the builder ahead of FCS002.
    std::sort(out.begin(), out.end(), [](const CategoryRow &a, const CategoryRow &b) { return a.code < b.code; });
    return out;
}

// Every code of the tree's nodes.
QSet<QString> codesOf(const CategoryTree &t)
{
    QSet<QString> used;
    for (const CategoryNode &n : t.nodes)
        used.insert(n.code);
    return used;
}

// Nodes name their parent by index into t.nodes, negative for a top node. An unknown code gives
// the same empty string as a node without a parent, so only a non-empty expectation proves that
// the node exists.
QString parentOf(const CategoryTree &t, const char *code)
{
    const int n = t.find(QString::fromLatin1(code));
    return n < 0 || t.nodes[size_t(n)].parent < 0 ? QString() : t.nodes[size_t(t.nodes[size_t(n)].parent)].code;
}

// Keeps the plan's own order, so a comparison checks the sequence of the changes as well as the
// codes.
QStringList changes(const MovePlan &p)
{
    QStringList out;
    for (const CodeChange &c : p.changes)
        out << c.from + ">" + c.to;
    return out;
}

} // namespace

TEST(GoodsCodes, ChildCodesAreThreeDigitsAndFollowTheHighestUsed)
{
    struct Case {
        QSet<QString> used;
        QString parent;
        QString next;
    } cases[] = {
        {codes({"FCS"}), "FCS", "FCS001"},
        {codes({"FCS", "FCS001", "FCS002", "FCS003", "FCS004", "FCS005", "FCS006", "FCS007", "FCS008", "FCS009"}),
         "FCS", "FCS010"},
        {codes({"FCS", "FCS099"}), "FCS", "FCS100"},
        {codes({"FCS", "FCS001", "FCS010", "FCS100"}), "FCS", "FCS101"},
        // A child under a deeper parent ignores the parent's siblings.
        {codes({"FCS", "FCS001", "FCS002", "FCS002001"}), "FCS001", "FCS001001"},
        // A code only a stock row still carries counts: new categories never
        // inherit the stock of a deleted one, nor of its sub-categories.
        {codes({"FCS", "FCS001", "FCS004", "FCS007002"}), "FCS", "FCS008"},
    };
    // The number comes first and is then formatted into a code. In the last case the used codes
    // below FCS start with 001, 004 and 007, so the number is 8 and the code FCS008.
    for (const Case &c : cases) {
        const int n = CategoryCodes::nextChildNumber(c.parent, c.used);
        EXPECT_EQ(CategoryCodes::childCode(c.parent, n), c.next) << c.next.toStdString();
    }
    // 1 to 998 are free here, yet the result is 0: gaps are not filled, and three digits end at
    // 999. Check for 0 before making a code from the number.
    EXPECT_EQ(CategoryCodes::nextChildNumber("FCS", codes({"FCS", "FCS999"})), 0);  // full
}

TEST(GoodsCodes, DepthParentAndWellFormedCodes)
{
    // The root takes three characters and each level three more: FCS001002003 has 12, so (12 - 3)
    // / 3 = 3.
    EXPECT_EQ(CategoryCodes::depth("FCS"), 0);
    EXPECT_EQ(CategoryCodes::depth("FCS001"), 1);
    EXPECT_EQ(CategoryCodes::depth("FCS001002003"), 3);
    EXPECT_EQ(CategoryCodes::parentCode("FCS001002"), "FCS001");
    EXPECT_EQ(CategoryCodes::parentCode("FCS"), "");
    // The invalid codes each break one rule: no text, an incomplete group of digits, the number
    // 000, letters for digits, another root, a fourth level, lower case.
    struct {
        const char *code;
        bool valid;
    } cases[] = {{"FCS", true},        {"FCS001", true},      {"FCS001002003", true}, {"", false},
                 {"FCS01", false},     {"FCS000", false},     {"FCSabc", false},      {"ABC001", false},
                 {"FCS001002003004", false}, {"fcs001", false}};
    for (const auto &c : cases)
        EXPECT_EQ(CategoryCodes::isValidCode(c.code), c.valid) << c.code;
}

TEST(GoodsCodes, TreePutsOrphansUnderTheRootAndKeepsCodeOrder)
{
    const CategoryTree t = BuildCategoryTree(rows({"FCS", "FCS001", "FCS001001", "FCS002", "FCS005003", "FCS001002"}));
    ASSERT_EQ(t.nodes.size(), 6u);
    EXPECT_EQ(t.nodes[0].code, "FCS");
    EXPECT_EQ(parentOf(t, "FCS001001"), "FCS001");
    EXPECT_EQ(parentOf(t, "FCS001002"), "FCS001");
    // FCS005 has no node: its child is shown directly under the root.
    EXPECT_EQ(parentOf(t, "FCS005003"), "FCS");
    // Depth follows from the code, not from the place in the tree: the orphan hangs directly under
    // the root but keeps depth 2.
    EXPECT_EQ(t.nodes[size_t(t.find("FCS005003"))].depth, 2);
    QStringList rootChildren;
    for (int c : t.nodes[0].children)
        rootChildren << t.nodes[size_t(c)].code;
    EXPECT_EQ(rootChildren, QStringList({"FCS001", "FCS002", "FCS005003"}));
    // The node asked about comes first, the possible ancestor second.
    EXPECT_TRUE(t.isWithin(t.find("FCS001002"), t.find("FCS001")));
    EXPECT_FALSE(t.isWithin(t.find("FCS002"), t.find("FCS001")));
}

TEST(GoodsCodes, TreeWithoutRootRowTakesTheFirstRowAsTop)
{
    const CategoryTree t = BuildCategoryTree(rows({"FCS001", "FCS001001"}));
    ASSERT_EQ(t.nodes.size(), 2u);
    EXPECT_EQ(t.nodes[0].code, "FCS001");
    EXPECT_EQ(parentOf(t, "FCS001001"), "FCS001");
}

// Every allowed row of the move table, with the codes the dragged category
// and its children get.
TEST(GoodsCodes, EachAllowedMoveOfTheTable)
{
    // FCS001 (depth 1) with FCS001001 (2) holding FCS001001001, FCS001001002 (3);
    // FCS002 (1) with FCS002001 (2); FCS003 (1) without children.
    const CategoryTree t = BuildCategoryTree(
        rows({"FCS", "FCS001", "FCS001001", "FCS001001001", "FCS001001002", "FCS002", "FCS002001", "FCS003"}));
    // Only the codes of nodes count as used here, so the next numbers can be read off the tree:
    // 002 under FCS002, and 004 under the root.
    const QSet<QString> used = codesOf(t);
    // The pairs in the case comments are the depth of the target, then that of the dragged
    // category. In (2,2) the dragged category lands on depth 3, below which nothing can hang, so
    // its children become its siblings: 001 for itself, 002 and 003 for them.
    struct Case {
        const char *target;
        const char *dragged;
        QStringList expected;
    } cases[] = {
        // (1,1) without children: becomes depth 2.
        {"FCS002", "FCS003", {"FCS003>FCS002002"}},
        // (1,2): depth 2 under the target, children re-coded under it.
        {"FCS002", "FCS001001",
         {"FCS001001>FCS002002", "FCS001001001>FCS002002001", "FCS001001002>FCS002002002"}},
        // (2,2): depth 3, children become further children of the target.
        {"FCS002001", "FCS001001",
         {"FCS001001>FCS002001001", "FCS001001001>FCS002001002", "FCS001001002>FCS002001003"}},
        // (1,3): becomes depth 2.
        {"FCS002", "FCS001001002", {"FCS001001002>FCS002002"}},
        // (2,3): becomes depth 3.
        {"FCS002001", "FCS001001002", {"FCS001001002>FCS002001001"}},
        // (0,2): depth 1, children re-coded under it.
        {"FCS", "FCS001001",
         {"FCS001001>FCS004", "FCS001001001>FCS004001", "FCS001001002>FCS004002"}},
    };
    for (const Case &c : cases) {
        // The plan takes the dragged code before the target, while a case lists the target first.
        const MovePlan p = PlanCategoryMove(t, used, c.dragged, c.target);
        EXPECT_TRUE(p.allowed) << c.dragged << " onto " << c.target << ": " << p.refusal.toStdString();
        EXPECT_EQ(changes(p), c.expected) << c.dragged << " onto " << c.target;
    }
}

TEST(GoodsCodes, RefusedMovesSayWhyAndChangeNothing)
{
    const CategoryTree t = BuildCategoryTree(
        rows({"FCS", "FCS001", "FCS001001", "FCS001001001", "FCS002", "FCS002001", "FCS002001001"}));
    const QSet<QString> used = codesOf(t);
    // Some rows break two rules and so pin the order of the checks. FCS001 onto FCS001001 is also
    // a (2,1) move, and FCS001 onto itself is also (1,1) with children, but both must get the
    // message about the category's own subtree.
    struct Case {
        const char *target;
        const char *dragged;
        QString refusal;
    } cases[] = {
        {"FCS001001", "FCS001", "不能把分类移到它自己或它的下级分类里。"},  // onto its own child
        {"FCS001", "FCS001", "不能把分类移到它自己或它的下级分类里。"},     // onto itself
        {"FCS002001001", "FCS001001001", "第三级分类下面不能再加分类。"},   // target of depth 3
        {"FCS002", "FCS001", "有下级分类的一级分类不能移到另一个一级分类下面。"},  // (1,1) with children
        {"FCS002001", "FCS001", "不能这样移动分类。"},  // (2,1)
        {"FCS", "FCS001", "不能这样移动分类。"},        // (0,1)
        {"FCS", "FCS001001001", "不能这样移动分类。"},  // (0,3)
        {"FCS002", "FCS", "根分类不能移动。"},
    };
    for (const Case &c : cases) {
        const MovePlan p = PlanCategoryMove(t, used, c.dragged, c.target);
        EXPECT_FALSE(p.allowed) << c.dragged << " onto " << c.target;
        EXPECT_TRUE(p.changes.empty());
        EXPECT_EQ(p.refusal, c.refusal) << c.dragged << " onto " << c.target;
    }
}

TEST(GoodsInputs, GeneratedBarcodeSumsAllButTheLastCharacter)
{
    // The sum is added to 20000000000000. A single character is also the last one, so nothing is
    // summed and the bare base remains.
    EXPECT_EQ(GoodsInput::GeneratedBarcode("可"), "20000000000000");
    // "AB": only "A" (65) counts.
    EXPECT_EQ(GoodsInput::GeneratedBarcode("AB"), "20000000000065");
    // 可 U+53EF = 21487, 乐 ignored.
    EXPECT_EQ(GoodsInput::GeneratedBarcode("可乐"), "20000000021487");
}

TEST(GoodsInputs, ScannerLeadingZeroIsDroppedOnlyFromEvenLengths)
{
    // Fourteen characters with a leading zero lose it and become a 13-digit code; thirteen keep
    // theirs, since it may belong to the code. The empty text has an even length too, but no
    // character to drop.
    struct {
        const char *typed;
        const char *looked;
    } cases[] = {{"06901234567892", "6901234567892"}, {"0690123456789", "0690123456789"},
                 {"6901234567892", "6901234567892"}, {"00", "0"}, {"0", "0"}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(GoodsInput::stripScannerZero(c.typed), c.looked) << c.typed;
}

TEST(GoodsInputs, QuantitiesAndPricesAreCheckedBeforeAnythingIsWritten)
{
    // Accepted quantities run from 1 to 999999, or from 0 with allowZero, which still refuses a
    // minus sign. Spaces around the number do not matter.
    struct {
        const char *text;
        bool allowZero;
        std::optional<int> value;
    } quantities[] = {{"1", false, 1}, {" 12 ", false, 12}, {"999999", false, 999999}, {"0", false, std::nullopt},
                      {"0", true, 0},  {"-1", true, std::nullopt}, {"abc", false, std::nullopt},
                      {"1.5", false, std::nullopt}, {"1000000", false, std::nullopt}, {"", false, std::nullopt}};
    for (const auto &q : quantities) {
        // Fresh for each case, so the check below can demand a message exactly when there is no
        // value.
        QString message;
        EXPECT_EQ(GoodsInput::parseQuantity(q.text, q.allowZero, &message), q.value) << q.text;
        EXPECT_EQ(message.isEmpty(), q.value.has_value()) << q.text;
    }
    // An empty price counts as 0, unlike an empty quantity. Two decimals are the limit, "." alone
    // is no number though ".5" is, and exponents are refused even though 1e3 would be a valid
    // double.
    struct {
        const char *text;
        std::optional<double> value;
    } prices[] = {{"3", 3.0},          {"3.5", 3.5},           {"0.99", 0.99},         {"", 0.0},
                  {".5", 0.5},         {"3.555", std::nullopt}, {"3a", std::nullopt},   {"-1", std::nullopt},
                  {"1e3", std::nullopt}, {"1.2.3", std::nullopt}, {".", std::nullopt}, {"100000000", std::nullopt}};
    for (const auto &p : prices) {
        QString message;
        const auto v = GoodsInput::parsePrice(p.text, "进货单价", &message);
        EXPECT_EQ(v, p.value) << p.text;
        if (!p.value) {
            EXPECT_TRUE(message.startsWith("进货单价")) << p.text;
        }
    }
}
