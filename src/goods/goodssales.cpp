/*
 * Sells stock on numbered orders, either for a running machine session or over the counter. A sale
 * starts by getting an order number; pick then finds the article, spreads the quantity over its
 * stock rows and writes the lines, the stock change and the order total in one transaction. For a
 * machine the total is then handed to the session object, which recalculates its charge; for a
 * counter sale it is kept in one money record. Removing a line runs the same path backwards, and
 * the report functions read the stored lines across orders.
 */
#include "goods/goodssales.h"

#include "billing/llves.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "goods/goodsinput.h"
#include "storage/datamodules.h"
#include "storage/records.h"
#include "storage/sqlitedb.h"

#include <algorithm>

namespace {

const QString kCaption = QStringLiteral("提示：");
const QString kSoldOut = QStringLiteral("这个编号的商品没有了！！");
const QString kNoMoney = QStringLiteral("剩余钱不够买商品，请充值！！");
const QString kSessionEnded = QStringLiteral("这台电脑已经结账了，不能再改它的商品。");

// Both an empty text and "-" mean that no order number has been given yet.
bool hasOrder(const QString &danHo)
{
    const QString d = danHo.trimmed();
    return !d.isEmpty() && d != QLatin1String("-");
}

void logError(const QString &operation, const QString &message)
{
    WriteErrorLog(QStringLiteral("GoodsSales.") + operation + QStringLiteral(":") + message);
}

// readLine fetches these columns by position, so the order here and the indexes there must change
// together.
const char *const kLineColumns =
    "ID,SainbinID,DanHo,cName,danwei,barcode,bianma,danjian,cinhaojian,cinputsu,cinputdate,zibanwanli";

// saofei is not a stored column but is worked out from the line's own price and quantity: 3 at
// 2.50 gives 7.50. The order number is trimmed so that it compares equal to the trimmed number in
// SaleOrder.
SaleLine readLine(const SqliteStatement &st)
{
    SaleLine l;
    l.id = st.int64(0);
    l.stockId = st.int64(1);
    l.danHo = st.text(2).trimmed();
    l.cName = st.text(3);
    l.danwei = st.text(4);
    l.barcode = st.text(5).trimmed();
    l.bianma = st.text(6);
    l.danjian = st.real(7);
    l.cinhaojian = st.real(8);
    l.cinputsu = st.integer(9);
    l.saofei = RoundCents(l.danjian * l.cinputsu);
    l.cinputdate = st.dateTime(10);
    l.zibanwanli = st.text(11);
    return l;
}

// The order total, telling an engine error apart from an empty order.
bool readTotal(SqliteDb &db, const QString &danHo, double *total, QString *error)
{
    SqliteStatement st(db, QStringLiteral("select sum(danjian*cinputsu) as saofei from ListSainbin where DanHo=?1"));
    st.bind(1, danHo);
    const bool row = st.next();
    // next() returning false can mean no row or a failed query, so the statement's state decides
    // before the total is used.
    if (!st.ok()) {
        *error = st.error();
        return false;
    }
    *total = row ? RoundCents(st.real(0)) : 0.0;
    return true;
}

} // namespace

