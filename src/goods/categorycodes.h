#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// Goods category codes and the category tree.
//
// The root's code is "FCS"; a child's code is its parent's code followed by
// a three-digit sequence number (001 … 999). The depth of a category is the
// number of such groups, so the root has depth 0 and the deepest category
// depth 3. These routines are pure: the catalog store feeds them the rows.
namespace CategoryCodes {

inline const QString kRoot = QStringLiteral("FCS");
inline const QString kRootName = QStringLiteral("商品分类");
constexpr int kMaxDepth = 3;
constexpr int kMaxChildren = 999;

// (length − length of the root code) / 3; the root has depth 0.
int depth(const QString &code);
// The code without its last three characters ("" for the root).
QString parentCode(const QString &code);
// parent + the number written with three digits ("00n", "0nn", "nnn").
QString childCode(const QString &parent, int number);
// A well-formed code: "FCS" followed by at most three groups of three digits.
bool isValidCode(const QString &code);
// `code` lies below `ancestor` (strictly).
bool isBelow(const QString &code, const QString &ancestor);
// The number the next child of `parent` gets: one more than the highest
// number of a code directly under `parent` among `usedCodes` (1 when there is
// none), or 0 when that would pass 999. Codes still carried by stock rows
// count as used, so a new category never inherits the stock of a deleted one.
int nextChildNumber(const QString &parent, const QSet<QString> &usedCodes);

} // namespace CategoryCodes

// One row of the category table.
struct CategoryRow {
    qint64 id = 0;
    QString code;
    QString name;
};

struct CategoryNode {
    qint64 id = 0;
    QString code;
    QString name;
    int depth = 0;
    int parent = -1;            // index into CategoryTree::nodes, -1 for the top node
    std::vector<int> children;  // indexes, in code order
};

// The tree as the category dialog and the goods window show it: the top node
// first; every further row under the node of its parent code, or under the
// top node when its parent has no node (an orphan).
struct CategoryTree {
    std::vector<CategoryNode> nodes;

    bool isEmpty() const { return nodes.empty(); }
    int find(const QString &code) const;          // -1 when absent
    // Node `node` is `ancestor` or lies below it in the tree.
    bool isWithin(int node, int ancestor) const;
    // Every node below `node` (children first, then their children).
    std::vector<int> descendants(int node) const;
};

// Builds the tree from rows ordered by code. The row with the root code is the
// top node; without one, the first row is.
CategoryTree BuildCategoryTree(const std::vector<CategoryRow> &rowsByCode);

// One code change of a drag-and-drop move: the category row and every stock
// row carrying `from` get `to`.
struct CodeChange {
    QString from;
    QString to;
};

struct MovePlan {
    bool allowed = false;
    QString refusal;                 // the message for the cashier when not allowed
    std::vector<CodeChange> changes; // in the order they are applied
};

// Plans dropping category `dragged` onto category `target` (by code). Allowed
// moves by (target depth, dragged depth):
//   (1,1) only when the dragged category has no children → depth 2;
//   (1,2) → depth 2 under the target, its children re-coded under it;
//   (2,2) → depth 3, its children re-coded as further children of the target;
//   (1,3) → depth 2;  (2,3) → depth 3;
//   (0,2) → depth 1, its children re-coded under it.
// Every other combination, a drop onto itself or onto one of its own
// sub-categories, and a target of depth 3 are refused with a message.
MovePlan PlanCategoryMove(const CategoryTree &tree, const QSet<QString> &usedCodes, const QString &dragged,
                          const QString &target);
