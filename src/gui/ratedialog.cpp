/*
 * Runs a tabbed settings dialog whose editable tables mirror vectors of stored rows: table row n
 * is element n, so a clicked row leads to a stored id. An edit goes from a button through a small
 * dialog to an action method, which writes to the database, sets the edited flag if the write was
 * taken, and reads the rows back. The selected area's id and name are shared by the area, rate and
 * package pages, and selectArea keeps them in step. Rate grids work by signal instead: a grid
 * reports its new contents and the dialog stores them under area and class name. The pages must be
 * built before the first fill, because selectArea touches widgets on several of them.
 */
#include "gui/ratedialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "service/service.h"
#include "gui/fields.h"
#include "gui/imagegrig.h"
#include "gui/packagedialogs.h"
#include "gui/smalldialogs.h"

namespace {
// The table is made without a parent; the layout it is added to gives it one, and with that an
// owner. Single selection of whole rows lets the callers treat currentRow() as the one row to edit
// or delete, and cells cannot be typed into, so changes go through the dialogs.
QTableWidget *newTable(const QStringList &headers)
{
    auto *t = new QTableWidget(0, int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Grows the table when needed but never shrinks it: writing row 4 of a 3-row table makes 5 rows.
// setItem hands the new item to the table and deletes the one it replaces.
void setRow(QTableWidget *t, int row, const QStringList &texts)
{
    if (row >= t->rowCount())
        t->setRowCount(row + 1);
    for (int c = 0; c < texts.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(texts.at(c)));
}

// Shows one table row per stored row; `texts` gives the cells of a row.
template <typename Row, typename Texts>
void showRows(QTableWidget *t, const std::vector<Row> &rows, Texts texts)
{
    // Emptying first drops rows left from a longer list. Going from 5 rows to 3 without it would
    // leave rows 3 and 4 on screen with no stored row behind them.
    t->setRowCount(0);
    for (size_t i = 0; i < rows.size(); ++i)
        setRow(t, int(i), texts(rows[i]));
}

// A captioned machine list (several can be selected), stretched into `row`.
QListWidget *addMachineList(QHBoxLayout *row, const QString &caption)
{
    // The labels and lists get their parent through `row`, which must therefore belong, or later
    // be added, to a page's layout.
    auto *column = new QVBoxLayout;
    column->addWidget(new QLabel(caption));
    auto *list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->addWidget(list, 1);
    row->addLayout(column, 1);
    return list;
}

// The machines of `from` to move (the selected ones, or all) that `to` does not list yet.
QStringList machinesToMove(const QListWidget *from, const QListWidget *to, bool all)
{
    // Names are collected before anything is written, because the move is followed by a refill
    // that clears both lists. The result keeps the order of `from` and is empty when nothing
    // qualifies, which the callers take as "do not write".
    QStringList names;
    for (int i = 0; i < from->count(); ++i) {
        const QListWidgetItem *item = from->item(i);
        if ((all || item->isSelected()) && to->findItems(item->text(), Qt::MatchExactly).isEmpty())
            names << item->text();
    }
    return names;
}

// An invalid QTime gives an empty string, so such a cell stays blank.
QString timeText(const QTime &t) { return t.toString(QStringLiteral("HH:mm:ss")); }

// "会员等级设置：": name, initial points and the two discounts.
class LevelDialog : public QDialog {
public:
    // Without `initial` the dialog starts a new level: no name, 0 points and both discounts at
    // 100%. Otherwise the stored values are copied into the widgets, so the caller's row is not
    // needed after construction.
    LevelDialog(const std::optional<Tfeiyangdenji> &initial, QWidget *parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("会员等级设置："));
        auto *layout = new QVBoxLayout(this);
        auto *form = new QFormLayout;
        name = new QLineEdit(initial ? initial->cfeiName : QString());
        name->setMaxLength(16);
        form->addRow(QStringLiteral("等级名称："), name);
        points = Fields::moneyEdit(initial ? QString::number(initial->jifen) : QStringLiteral("0"), Fields::Keys::Digits);
        form->addRow(QStringLiteral("初始积分："), points);
        rate = percent(initial ? int(initial->feilu1) : 100);
        form->addRow(QStringLiteral("上机折扣："), rate);
        goods = percent(initial ? int(initial->feilu2) : 100);
        form->addRow(QStringLiteral("商品折扣："), goods);
        layout->addLayout(form);
        auto *ok = new QPushButton(QStringLiteral("确定"));
        auto *cancel = new QPushButton(QStringLiteral("取消"));
        auto *bl = new QHBoxLayout;
        bl->addStretch();
        bl->addWidget(ok);
        bl->addWidget(cancel);
        layout->addLayout(bl);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    // Reads the widgets at the time of the call, so it is meant for use after exec() while the
    // dialog still exists. Points that do not parse, such as a blank field, become 0. Fields of
    // the level other than the four set here keep their defaults.
    Tfeiyangdenji level() const
    {
        Tfeiyangdenji l;
        l.cfeiName = name->text().trimmed();
        l.jifen = points->text().toInt();
        l.feilu1 = rate->value();
        l.feilu2 = goods->value();
        return l;
    }

private:
    static QSpinBox *percent(int v)
    {
        auto *s = new QSpinBox;
        // The range must come before the value: a new QSpinBox stops at 99, so setting 100 first
        // would leave 99. A stored value outside 0 to 100 is shown clamped to the nearer end.
        s->setRange(0, 100);
        s->setSuffix(QStringLiteral("%"));
        s->setValue(v);
        return s;
    }
    QLineEdit *name;
    QLineEdit *points;
    QSpinBox *rate;
    QSpinBox *goods;
};
} // namespace

// The database, machine list and prompter are kept as references and must outlive the dialog.
// `today` is fixed for the dialog's lifetime and is handed on with package writes.
TfeiluSetForm1::TfeiluSetForm1(SqliteDb &db, MachineList &machines, Prompter &prompter, const QDate &today,
                               QWidget *parent)
    : QDialog(parent), m_db(db), m_machines(machines), m_prompter(prompter), m_today(today)
{
    setObjectName(QStringLiteral("TfeiluSetForm1"));
    setWindowTitle(QStringLiteral("费率设置："));
    auto *layout = new QVBoxLayout(this);
    m_pages = new QTabWidget;
    // The order of these calls is fixed twice over. The page index is tested elsewhere (2 for
    // rates, 4 for bonuses), and the area lists are numbered in the order their pages are built,
    // which areaList() relies on.
    m_pages->addTab(buildAreasPage(), QStringLiteral("区域设置"));
    m_pages->addTab(buildLevelsPage(), QStringLiteral("会员等级"));
    m_pages->addTab(buildRatesPage(), QStringLiteral("费率设置"));
    m_pages->addTab(buildPackagesPage(), QStringLiteral("包时设置"));
    m_pages->addTab(buildBonusesPage(), QStringLiteral("充值优惠"));
    layout->addWidget(m_pages);
    auto *close = new QPushButton(QStringLiteral("关闭"));
    auto *bl = new QHBoxLayout;
    bl->addStretch();
    bl->addWidget(close);
    layout->addLayout(bl);
    // Closing accepts, since edits are already stored by then and there is nothing to confirm or
    // roll back. Whether something changed is told by feiedited, not by the dialog's result.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The area rows must be read before selectArea(0), which looks the row up in them. With no
    // areas stored, row 0 is out of range and the dialog starts with no area selected.
    fillAreaLists();
    fillLevels();
    selectArea(0);
    m_pages->setCurrentIndex(0);
    // Connected only after the first fill, so building the tabs does not trigger page loads. Rates
    // and bonuses are read when their page is opened, and so pick up changes made on the other
    // pages.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 2) {
            loadGrid(activeClass());
        } else if (page == 4) {
            // Opening the bonus page sets the edited flag by itself, before any bonus is written.
            changed();
            // The level table must be filled before its row count is tested, or the message about
            // missing levels would appear on the first visit regardless.
            fillBonusLevels();
            if (m_bonusLevels->rowCount() == 0)
                m_prompter.showMessage(QStringLiteral("没有会员等级，设置加钱优惠有什么用呢？"), QStringLiteral("提示："));
        }
    });
    resize(900, 560);
}