// A failed query is logged and returned as 0, the same value as an order without lines. Code that
// must not confuse the two, such as settleOrder, calls readTotal instead.
double GetmaiSanbin(SqliteDb &db, const QString &danHo)
{
    if (!hasOrder(danHo))
        return 0;
    double total = 0;
    QString error;
    if (!readTotal(db, danHo.trimmed(), &total, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.GetmaiSanbin:") + error);
        return 0;
    }
    return total;
}

GoodsSales::GoodsSales(DataModules &data, const Clock &clock) : m_data(data), m_db(data.db()), m_clock(clock) {}

double GoodsSales::orderTotal(const QString &danHo) const
{
    return GetmaiSanbin(m_db, danHo);
}

// A session that already has an order number keeps it, so later sales in the same session add to
// the same order and the same total. A number is drawn when the session has none.
std::optional<SaleOrder> GoodsSales::beginMachineSale(TLlves *session, const QString &operatorName,
                                                      Prompter &prompter)
{
    if (!session) {
        prompter.showMessage(QStringLiteral("请选择好客户端计算机名,才能点开通。"), kCaption);
        return std::nullopt;
    }
    if (!session->fupro) {
        prompter.showMessage(session->mi + QStringLiteral("没有在计费，不能买商品。"), kCaption);
        return std::nullopt;
    }
    if (!hasOrder(session->DanHo)) {
        // The number is drawn and stored with the session row together.
        const QString before = session->DanHo;
        DbTransaction tx(m_db);
        const QString number = tx.ok() ? m_data.main().binzhenhao(QStringLiteral("SA"), true) : QString();
        // The session object must carry the new number before UpdateTLlveDanHo is called with it.
        // The amount is passed back unchanged because nothing has been sold yet.
        session->setOrder(number, session->fufei);
        if (number.isEmpty() || !m_data.main().UpdateTLlveDanHo(*session) || !tx.commit()) {
            tx.rollback();
            // The rollback covers the database but not the object in memory, so the old number is
            // put back by hand; otherwise the session would show an order that was not stored.
            session->setOrder(before, session->fufei);
            prompter.showMessage(QStringLiteral("没有生成单号，不能出售商品：") + m_db.lastError(), kCaption);
            return std::nullopt;
        }
    }
    SaleOrder order;
    order.kind = SaleKind::Machine;
    order.session = session;
    order.danHo = session->DanHo.trimmed();
    order.operatorName = operatorName;
    return order;
}

// Nothing but the number is needed to start. The order has no session, and its money record is
// first written by settleOrder when goods are sold.
std::optional<SaleOrder> GoodsSales::beginCounterSale(const QString &operatorName, Prompter &prompter)
{
    const QString number = m_data.main().binzhenhao(QStringLiteral("SA"), true);
    if (number.isEmpty()) {
        prompter.showMessage(QStringLiteral("没有生成单号，不能出售商品：") + m_db.lastError(), kCaption);
        return std::nullopt;
    }
    SaleOrder order;
    order.kind = SaleKind::Counter;
    order.danHo = number;
    order.operatorName = operatorName;
    return order;
}

std::vector<SaleLine> GoodsSales::orderLines(const QString &danHo) const
{
    std::vector<SaleLine> lines;
    SqliteStatement st(m_db, QStringLiteral("select %1 from ListSainbin where DanHo=?1 order by ID")
                                 .arg(QLatin1String(kLineColumns)));
    st.bind(1, danHo);
    while (st.next())
        lines.push_back(readLine(st));
    if (!st.ok())
        logError(QStringLiteral("orderLines"), st.error());
    return lines;
}

// The order number identifies the customer's session, not the machine: the same machine with a
// different number, a stopped session or a null pointer all count as ended.
bool GoodsSales::stillSameSession(const SaleOrder &order) const
{
    // A checkout resets the order number; a new customer gets a new one.
    const TLlves *s = order.session.data();
    return s && s->fupro && s->DanHo.trimmed() == order.danHo;
}

// This is the prepaid amount less what has been used, and it can be negative: 10.00 prepaid and
// 12.50 used gives -2.50. A counter sale gives 0, which is not a limit, so callers test the kind
// first.
double GoodsSales::availableMoney(const SaleOrder &order) const
{
    if (order.kind != SaleKind::Machine || !order.session)
        return 0;
    return RoundCents(order.session->yufei - order.session->xifei);
}

QString GoodsSales::availableText(const SaleOrder &order) const
{
    if (order.kind != SaleKind::Machine)
        return {};
    return QStringLiteral("剩余金额：") + MoneyText2(availableMoney(order)) + QStringLiteral("元");
}

// Warns just for a negative balance; exactly 0 gives no notice here, and pick does its own check
// against the price of the goods.
std::optional<QString> GoodsSales::openingNotice(const SaleOrder &order) const
{
    if (order.kind == SaleKind::Machine && stillSameSession(order) && availableMoney(order) < 0)
        return kNoMoney;
    return std::nullopt;
}

// Rows without stock are listed too, because the query has no condition on cinputsu.
std::vector<PickerRow> GoodsSales::pickerRows() const
{
    std::vector<PickerRow> rows;
    SqliteStatement st(m_db, QStringLiteral("select ID,cName,barcode,cinputsu,danjian from Sainbin order by ID"));
    while (st.next())
        rows.push_back({st.int64(0), st.text(1), st.text(2).trimmed(), st.integer(3), st.real(4)});
    if (!st.ok())
        logError(QStringLiteral("pickerRows"), st.error());
    return rows;
}

int GoodsSales::articleStock(const QString &name) const
{
    SqliteStatement st(m_db, QStringLiteral("select sum(cinputsu) from Sainbin where cName=?1"));
    st.bind(1, name);
    return st.next() ? st.integer(0) : 0;
}

// Returns the rows from oldest to newest, which pick relies on when it shares out a quantity. The
// selected columns must stay in the order ReadStockRow expects. A column other than "barcode" is
// searched as cName.
std::optional<FoundArticle> GoodsSales::articleBy(const char *column, const QString &value) const
{
    // Two fixed statement texts; the column is never taken from input.
    const QString sql = QStringLiteral("select ID,bianma,cName,barcode,cinputsu,danwei,cinhaojian,danjian,bifajian3,"
                                       "bazu,cinputdate,zibanwanli from Sainbin where %1=?1 order by ID")
                            .arg(QLatin1String(qstrcmp(column, "barcode") == 0 ? "barcode" : "cName"));
    SqliteStatement st(m_db, sql);
    st.bind(1, value);
    FoundArticle a;
    while (st.next()) {
        StockRow r = ReadStockRow(st);
        // A negative row counts as 0, so rows of 5 and -2 give 5. That matches pick, which takes
        // goods from rows above 0.
        a.stock += std::max(r.cinputsu, 0);
        // Name and unit are overwritten on each pass, so the newest row supplies them.
        a.name = r.cName;
        a.unit = r.danwei;
        a.rows.push_back(std::move(r));
    }
    // Rows with no stock still make an article, which lets pick tell a sold-out article from an
    // unknown one.
    if (a.rows.empty())
        return std::nullopt;
    return a;
}

// Bar codes come before names, so a typed number that is both finds the bar code. For "012345" the
// order is code "12345", code "012345", name "012345", name "12345". The first match ends the
// search even if it has no stock.
std::optional<FoundArticle> GoodsSales::findArticle(const QString &typed) const
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QString stripped = GoodsInput::stripScannerZero(text);
    for (const QString &code : {stripped, text})
        if (auto a = articleBy("barcode", code))
            return a;
    for (const QString &name : {text, stripped})
        if (auto a = articleBy("cName", name))
            return a;
    return std::nullopt;
}

