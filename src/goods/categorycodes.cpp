/*
 * Derives category codes, turns flat category rows into a tree linked by indexes and plans how
 * codes change when a category is dragged elsewhere. Nothing here touches the database: the caller
 * passes in rows and used codes and gets back a tree or a list of code changes to apply. Depth and
 * parent come from the length of a code alone, which works because each level adds three
 * characters. PlanCategoryMove finds its nodes in the tree and draws new numbers through
 * nextChildNumber.
 */
#include "goods/categorycodes.h"

#include <QHash>

namespace CategoryCodes {

int depth(const QString &code)
{
    return int(code.size() - kRoot.size()) / 3;
}

QString parentCode(const QString &code)
{
    return code.size() >= 3 ? code.left(code.size() - 3) : QString();
}

QString childCode(const QString &parent, int number)
{
    return parent + QString::number(number).rightJustified(3, QLatin1Char('0'));
}

namespace {
bool isDigits(QStringView s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}
} // namespace

bool isValidCode(const QString &code)
{
    if (!code.startsWith(kRoot))
        return false;
    const QStringView tail = QStringView(code).mid(kRoot.size());
    // The length test comes first so that each slice taken below is a full group of three. "FCS"
    // alone has an empty tail and passes.
    if (tail.size() % 3 != 0 || tail.size() / 3 > kMaxDepth)
        return false;
    for (qsizetype i = 0; i < tail.size(); i += 3) {
        const QStringView group = tail.mid(i, 3);
        if (!isDigits(group) || group == u"000")
            return false;
    }
    return true;
}

bool isBelow(const QString &code, const QString &ancestor)
{
    return code.size() > ancestor.size() && code.startsWith(ancestor);
}

int nextChildNumber(const QString &parent, const QSet<QString> &usedCodes)
{
    int highest = 0;
    for (const QString &code : usedCodes) {
        // A deeper code counts through its first group below the parent: under "FCS", "FCS004001"
        // counts as 4 even if "FCS004" itself is absent.
        if (code.size() < parent.size() + 3 || !code.startsWith(parent))
            continue;
        const QStringView group = QStringView(code).mid(parent.size(), 3);
        if (isDigits(group))
            highest = std::max(highest, group.toInt());
    }
    // Gaps are not refilled: with 001 and 005 in use the next number is 6, and once 999 is in use
    // the result is 0 even if lower numbers are free.
    return highest >= kMaxChildren ? 0 : highest + 1;
}

} // namespace CategoryCodes

int CategoryTree::find(const QString &code) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].code == code)
            return int(i);
    return -1;
}

bool CategoryTree::isWithin(int node, int ancestor) const
{
    // The climb ends because BuildCategoryTree links a node just to one created before it, up to
    // the top node's -1.
    for (int n = node; n >= 0; n = nodes[size_t(n)].parent)
        if (n == ancestor)
            return true;
    return false;
}

std::vector<int> CategoryTree::descendants(int node) const
{
    std::vector<int> out;
    std::vector<int> level = nodes[size_t(node)].children;
    while (!level.empty()) {
        out.insert(out.end(), level.begin(), level.end());
        std::vector<int> next;
        for (int n : level)
            next.insert(next.end(), nodes[size_t(n)].children.begin(), nodes[size_t(n)].children.end());
        level = std::move(next);
    }
    return out;
}