// Registers the button under its object name so that button() can find it. Names must be unique
// within the dialog, because a second insert under the same name replaces the first in the hash.
QPushButton *TfeiluSetForm1::newButton(const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(name);
    m_namedButtons.insert(name, b);
    return b;
}

TfeiluSetForm1::RowButtons TfeiluSetForm1::addRowButtons(QHBoxLayout *into, const QString &prefix, QTableWidget *rows)
{
    RowButtons b;
    b.add = newButton(QStringLiteral("添加"), prefix + QStringLiteral("Add"));
    b.edit = newButton(QStringLiteral("修改"), prefix + QStringLiteral("Edit"));
    b.del = newButton(QStringLiteral("删除"), prefix + QStringLiteral("Delete"));
    // Both buttons start disabled because no row has been clicked yet. They are not disabled again
    // after a refill, so the handlers still check the current row with rowAt before using it.
    b.edit->setEnabled(false);
    b.del->setEnabled(false);
    into->addWidget(b.add);
    into->addWidget(b.edit);
    into->addWidget(b.del);
    into->addStretch();
    // The two pointers are captured by value, since `b` is a local that is gone when the click
    // arrives. The buttons themselves live on in the page.
    connect(rows, &QTableWidget::cellClicked, this, [edit = b.edit, del = b.del] {
        edit->setEnabled(true);
        del->setEnabled(true);
    });
    return b;
}