// Must run inside the caller's transaction, after the lines have changed. It sums the stored lines
// again instead of adding a difference, so the saved amount follows the lines whether one was
// added or removed. A machine order without a session object fails.
bool GoodsSales::settleOrder(SaleOrder &order, double *total, QString *error)
{
    if (!readTotal(m_db, order.danHo, total, error))
        return false;
    if (order.kind == SaleKind::Machine) {
        TLlves *s = order.session.data();
        return s && m_db.execute(QStringLiteral("Update TLlve set fufei=?1 where mi=?2"), {*total, s->mi}, error);
    }
    // Counter sale: one money record per order, equal to its lines.
    if (*total <= 0)
        return m_db.execute(QStringLiteral("delete from AddfeiJILU where DanHo=?1 and jitype=?2 and caho=?3"),
                            {order.danHo, int(kPayGoods), kCounterSaleCard}, error);
    // The update is tried first because a second pick on the same order must change the existing
    // record, not add another.
    if (!m_db.execute(QStringLiteral("Update AddfeiJILU set fufei=?1,dates=?2,zibanwanli=?3 "
                                     "where DanHo=?4 and jitype=?5 and caho=?6"),
                      {*total, DateTimeText(m_clock.now()), order.operatorName, order.danHo, int(kPayGoods),
                       kCounterSaleCard},
                      error))
        return false;
    // SQLite counts matched rows even when the values stay the same, so 0 here means that the
    // order has no money record yet.
    if (m_db.changes() > 0)
        return true;
    TAddfeiJILU record;
    record.caho = kCounterSaleCard;
    record.mi = QStringLiteral("-");
    record.jitype = kPayGoods;
    record.xiji = 0;
    record.fufei = *total;
    record.DanHo = order.danHo;
    record.bazu = QString();
    if (m_data.main().Save_AddfeiJILU(record, order.operatorName))
        return true;
    *error = m_db.lastError();
    return false;
}