CategoryTree BuildCategoryTree(const std::vector<CategoryRow> &rows)
{
    CategoryTree tree;
    if (rows.empty())
        return tree;
    size_t top = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].code == CategoryCodes::kRoot) {
            top = i;
            break;
        }
    auto makeNode = [](const CategoryRow &r, int parent) {
        CategoryNode n;
        n.id = r.id;
        n.code = r.code;
        n.name = r.name;
        n.depth = CategoryCodes::depth(r.code);
        n.parent = parent;
        return n;
    };
    tree.nodes.push_back(makeNode(rows[top], -1));
    // Parents sort before their children, so a parent's node exists when its
    // children are read; the first node of a code wins.
    QHash<QString, int> byCode;
    byCode.insert(rows[top].code, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == top)
            continue;
        const CategoryRow &r = rows[i];
        // An orphan stays under node 0 but keeps the depth of its code: "FCS002001" without
        // "FCS002" hangs from the top node with depth 2.
        int parent = 0;
        const auto it = byCode.constFind(CategoryCodes::parentCode(r.code));
        if (it != byCode.constEnd() && tree.nodes[size_t(*it)].depth == CategoryCodes::depth(r.code) - 1)
            parent = *it;
        const int index = int(tree.nodes.size());
        tree.nodes.push_back(makeNode(r, parent));
        tree.nodes[size_t(parent)].children.push_back(index);
        if (!byCode.contains(r.code))
            byCode.insert(r.code, index);
    }
    return tree;
}

MovePlan PlanCategoryMove(const CategoryTree &tree, const QSet<QString> &usedCodes, const QString &dragged,
                          const QString &target)
{
    MovePlan plan;
    const int d = tree.find(dragged);
    const int t = tree.find(target);
    if (d < 0 || t < 0) {
        plan.refusal = QStringLiteral("找不到这个商品分类。");
        return plan;
    }
    if (d == 0) {
        plan.refusal = QStringLiteral("根分类不能移动。");
        return plan;
    }
    // This also catches a drop onto itself, as isWithin counts the node as within itself.
    if (tree.isWithin(t, d)) {
        plan.refusal = QStringLiteral("不能把分类移到它自己或它的下级分类里。");
        return plan;
    }
    const int targetDepth = CategoryCodes::depth(target);
    const int draggedDepth = CategoryCodes::depth(dragged);
    if (targetDepth >= CategoryCodes::kMaxDepth) {
        plan.refusal = QStringLiteral("第三级分类下面不能再加分类。");
        return plan;
    }
    const std::vector<int> &children = tree.nodes[size_t(d)].children;

    // The copy grows with each code handed out, so the children of one move get different numbers.
    // The old codes of the moved categories stay in it and are not reused.
    QSet<QString> used = usedCodes;
    bool full = false;
    auto take = [&](const QString &parent) {
        const int n = CategoryCodes::nextChildNumber(parent, used);
        if (n == 0) {
            full = true;
            return QString();
        }
        const QString code = CategoryCodes::childCode(parent, n);
        used.insert(code);
        return code;
    };
    // Where the dragged category goes, and under which code its children go.
    enum class Children { None, UnderMoved, UnderTarget };
    Children childrenGo = Children::None;
    // Target depth is the tens digit and dragged depth the units, so 12 is a second-level category
    // dropped on a first-level one.
    const int key = targetDepth * 10 + draggedDepth;
    switch (key) {
    case 11:
        if (!children.empty()) {
            plan.refusal = QStringLiteral("有下级分类的一级分类不能移到另一个一级分类下面。");
            return plan;
        }
        break;
    case 12:
    case 2:
        childrenGo = Children::UnderMoved;
        break;
    // The dragged category lands on depth 3 and can hold nothing, so its children become its
    // siblings. On an empty target "FCS002001" it gets "FCS002001001" and its children 002, 003
    // and so on.
    case 22:
        childrenGo = Children::UnderTarget;
        break;
    case 13:
    case 23:
        break;
    default:
        plan.refusal = QStringLiteral("不能这样移动分类。");
        return plan;
    }
    // The dragged category must be the first change, because moveCategory returns the front entry
    // as the new code.
    const QString moved = take(target);
    plan.changes.push_back({dragged, moved});
    for (int c : children) {
        const QString newCode = take(childrenGo == Children::UnderTarget ? target : moved);
        plan.changes.push_back({tree.nodes[size_t(c)].code, newCode});
    }
    // A failed take leaves unusable codes in the list, so the whole list is dropped.
    if (full) {
        plan.changes.clear();
        plan.refusal = QStringLiteral("这个分类下面已经有999个分类，不能再加了。");
        return plan;
    }
    plan.allowed = true;
    return plan;
}