// The refill runs even when the write failed, so the table goes back to what is really stored.
// `refill` is a pointer to the fill method of the table that was edited.
void TfeiluSetForm1::afterWrite(bool stored, void (TfeiluSetForm1::*refill)())
{
    if (stored)
        changed();
    (this->*refill)();
}

QTableWidget *TfeiluSetForm1::newAreaList()
{
    QTableWidget *t = newTable({QStringLiteral("区域名称")});
    t->setFixedWidth(150);
    // A click in one list selects the same row in the others through selectArea. That does not
    // loop, because selectRow() does not emit cellClicked.
    connect(t, &QTableWidget::cellClicked, this, [this](int row, int) { selectArea(row); });
    m_areaLists.push_back(t);
    return t;
}

QTableWidget *TfeiluSetForm1::areaList(int page) const
{
    // Turns a tab index into a position in m_areaLists, which has entries only for pages with an
    // area list: page 3 (packages) is entry 2, while pages 1 and 4 give nullptr.
    const int i = page == 0 ? 0 : page == 2 ? 1 : page == 3 ? 2 : -1;
    return i < 0 ? nullptr : m_areaLists[size_t(i)];
}

// ------------------------------------------------------------------ areas

QWidget *TfeiluSetForm1::buildAreasPage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    auto *left = new QVBoxLayout;
    left->addWidget(newAreaList(), 1);
    auto *lb = new QHBoxLayout;
    QPushButton *add = newButton(QStringLiteral("添加"), QStringLiteral("areaAdd"));
    QPushButton *edit = newButton(QStringLiteral("修改"), QStringLiteral("areaEdit"));
    QPushButton *del = newButton(QStringLiteral("删除"), QStringLiteral("areaDelete"));
    lb->addWidget(add);
    lb->addWidget(edit);
    lb->addWidget(del);
    left->addLayout(lb);
    h->addLayout(left);

    m_inArea = addMachineList(h, QStringLiteral("所属区域电脑"));

    auto *moves = new QVBoxLayout;
    moves->addStretch();
    QPushButton *in = newButton(QStringLiteral("<"), QStringLiteral("moveIn"));
    QPushButton *inAll = newButton(QStringLiteral("<<"), QStringLiteral("moveInAll"));
    QPushButton *out = newButton(QStringLiteral(">"), QStringLiteral("moveOut"));
    QPushButton *outAll = newButton(QStringLiteral(">>"), QStringLiteral("moveOutAll"));
    for (QPushButton *b : {in, inAll, out, outAll})
        moves->addWidget(b);
    moves->addStretch();
    h->addLayout(moves);

    m_noArea = addMachineList(h, QStringLiteral("没有区域电脑"));

    // Adding and renaming ask with the same dialog; empty when cancelled or blank.
    auto askAreaName = [this](const QString &initial) {
        FieldsDialog d(QStringLiteral("添加区域："), {{QStringLiteral("请输入区域名称："), initial}}, QStringLiteral("添加"), this);
        return d.exec() == QDialog::Accepted ? d.text(0).trimmed() : QString();
    };
    connect(add, &QPushButton::clicked, this, [this, askAreaName] {
        const QString name = askAreaName(QString());
        if (!name.isEmpty())
            addArea(name);
    });
    connect(edit, &QPushButton::clicked, this, [this, askAreaName] {
        if (m_areaName.isEmpty())
            return;
        const QString name = askAreaName(m_areaName);
        if (!name.isEmpty())
            renameArea(name);
    });
    connect(del, &QPushButton::clicked, this, &TfeiluSetForm1::deleteArea);
    connect(in, &QPushButton::clicked, this, [this] { moveIntoArea(false); });
    connect(inAll, &QPushButton::clicked, this, [this] { moveIntoArea(true); });
    connect(out, &QPushButton::clicked, this, [this] { moveOutOfArea(false); });
    connect(outAll, &QPushButton::clicked, this, [this] { moveOutOfArea(true); });
    return page;
}