// Call this after the commit: it changes the session object, which a rollback would not restore. A
// failed recalculation is logged and not reported to the caller, because the lines are already
// stored.
void GoodsSales::applySurcharge(SaleOrder &order, double total)
{
    if (order.kind != SaleKind::Machine || !stillSameSession(order))
        return;
    TLlves *s = order.session.data();
    s->setOrder(order.danHo, total);
    if (!s->startjifei())
        logError(QStringLiteral("surcharge"), s->mi + QStringLiteral(": ") + s->lastError());
}

// Writes one sale line per stock row used. A failure at any step returns before the commit, and
// ids may then already hold some line numbers, so the caller must discard them.
bool GoodsSales::writeLines(SaleOrder &order, const FoundArticle &, const std::vector<Allocation> &parts,
                            std::vector<qint64> *ids, double *total, QString *error)
{
    DbTransaction tx(m_db);
    if (!tx.ok()) {
        *error = tx.error();
        return false;
    }
    const QString now = DateTimeText(m_clock.now());
    for (const Allocation &p : parts) {
        // Name, unit and prices are copied into the line, so later edits of the stock row do not
        // alter what was sold.
        if (!m_db.execute(QStringLiteral("insert into ListSainbin (SainbinID,barcode,cName,danwei,bianma,danjian,"
                                         "cinhaojian,cinputsu,DanHo,cinputdate,zibanwanli) "
                                         "values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"),
                          {p.row.id, p.row.barcode, p.row.cName, p.row.danwei, p.row.bianma, p.row.danjian,
                           p.row.cinhaojian, p.quantity, order.danHo, now, order.operatorName},
                          error))
            return false;
        ids->push_back(m_db.lastInsertId());
        // The row the line records gives the quantity, and never goes below 0.
        if (!m_db.execute(QStringLiteral("Update Sainbin set cinputsu=cinputsu-?1 where ID=?2 and cinputsu>=?1"),
                          {p.quantity, p.row.id}, error))
            return false;
        // The stock was read before this transaction. If a row had 5 then and has 2 now, taking 4
        // matches no row, and the whole pick is given up instead of being sold in part.
        if (m_db.changes() != 1) {
            *error = QStringLiteral("库存刚刚变了，请重新选择商品。");
            return false;
        }
    }
    // Settling before the commit keeps the order's saved total and its lines from being stored one
    // without the other.
    if (!settleOrder(order, total, error))
        return false;
    if (!tx.commit()) {
        *error = tx.error();
        return false;
    }
    return true;
}