void TfeiluSetForm1::fillAreaLists()
{
    // The same rows feed each list, so a row number means the same area on all pages. The
    // selection is not restored here; the callers follow up with selectArea.
    m_areaRows = RateTables::areas(m_db);
    for (QTableWidget *t : m_areaLists)
        showRows(t, m_areaRows, [](const RateTables::AreaRow &a) { return QStringList{a.qingyuName}; });
}

// The one place where the current area changes. An out-of-range row, such as 0 when no areas
// exist, sets id 0 and an empty name, which the other methods read as "no area". Id and name are
// set before the fills because those read them.
void TfeiluSetForm1::selectArea(int row)
{
    if (row < 0 || row >= int(m_areaRows.size())) {
        m_areaId = 0;
        m_areaName.clear();
    } else {
        m_areaId = m_areaRows[size_t(row)].id;
        m_areaName = m_areaRows[size_t(row)].qingyuName;
    }
    for (QTableWidget *t : m_areaLists)
        if (row >= 0 && row < t->rowCount())
            t->selectRow(row);
    fillAreaMachines();
    fillPackages();
    // The grid is loaded only while the rates page is showing; otherwise the tab change handler
    // loads it when that page is opened.
    if (!m_areaName.isEmpty() && m_pages && m_pages->currentIndex() == 2)
        loadGrid(activeClass());
}

void TfeiluSetForm1::fillAreaMachines()
{
    m_inArea->clear();
    m_noArea->clear();
    // Without an area the first list stays empty, but machines that belong to no area are still
    // shown.
    if (m_areaId > 0)
        m_inArea->addItems(Areas::MachinesOfArea(m_machines, m_areaId));
    m_noArea->addItems(Areas::MachinesWithoutArea(m_machines));
}

void TfeiluSetForm1::addArea(const QString &name)
{
    // A result of 0 or more counts as stored. The last row of the fresh list is then selected; an
    // empty list gives -1, which clears the selection.
    if (Areas::AddArea(m_db, name) >= 0)
        changed();
    fillAreaLists();
    selectArea(int(m_areaRows.size()) - 1);
}

void TfeiluSetForm1::renameArea(const QString &name)
{
    if (m_areaName.isEmpty())
        return;
    if (Areas::RenameArea(m_db, m_areaId, name))
        changed();
    // The row is found again by id, because the name is what changed and the order may differ
    // after the reload. selectArea then refreshes m_areaName, which the package and grid lookups
    // use as their key. After a failed rename this brings back the stored name.
    const int id = m_areaId;
    fillAreaLists();
    for (size_t i = 0; i < m_areaRows.size(); ++i)
        if (m_areaRows[i].id == id)
            selectArea(int(i));
}

void TfeiluSetForm1::deleteArea()
{
    if (m_areaName.isEmpty())
        return;
    if (Areas::DeleteArea(m_db, m_machines, m_areaId))
        changed();
    fillAreaLists();
    // The deleted area's id and name must not stay current, so the first remaining area is
    // selected, or none if the list is now empty.
    selectArea(0);
}

void TfeiluSetForm1::moveIntoArea(bool all)
{
    if (m_areaId <= 0)
        return;
    // With no names to move, nothing is written and the edited flag stays as it was. The lists are
    // read again either way, so they show the real assignment after a failed write too.
    const QStringList names = machinesToMove(m_noArea, m_inArea, all);
    if (!names.isEmpty() && Areas::AssignMachines(m_db, m_machines, names, m_areaId))
        changed();
    fillAreaMachines();
}

void TfeiluSetForm1::moveOutOfArea(bool all)
{
    // No check for an area is needed: without one m_inArea is empty, so there are no names to
    // move.
    const QStringList names = machinesToMove(m_inArea, m_noArea, all);
    if (!names.isEmpty() && Areas::UnassignMachines(m_db, m_machines, names))
        changed();
    fillAreaMachines();
}

// ------------------------------------------------------------------ levels

QWidget *TfeiluSetForm1::buildLevelsPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    m_levels = newTable({QStringLiteral("会员等级名称"), QStringLiteral("上机折扣"), QStringLiteral("商品折扣"),
                         QStringLiteral("初始积分"), QStringLiteral("备注")});
    v->addWidget(m_levels, 1);
    auto *h = new QHBoxLayout;
    const RowButtons buttons = addRowButtons(h, QStringLiteral("level"), m_levels);
    h->addWidget(new QLabel(QStringLiteral("每充1元奖励积分")));
    m_jifen = Fields::moneyEdit(QStringLiteral("1"), Fields::Keys::Digits);
    m_jifen->setMaximumWidth(60);
    h->addWidget(m_jifen);
    h->addWidget(new QLabel(QStringLiteral("分")));
    v->addLayout(h);
    connect(buttons.add, &QPushButton::clicked, this, [this] {
        LevelDialog d(std::nullopt, this);
        if (d.exec() == QDialog::Accepted && !d.level().cfeiName.isEmpty())
            addLevel(d.level());
    });
    connect(buttons.edit, &QPushButton::clicked, this, [this] {
        // The row is taken before the dialog opens, so the edit applies to the row it was opened
        // for. updateLevel looks the stored row up again from that number.
        const int row = m_levels->currentRow();
        const RateTables::LevelRow *r = rowAt(m_levelRows, row);
        if (!r)
            return;
        LevelDialog d(r->level, this);
        if (d.exec() == QDialog::Accepted && !d.level().cfeiName.isEmpty())
            updateLevel(row, d.level());
    });
    connect(buttons.del, &QPushButton::clicked, this, [this] { deleteLevel(m_levels->currentRow()); });
    return page;
}

void TfeiluSetForm1::fillLevels()
{
    // Refreshes this page's table only. The bonus page reads the levels again when it is opened.
    m_levelRows = RateTables::levels(m_db);
    showRows(m_levels, m_levelRows, [](const RateTables::LevelRow &r) {
        const Tfeiyangdenji &l = r.level;
        return QStringList{l.cfeiName, QString::number(int(l.feilu1)) + QStringLiteral("%"),
                           QString::number(int(l.feilu2)) + QStringLiteral("%"), QString::number(l.jifen), l.bazu};
    });
}

void TfeiluSetForm1::addLevel(const Tfeiyangdenji &l)
{
    afterWrite(RateTables::addLevel(m_db, l), &TfeiluSetForm1::fillLevels);
}

void TfeiluSetForm1::updateLevel(int row, const Tfeiyangdenji &l)
{
    // `r` refers into m_levelRows, which fillLevels replaces. That is sound only because the write
    // finishes before the refill starts, an order writeRow and afterWrite keep.
    writeRow(m_levelRows, row, [&](const RateTables::LevelRow &r) { return RateTables::updateLevel(m_db, r.id, l); },
             &TfeiluSetForm1::fillLevels);
}

void TfeiluSetForm1::deleteLevel(int row)
{
    writeRow(m_levelRows, row, [&](const RateTables::LevelRow &r) { return RateTables::deleteLevel(m_db, r.id); },
             &TfeiluSetForm1::fillLevels);
}

// ------------------------------------------------------------------ rates