// All checks come before writeLines, so a refused pick changes nothing in the database. Blank text
// returns the default result and leaves order.status as it was.
PickResult GoodsSales::pick(SaleOrder &order, const PickRequest &request, Prompter &prompter)
{
    PickResult result;
    if (request.text.trimmed().isEmpty())
        return result;
    // Sets the status line for every refusal it handles, but opens a message box just when tell is
    // true; an unknown or sold-out article is shown in the status alone.
    auto refuse = [&](PickOutcome outcome, const QString &status, bool tell) {
        order.status = status;
        if (tell)
            prompter.showMessage(status, kCaption);
        result.outcome = outcome;
        return result;
    };
    if (request.quantity < 1 || request.quantity > GoodsInput::kMaxQuantity)
        return refuse(PickOutcome::BadQuantity, QStringLiteral("数量要填1到999999之间的整数。"), true);
    if (order.kind == SaleKind::Machine && !stillSameSession(order))
        return refuse(PickOutcome::SessionEnded, kSessionEnded, true);
    const std::optional<FoundArticle> article = findArticle(request.text);
    if (!article)
        return refuse(PickOutcome::NotFound, kSoldOut, false);
    if (article->stock <= 0)
        return refuse(PickOutcome::SoldOut, kSoldOut, false);
    // Compares with the sum over all rows of the article, so a quantity larger than any single row
    // can still be sold.
    if (request.quantity > article->stock)
        return refuse(PickOutcome::NotEnoughStock,
                      QStringLiteral("“%1”只剩%2%3了。").arg(article->name).arg(article->stock).arg(article->unit),
                      true);

    // The row selected in the picker gives first, then the oldest rows.
    std::vector<Allocation> parts;
    // These pointers refer to article->rows, which is const and outlives them, so reordering the
    // pointers leaves the rows in place.
    std::vector<const StockRow *> sources;
    for (const StockRow &r : article->rows)
        if (r.cinputsu > 0)
            sources.push_back(&r);
    // The stable version keeps the other rows in ID order: with rows 4, 7 and 9 and row 9
    // selected, the goods come from 9, 4, 7. Without a selection the order is unchanged.
    std::stable_partition(sources.begin(), sources.end(), [&](const StockRow *r) {
        return request.selectedRow && r->id == *request.selectedRow;
    });
    int left = request.quantity;
    double amount = 0;
    for (const StockRow *r : sources) {
        if (left == 0)
            break;
        // For 5 units from rows of 3 at 2.00 and 4 at 2.50, this takes 3 and 2, and amount becomes
        // 11.00. The stock check above guarantees that left reaches 0.
        const int take = std::min(left, r->cinputsu);
        parts.push_back({*r, take});
        amount += take * r->danjian;
        left -= take;
    }
    // The comparison needs the finished allocation, because rows of one article can have different
    // prices. Spending exactly the available money is allowed.
    if (order.kind == SaleKind::Machine && RoundCents(amount) > availableMoney(order)) {
        order.status = kNoMoney;
        prompter.showMessage(kNoMoney, kCaption);
        // Without money prepaid the goods go on the bill, paid at checkout.
        if (order.session->yufei > 0) {
            result.outcome = PickOutcome::NotEnoughMoney;
            return result;
        }
    }
    double total = 0;
    QString error;
    if (!writeLines(order, *article, parts, &result.lineIds, &total, &error)) {
        // The numbers collected so far belong to lines that were not committed.
        result.lineIds.clear();
        logError(QStringLiteral("pick"), error);
        return refuse(PickOutcome::Failed, QStringLiteral("商品没有卖出：") + error, true);
    }
    applySurcharge(order, total);
    order.status = QStringLiteral("已卖出：%1 %2%3").arg(article->name).arg(request.quantity).arg(article->unit);
    result.outcome = PickOutcome::Added;
    return result;
}

std::optional<SaleLine> GoodsSales::line(qint64 id) const
{
    SqliteStatement st(m_db, QStringLiteral("select %1 from ListSainbin where ID=?1").arg(QLatin1String(kLineColumns)));
    st.bind(1, id);
    if (!st.next())
        return std::nullopt;
    return readLine(st);
}

// Gives the quantity back, deletes the line and settles the order in one transaction. A line that
// is missing or belongs to another order is refused without a message.
bool GoodsSales::removeLine(SaleOrder &order, qint64 lineId, Prompter &prompter)
{
    const std::optional<SaleLine> l = line(lineId);
    if (!l || l->danHo != order.danHo)
        return false;
    if (order.kind == SaleKind::Machine && !stillSameSession(order)) {
        order.status = kSessionEnded;
        prompter.showMessage(kSessionEnded, kCaption);
        return false;
    }
    QString error;
    double total = 0;
    bool ok = false;
    {
        // The inner block destroys the transaction object before any message box opens, so it is
        // not held while the cashier reads.
        DbTransaction tx(m_db);
        ok = tx.ok()
            && m_db.execute(QStringLiteral("Update Sainbin set cinputsu=cinputsu+?1 where ID=?2"),
                            {l->cinputsu, l->stockId}, &error);
        // A line of an old database may record no row: the newest row of the
        // article takes the quantity back.
        if (ok && m_db.changes() == 0)
            ok = m_db.execute(QStringLiteral("Update Sainbin set cinputsu=cinputsu+?1 "
                                             "where ID=(select max(ID) from Sainbin where cName=?2)"),
                              {l->cinputsu, l->cName}, &error);
        ok = ok && m_db.execute(QStringLiteral("delete from ListSainbin where ID=?1"), {lineId}, &error)
            && settleOrder(order, &total, &error) && tx.commit();
        // The execute calls fill error themselves; a transaction that could not start or commit
        // leaves it empty, and the text is then taken from tx.
        if (!ok && error.isEmpty())
            error = tx.error();
    }
    if (!ok) {
        logError(QStringLiteral("removeLine"), error);
        prompter.showMessage(QStringLiteral("没有删除：") + error, kCaption);
        return false;
    }
    applySurcharge(order, total);
    order.status = QStringLiteral("该商品");
    return true;
}