QWidget *TfeiluSetForm1::buildRatesPage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    h->addWidget(newAreaList());
    auto *v = new QVBoxLayout;
    auto *above = new QLabel(QStringLiteral("每一个格子代表一个小时，里的数据就是计费标准，可以用鼠标点或拖动来设置每个小时的计费标准。且是马上生效。"));
    above->setWordWrap(true);
    v->addWidget(above);
    m_classTabs = new QTabWidget;
    v->addWidget(m_classTabs);
    auto *edits = new QGridLayout;
    const QString captions[4] = {QStringLiteral("上机起始金额："), QStringLiteral("最小收费单位："),
                                 QStringLiteral("忽略时间："), QStringLiteral("计费标准：")};
    const QString defaults[4] = {QStringLiteral("1"), QStringLiteral("0.5"), QStringLiteral("0"), QStringLiteral("3")};
    const QString units[4] = {QStringLiteral("元"), QStringLiteral("元"), QStringLiteral("分钟"), QStringLiteral("元/小时")};
    for (int i = 0; i < 4; ++i) {
        // The third field takes digits only, as it holds whole minutes; the other three accept
        // money amounts.
        m_rateEdit[i] = Fields::moneyEdit(defaults[i], i == 2 ? Fields::Keys::Digits : Fields::Keys::Money);
        m_rateEdit[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
        m_rateEdit[i]->setMaximumWidth(80);
        // The filter lets the dialog see when the field loses focus, which is when its value is
        // passed to the grid.
        m_rateEdit[i]->installEventFilter(this);
        edits->addWidget(new QLabel(captions[i]), i / 2, (i % 2) * 3);
        edits->addWidget(m_rateEdit[i], i / 2, (i % 2) * 3 + 1);
        edits->addWidget(new QLabel(units[i]), i / 2, (i % 2) * 3 + 2);
    }
    v->addLayout(edits);
    v->addWidget(new QLabel(QStringLiteral("起始金额、收费单位、忽略时间等这些设置好后请点一下上面的格子就保存了。")));
    v->addStretch();
    h->addLayout(v, 1);

    // One tab and one grid are made per level stored at this moment. The level name is both the
    // tab text and the key in m_grids, and the two must stay equal, since activeGrid() goes from
    // one to the other.
    for (const RateTables::LevelRow &l : RateTables::levels(m_db)) {
        auto *holder = new QWidget;
        auto *hl = new QVBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        auto *g = new TImageGrig;
        g->setEdits(m_rateEdit[0], m_rateEdit[1], m_rateEdit[2], m_rateEdit[3]);
        hl->addWidget(g, 0, Qt::AlignTop | Qt::AlignLeft);
        m_classTabs->addTab(holder, l.level.cfeiName);
        m_grids.emplace_back(l.level.cfeiName, g);
        connect(g, &TImageGrig::OnImageGrigEv, this, [this](TImageGrig *sender, const QString &hex) { storeGrid(sender, hex); });
        // The grid sends back three settings, which are put in the first three fields; the fourth,
        // the hourly rate, is left alone. Setting text in code causes no focus event, so this does
        // not start rateEditsLeft.
        connect(g, &TImageGrig::OnImageGrigfei, this,
                [this](TImageGrig *, const QString &s, const QString &u, const QString &t) {
                    m_rateEdit[0]->setText(s);
                    m_rateEdit[1]->setText(u);
                    m_rateEdit[2]->setText(t);
                });
    }
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged. The rate is passed on here as well as in loadGrid, which returns before
    // doing so when no area is selected.
    connect(m_classTabs, &QTabWidget::currentChanged, this, [this](int) {
        if (TImageGrig *g = activeGrid())
            g->FeditText = m_rateEdit[3]->text().trimmed();
        loadGrid(activeClass());
    });
    return page;
}

TImageGrig *TfeiluSetForm1::grid(const QString &cfeiName) const
{
    for (const auto &[name, g] : m_grids)
        if (name == cfeiName)
            return g;
    return nullptr;
}

QString TfeiluSetForm1::activeClass() const
{
    // Empty when there are no class tabs. grid() then normally finds no match, and callers must
    // expect activeGrid() to be nullptr.
    return m_classTabs && m_classTabs->currentIndex() >= 0 ? m_classTabs->tabText(m_classTabs->currentIndex()) : QString();
}

TImageGrig *TfeiluSetForm1::activeGrid() const
{
    return grid(activeClass());
}

void TfeiluSetForm1::loadGrid(const QString &cfeiName)
{
    TImageGrig *g = grid(cfeiName);
    if (!g || m_areaName.isEmpty())
        return;
    g->FeditText = m_rateEdit[3]->text().trimmed();
    g->clear();
    const std::optional<QString> stored = RateTables::storedGrid(m_db, m_areaName, cfeiName);
    // There are three outcomes: nothing stored gives the grid's defaults, stored text of more than
    // five characters is loaded, and shorter text leaves the grid as clear() left it.
    if (!stored) {
        g->Defaultjifei();
    } else if (stored->size() > 5) {
        g->setFeiHexStr(*stored);
    }
}

void TfeiluSetForm1::storeGrid(TImageGrig *g, const QString &hex)
{
    // The class is found from the grid that sent the signal, not from the active tab, so the data
    // is stored under the right name whichever tab is showing. The area is the one selected now.
    QString cls;
    for (const auto &[name, grid] : m_grids)
        if (grid == g)
            cls = name;
    if (m_areaName.isEmpty() || cls.isEmpty())
        return;
    if (StoreGridHex(m_db, m_areaName, cls, hex))
        changed();
}

void TfeiluSetForm1::rateEditsLeft()
{
    TImageGrig *g = activeGrid();
    if (!g)
        return;
    // Copies the fields to the active grid without storing anything; a write happens only when the
    // grid signals a change, for example after a click in its cells.
    g->FeditText = m_rateEdit[3]->text().trimmed();
    g->starfei = m_rateEdit[0]->text().trimmed();
    g->smfei = m_rateEdit[1]->text().trimmed();
    g->hutime = m_rateEdit[2]->text().trimmed();
}

bool TfeiluSetForm1::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::FocusOut)
        for (QLineEdit *edit : m_rateEdit)
            if (o == edit)
                rateEditsLeft();
    // The event is only observed. Passing it on keeps the line edit's own handling of losing
    // focus.
    return QDialog::eventFilter(o, e);
}

// ------------------------------------------------------------------ packages

QWidget *TfeiluSetForm1::buildPackagesPage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    h->addWidget(newAreaList());
    auto *v = new QVBoxLayout;
    m_packages = newTable({QStringLiteral("金额"), QStringLiteral("包时时间"), QStringLiteral("能开开始时间"),
                           QStringLiteral("能开结束时间"), QStringLiteral("包时名称")});
    v->addWidget(m_packages, 1);
    auto *bl = new QHBoxLayout;
    const RowButtons buttons = addRowButtons(bl, QStringLiteral("package"), m_packages);
    v->addLayout(bl);
    h->addLayout(v, 1);
    connect(buttons.add, &QPushButton::clicked, this, [this] {
        PackageEditDialog d(std::nullopt, this);
        if (d.exec() == QDialog::Accepted)
            addPackage(d.package());
    });
    connect(buttons.edit, &QPushButton::clicked, this, [this] {
        const int row = m_packages->currentRow();
        const RateTables::PackageRow *r = rowAt(m_packageRows, row);
        if (!r)
            return;
        PackageEditDialog d(r->package, this);
        if (d.exec() == QDialog::Accepted)
            updatePackage(row, d.package());
    });
    connect(buttons.del, &QPushButton::clicked, this, [this] { deletePackage(m_packages->currentRow()); });
    return page;
}

void TfeiluSetForm1::fillPackages()
{
    // Packages are looked up by area name, so without an area the table is emptied and the store
    // is not asked.
    m_packageRows = m_areaName.isEmpty() ? std::vector<RateTables::PackageRow>{}
                                         : RateTables::packages(m_db, m_areaName);
    showRows(m_packages, m_packageRows, [](const RateTables::PackageRow &r) {
        const Tdinfeibaotime &p = r.package;
        return QStringList{MoneyText(p.yufei), QString::number(p.baoUstime), timeText(p.t1), timeText(p.t2), p.qingcName};
    });
}

void TfeiluSetForm1::addPackage(const Tdinfeibaotime &p)
{
    if (m_areaName.isEmpty())
        return;
    Tdinfeibaotime row = p;
    // The selected area decides where the package goes, whatever area name `p` carries, so the
    // edit dialog need not know it.
    row.qingyuName = m_areaName;
    afterWrite(RateTables::addPackage(m_db, row, m_today), &TfeiluSetForm1::fillPackages);
}

void TfeiluSetForm1::updatePackage(int r, const Tdinfeibaotime &p)
{
    // The id comes from the stored row and the contents from the dialog, with the area name filled
    // in again. A row number with nothing behind it writes nothing and refills nothing.
    writeRow(m_packageRows, r,
             [&](const RateTables::PackageRow &stored) {
                 Tdinfeibaotime row = p;
                 row.qingyuName = m_areaName;
                 return RateTables::updatePackage(m_db, stored.id, row, m_today);
             },
             &TfeiluSetForm1::fillPackages);
}

void TfeiluSetForm1::deletePackage(int r)
{
    writeRow(m_packageRows, r,
             [&](const RateTables::PackageRow &stored) { return RateTables::deletePackage(m_db, stored.id); },
             &TfeiluSetForm1::fillPackages);
}

// ------------------------------------------------------------------ bonuses