// Brings a machine session up to date from the stored lines when selling ends. Counter orders need
// nothing here, since settleOrder saved their money with each change.
void GoodsSales::finish(SaleOrder &order)
{
    if (order.kind != SaleKind::Machine || !stillSameSession(order))
        return;
    const double total = orderTotal(order.danHo);
    applySurcharge(order, total);
    // The recomputation may have ended the session (its money used up).
    if (stillSameSession(order) && total > 0)
        m_data.main().UpdateTLlve(*order.session);
}

// Pages backwards from the newest line; pass the last ID of one page to get the next. With IDs 9
// to 1 and a limit of 3, the first page is 9, 8, 7, and beforeId 7 gives 6, 5, 4.
std::vector<SaleLine> GoodsSales::reportPage(qint64 beforeId, int limit) const
{
    const QString columns = QLatin1String(kLineColumns);
    SqliteStatement st(m_db, beforeId > 0
                                 ? QStringLiteral("select %1 from ListSainbin where ID<?1 order by ID desc limit ?2")
                                       .arg(columns)
                                 : QStringLiteral("select %1 from ListSainbin order by ID desc limit ?2").arg(columns));
    if (beforeId > 0)
        st.bind(1, beforeId);
    // Both statements name the limit ?2, so this binding fits either one, even though the first
    // page has no ?1.
    st.bind(2, limit);
    std::vector<SaleLine> lines;
    while (st.next())
        lines.push_back(readLine(st));
    if (!st.ok())
        logError(QStringLiteral("reportPage"), st.error());
    return lines;
}

qint64 GoodsSales::reportCount() const
{
    SqliteStatement st(m_db, QStringLiteral("select count(*) from ListSainbin"));
    return st.next() ? st.int64(0) : 0;
}

double GoodsSales::reportTotal() const
{
    SqliteStatement st(m_db, QStringLiteral("select sum(danjian*cinputsu) as saofei from ListSainbin"));
    return st.next() ? RoundCents(st.real(0)) : 0.0;
}

double GoodsSales::reportTotalBetween(qint64 afterId, qint64 upToId) const
{
    SqliteStatement st(m_db, QStringLiteral("select sum(danjian*cinputsu) from ListSainbin where ID>?1 and ID<=?2"));
    st.bindValues(afterId, upToId);
    return st.next() ? st.real(0) : 0.0;
}

qint64 GoodsSales::lastLineId() const
{
    SqliteStatement st(m_db, QStringLiteral("select max(ID) from ListSainbin"));
    return st.next() ? st.int64(0) : 0;
}

// Removes the sale line alone: stock, session total and counter money record stay as they are.
// Lines of a running session are refused, because removeLine must return their stock and settle
// the order.
bool GoodsSales::deleteReportLine(qint64 lineId, Prompter &prompter)
{
    const std::optional<SaleLine> l = line(lineId);
    if (!l)
        return false;
    // Without this test an empty number or "-" could match a running session that has no order
    // yet, and block the deletion for no reason.
    if (hasOrder(l->danHo)) {
        SqliteStatement st(m_db, QStringLiteral("select mi from TLlve where DanHo=?1 and fupro=1 limit 1"));
        st.bind(1, l->danHo);
        if (st.next()) {
            prompter.showMessage(QStringLiteral("这一单是%1正在上机的商品，请在该机的“该机要买商品”里删除。")
                                     .arg(st.text(0).trimmed()),
                                 kCaption);
            return false;
        }
    }
    if (!prompter.askYesNo(QStringLiteral("确定删除这条出售记录吗？库存不会退回。"), kCaption))
        return false;
    QString error;
    if (!m_db.execute(QStringLiteral("delete from ListSainbin where ID=?1"), {lineId}, &error)) {
        logError(QStringLiteral("deleteReportLine"), error);
        prompter.showMessage(QStringLiteral("没有删除：") + error, kCaption);
        return false;
    }
    return true;
}