QWidget *TfeiluSetForm1::buildBonusesPage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("会员等级")));
    m_bonusLevels = newTable({QStringLiteral("会员等级名称")});
    m_bonusLevels->setMaximumWidth(180);
    left->addWidget(m_bonusLevels, 1);
    h->addLayout(left);
    auto *v = new QVBoxLayout;
    m_bonuses = newTable({QStringLiteral("会员加钱(元）"), QStringLiteral("自动优惠(元）"), QStringLiteral("备注")});
    v->addWidget(m_bonuses, 1);
    auto *bl = new QHBoxLayout;
    const RowButtons buttons = addRowButtons(bl, QStringLiteral("bonus"), m_bonuses);
    v->addLayout(bl);
    h->addLayout(v, 1);
    connect(m_bonusLevels, &QTableWidget::cellClicked, this, [this](int row, int) {
        // A cell without an item gives an empty level name, and fillBonuses then shows an empty
        // table.
        m_bonusLevel = m_bonusLevels->item(row, 0) ? m_bonusLevels->item(row, 0)->text() : QString();
        fillBonuses();
    });
    // Returned through a unique_ptr because a QDialog can be neither copied nor moved. The pointer
    // destroys it at the end of the click handler, and Qt then removes it from its parent, so it
    // is not deleted twice.
    auto bonusDialog = [this](const QString &amount, const QString &bonus) {
        return std::make_unique<FieldsDialog>(
            QStringLiteral("充值优惠:"),
            std::vector<FieldsDialog::Field>{{QStringLiteral("充值金额：（元）"), amount, FieldsDialog::Field::Money},
                                             {QStringLiteral("自动优惠：（元）"), bonus, FieldsDialog::Field::Money}},
            QStringLiteral("确定"), this);
    };
    connect(buttons.add, &QPushButton::clicked, this, [this, bonusDialog] {
        auto d = bonusDialog(QStringLiteral("3"), QStringLiteral("1"));
        if (d->exec() == QDialog::Accepted)
            addBonus(d->text(0).toDouble(), d->text(1).toDouble());
    });
    connect(buttons.edit, &QPushButton::clicked, this, [this, bonusDialog] {
        const int row = m_bonuses->currentRow();
        const RateTables::BonusRow *r = rowAt(m_bonusRows, row);
        if (!r)
            return;
        const TfeiAddfei &b = r->bonus;
        auto d = bonusDialog(MoneyText(b.usfei), MoneyText(b.yaofei));
        if (d->exec() == QDialog::Accepted)
            updateBonus(row, d->text(0).toDouble(), d->text(1).toDouble());
    });
    connect(buttons.del, &QPushButton::clicked, this, [this] { deleteBonus(m_bonuses->currentRow()); });
    return page;
}

void TfeiluSetForm1::fillBonusLevels()
{
    const std::vector<RateTables::LevelRow> levels = RateTables::levels(m_db);
    showRows(m_bonusLevels, levels, [](const RateTables::LevelRow &l) { return QStringList{l.level.cfeiName}; });
    // The earlier choice is kept while a level of that name exists, otherwise the first level is
    // taken. If "B" was chosen and has been deleted, with "A" first, "A" becomes current; with no
    // levels the name is empty.
    bool keep = false;
    for (const auto &l : levels)
        keep = keep || l.level.cfeiName == m_bonusLevel;
    if (!keep)
        m_bonusLevel = levels.empty() ? QString() : levels.front().level.cfeiName;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i].level.cfeiName == m_bonusLevel)
            m_bonusLevels->selectRow(int(i));
    // Needed explicitly, because selecting a row in code does not emit cellClicked, the signal
    // that otherwise loads the bonuses.
    fillBonuses();
}

void TfeiluSetForm1::fillBonuses()
{
    m_bonusRows = m_bonusLevel.isEmpty() ? std::vector<RateTables::BonusRow>{} : RateTables::bonuses(m_db, m_bonusLevel);
    showRows(m_bonuses, m_bonusRows, [](const RateTables::BonusRow &r) {
        return QStringList{MoneyText(r.bonus.usfei), MoneyText(r.bonus.yaofei), r.bonus.bazu};
    });
}

void TfeiluSetForm1::addBonus(double usfei, double yaofei)
{
    // A bonus is stored by level name, so without a current level there is nothing to attach it to
    // and the call does nothing.
    if (m_bonusLevel.isEmpty())
        return;
    TfeiAddfei b;
    b.cfeiName = m_bonusLevel;
    b.usfei = usfei;
    b.yaofei = yaofei;
    afterWrite(RateTables::addBonus(m_db, b), &TfeiluSetForm1::fillBonuses);
}

void TfeiluSetForm1::updateBonus(int row, double usfei, double yaofei)
{
    writeRow(m_bonusRows, row,
             [&](const RateTables::BonusRow &stored) {
                 // Starts from the stored bonus, not an empty one, so that fields the dialog does
                 // not offer, such as the remark in bazu, are carried over.
                 TfeiAddfei b = stored.bonus;
                 b.cfeiName = m_bonusLevel;
                 b.usfei = usfei;
                 b.yaofei = yaofei;
                 return RateTables::updateBonus(m_db, stored.id, b);
             },
             &TfeiluSetForm1::fillBonuses);
}

void TfeiluSetForm1::deleteBonus(int row)
{
    // Deletes by stored id, so two bonuses with equal amounts remain distinct. A row of -1,
    // meaning no current row, is ignored by writeRow.
    writeRow(m_bonusRows, row,
             [&](const RateTables::BonusRow &stored) { return RateTables::deleteBonus(m_db, stored.id); },
             &TfeiluSetForm1::fillBonuses);
}
