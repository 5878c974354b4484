/*
 * Reads and changes the category table Saincatype and the stock table Sainbin, which are tied
 * together by the category code in bianma. User input is trimmed and checked first, a refusal is
 * shown through the Prompter, and a failed change is both logged and shown. Category moves and
 * imports need several statements and run in a DbTransaction, so they apply wholly or not at all.
 * Stock entry and modification share check, which fills a CheckedArticle whose values then go into
 * the SQL.
 */
#include "goods/goodscatalog.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "common/ansi.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "goods/goodsinput.h"
#include "storage/sqlitedb.h"

namespace {

const QString kCaption = QStringLiteral("提示：");
const QString kFileName = QStringLiteral("saintype.tyd");

void logError(const QString &operation, const QString &message)
{
    WriteErrorLog(QStringLiteral("GoodsCatalog.") + operation + QStringLiteral(":") + message);
}

// The stock columns every stock query reads, in StockRow order.
const char *const kStockColumns =
    "ID,bianma,cName,barcode,cinputsu,danwei,cinhaojian,danjian,bifajian3,bazu,cinputdate,zibanwanli";

// A file is taken as GBK text only when it decodes and encodes back to the
// same bytes, carries no byte-order mark or NUL, and is not UTF-8 with
// non-ASCII characters (UTF-8 Chinese often decodes as GBK, as nonsense).
bool isGbkText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
        || bytes.contains('\0'))
        return false;
    bool ascii = true;
    for (char c : bytes)
        ascii = ascii && uchar(c) < 0x80;
    // Plain ASCII reads the same in both encodings. It has to be accepted here, because it is also
    // valid UTF-8 and the next test would refuse it.
    if (ascii)
        return true;
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens when the result is converted to a QString, so this variable is needed for
    // hasError to mean anything.
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return false;
    // Bytes GBK leaves unassigned decode to the private use area.
    const QString text = Ansi::toUnicode(bytes);
    for (QChar c : text)
        if (c == QChar::ReplacementCharacter || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF))
            return false;
    return Ansi::fromUnicode(text) == bytes;
}

} // namespace

// Reads by column position, so a query must select kStockColumns first and in that order. The
// amounts zhoncinpu and zhoncinpu1 are not filled here; stockGrid adds them from the positions
// that follow.
StockRow ReadStockRow(const SqliteStatement &st)
{
    StockRow r;
    r.id = st.int64(0);
    r.bianma = st.text(1);
    r.cName = st.text(2);
    r.barcode = st.text(3).trimmed();
    r.cinputsu = st.integer(4);
    r.danwei = st.text(5);
    r.cinhaojian = st.real(6);
    r.danjian = st.real(7);
    r.bifajian3 = st.real(8);
    r.bazu = st.text(9);
    r.cinputdate = st.text(10);
    r.zibanwanli = st.text(11);
    return r;
}

GoodsCatalog::GoodsCatalog(SqliteDb &db, const Clock &clock) : m_db(db), m_clock(clock) {}

// ------------------------------------------------------------ categories

std::vector<CategoryRow> GoodsCatalog::categories(bool *ok) const
{
    std::vector<CategoryRow> rows;
    // The order matters to BuildCategoryTree: a code sorts before the longer codes that start with
    // it, "FCS001" before "FCS001001", so parents arrive before their children.
    SqliteStatement st(m_db, QStringLiteral("select ID,bianma,cName from Saincatype order by bianma"));
    while (st.next())
        rows.push_back({st.int64(0), st.text(1).trimmed(), st.text(2).trimmed()});
    if (!st.ok())
        logError(QStringLiteral("categories"), st.error());
    // After a read error the rows fetched so far are still returned. A caller that must not work
    // with a partial list, such as exportCategories, has to pass ok and test it.
    if (ok)
        *ok = st.ok();
    return rows;
}

QSet<QString> GoodsCatalog::usedCodes() const
{
    QSet<QString> used;
    SqliteStatement st(m_db, QStringLiteral("select bianma from Saincatype union select bianma from Sainbin"));
    while (st.next())
        used.insert(st.text(0).trimmed());
    return used;
}

// An empty result has two causes: the parent is already at the deepest level, or its numbers are
// used up. addCategoryNamed rules out the first beforehand, so there an empty code means the
// parent is full.
QString GoodsCatalog::nextChildCode(const QString &parent) const
{
    if (CategoryCodes::depth(parent) >= CategoryCodes::kMaxDepth)
        return {};
    const int n = CategoryCodes::nextChildNumber(parent, usedCodes());
    return n ? CategoryCodes::childCode(parent, n) : QString();
}

std::optional<QString> GoodsCatalog::addCategory(const QString &parent, Prompter &prompter)
{
    // The depth is tested before the name is asked for, so the user does not type a name that
    // cannot be used. addCategoryNamed tests it again because it can also be called directly.
    if (CategoryCodes::depth(parent) >= CategoryCodes::kMaxDepth) {
        prompter.showMessage(QStringLiteral("第三级分类下面不能再加分类。"), kCaption);
        return std::nullopt;
    }
    const std::optional<QString> name = prompter.askValue(QStringLiteral("名称："), QStringLiteral("添加类型："));
    if (!name)
        return std::nullopt;
    return addCategoryNamed(parent, *name, prompter);
}

std::optional<QString> GoodsCatalog::addCategoryNamed(const QString &parent, const QString &typedName,
                                                      Prompter &prompter)
{
    const QString name = typedName.trimmed();
    // The message doubles as the state of the checks: the first failure fills it, and the later
    // checks run only while it is empty. The database is therefore not asked for a new code once
    // the input is refused.
    QString message;
    if (name.isEmpty())
        message = QStringLiteral("分类名称不能为空。");
    else
        GoodsInput::fits(name, GoodsInput::kMaxCategoryNameLength, QStringLiteral("分类名称"), &message);
    if (message.isEmpty() && tree().find(parent) < 0)
        message = QStringLiteral("找不到这个商品分类。");
    if (message.isEmpty() && CategoryCodes::depth(parent) >= CategoryCodes::kMaxDepth)
        message = QStringLiteral("第三级分类下面不能再加分类。");
    const QString code = message.isEmpty() ? nextChildCode(parent) : QString();
    if (message.isEmpty() && code.isEmpty())
        message = QStringLiteral("这个分类下面已经有999个分类，不能再加了。");
    if (!message.isEmpty()) {
        prompter.showMessage(message, kCaption);
        return std::nullopt;
    }
    QString error;
    if (!m_db.execute(QStringLiteral("insert into Saincatype(bianma,cName) values (?1,?2)"), {code, name}, &error)) {
        logError(QStringLiteral("addCategory"), error);
        prompter.showMessage(QStringLiteral("分类没有保存：") + error, kCaption);
        return std::nullopt;
    }
    return code;
}

bool GoodsCatalog::deleteCategory(const QString &code, Prompter &prompter)
{
    // The empty code must stop here: as a prefix it would match every category that has a code,
    // and the statement below would clear them along with the root.
    if (code.isEmpty() || code == CategoryCodes::kRoot)
        return false;
    if (!prompter.askYesNo(QStringLiteral("确定这个结点及下面的结点吗？"), QStringLiteral("警告")))
        return false;
    QString error;
    // One statement removes the category and all codes that extend it. Comparing with substr keeps
    // the match exact, where LIKE would ignore case and treat some characters as wildcards. Stock
    // rows are left alone and keep the deleted code, which is why usedCodes reads Sainbin as well.
    if (!m_db.execute(QStringLiteral("delete from Saincatype where bianma=?1 "
                                     "or (length(bianma)>length(?1) and substr(bianma,1,length(?1))=?1)"),
                      {code}, &error)) {
        logError(QStringLiteral("deleteCategory"), error);
        prompter.showMessage(QStringLiteral("分类没有删除：") + error, kCaption);
        return false;
    }
    return true;
}

bool GoodsCatalog::renameCategory(const QString &code, Prompter &prompter)
{
    if (code.isEmpty() || code == CategoryCodes::kRoot)
        return false;
    const CategoryTree t = tree();
    const int node = t.find(code);
    if (node < 0)
        return false;
    const std::optional<QString> typed =
        prompter.askValue(QStringLiteral("新名称"), QStringLiteral("重命名"), t.nodes[size_t(node)].name);
    if (!typed)
        return false;
    const QString name = typed->trimmed();
    QString message;
    if (name.isEmpty())
        message = QStringLiteral("分类名称不能为空。");
    else
        GoodsInput::fits(name, GoodsInput::kMaxCategoryNameLength, QStringLiteral("分类名称"), &message);
    if (!message.isEmpty()) {
        prompter.showMessage(message, kCaption);
        return false;
    }
    QString error;
    // The code stays as it is, so stock rows, which refer to a category by code, need no change.
    if (!m_db.execute(QStringLiteral("update Saincatype set cName=?1 where bianma=?2"), {name, code}, &error)) {
        logError(QStringLiteral("renameCategory"), error);
        prompter.showMessage(QStringLiteral("分类没有改名：") + error, kCaption);
        return false;
    }
    return true;
}

// Renames each code in both tables and stops at the first failure, leaving earlier changes in
// place, so the caller must hold a transaction. The order cannot make two categories run together,
// because PlanCategoryMove picks new codes outside the used set and no later change starts from a
// code written by an earlier one.
bool GoodsCatalog::applyCodeChanges(const std::vector<CodeChange> &changes, QString *error)
{
    for (const CodeChange &c : changes) {
        if (!m_db.execute(QStringLiteral("update Saincatype set bianma=?1 where bianma=?2"), {c.to, c.from}, error)
            || !m_db.execute(QStringLiteral("Update Sainbin set bianma=?1 where bianma=?2"), {c.to, c.from}, error))
            return false;
    }
    return true;
}

std::optional<QString> GoodsCatalog::moveCategory(const QString &dragged, const QString &target,
                                                  Prompter &prompter)
{
    const MovePlan plan = PlanCategoryMove(tree(), usedCodes(), dragged, target);
    if (!plan.allowed) {
        prompter.showMessage(plan.refusal, kCaption);
        return std::nullopt;
    }
    QString error;
    DbTransaction tx(m_db);
    // The short-circuit order matters: nothing is written unless the transaction began, and commit
    // is reached only after every change succeeded.
    if (!tx.ok() || !applyCodeChanges(plan.changes, &error) || !tx.commit()) {
        // With no message from a statement, the failure came from beginning or committing, so the
        // transaction supplies the text.
        if (error.isEmpty())
            error = tx.error();
        tx.rollback();
        logError(QStringLiteral("moveCategory"), error);
        prompter.showMessage(QStringLiteral("分类没有移动：") + error, kCaption);
        return std::nullopt;
    }
    // An allowed plan holds at least the dragged category's own change, in first place, so front
    // is valid.
    return plan.changes.front().to;
}

QString GoodsCatalog::categoryFileName()
{
    return ProgramFolder::resolve(kFileName);
}

bool GoodsCatalog::exportCategories(Prompter &prompter)
{
    bool ok = false;
    const std::vector<CategoryRow> rows = categories(&ok);
    // A failed read or an empty table ends here without a message and before the file is opened,
    // so an earlier export is kept.
    if (!ok || rows.empty())
        return false;
    QStringList lines;
    for (const CategoryRow &r : rows)
        lines << r.code.trimmed() + QLatin1Char(';') + r.name.trimmed();
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    const QByteArray bytes = Ansi::fromUnicode(text);
    // Converting back and comparing finds characters that GBK cannot hold. It is done before the
    // file is opened, so a refused export leaves the old file as it was.
    if (Ansi::toUnicode(bytes) != text) {
        prompter.showMessage(QStringLiteral("有的分类名称含有GBK编码写不下的字，没有导出。"), kCaption);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the real one on commit, so a write that
    // fails halfway does not damage the previous export.
    QSaveFile file(categoryFileName());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        logError(QStringLiteral("exportCategories"), file.errorString());
        prompter.showMessage(QStringLiteral("分类文件没有写好：") + file.errorString(), kCaption);
        return false;
    }
    return true;
}

// Replaces the whole category table with the contents of the exported file. The encoding, then
// every line, then the presence of the root are checked before the user is asked, so the question
// appears only for a file that can be imported.
bool GoodsCatalog::importCategories(Prompter &prompter)
{
    QFile file(categoryFileName());
    if (!file.open(QIODevice::ReadOnly)) {
        prompter.showMessage(QStringLiteral("找不到分类文件 saintype.tyd，没有导入。"), kCaption);
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (!isGbkText(bytes)) {
        prompter.showMessage(QStringLiteral("saintype.tyd 不是GBK编码的文本文件，没有导入。"), kCaption);
        return false;
    }
    // Every line is checked before anything is written.
    std::vector<CategoryRow> rows;
    QSet<QString> codes;
    const QStringList lines = TextFile::splitLines(Ansi::toUnicode(bytes));
    // Blank lines are skipped but still counted, so the number shown in an error message matches
    // the line in the file.
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        QString problem;
        // The first semicolon separates code from name, so a name may contain further ones:
        // "FCS001;A;B" gives the name "A;B".
        const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
        const QString code = semicolon < 0 ? QString() : line.left(semicolon).trimmed();
        const QString name = semicolon < 0 ? line : line.mid(semicolon + 1).trimmed();
        // Only the first problem of a line is reported. The code is validated before it is looked
        // up among the earlier ones, so the duplicate message always names a well-formed code.
        if (semicolon < 0)
            problem = QStringLiteral("没有分号“;”");
        else if (!CategoryCodes::isValidCode(code))
            problem = QStringLiteral("编码“%1”不对").arg(code);
        else if (name.isEmpty())
            problem = QStringLiteral("没有分类名称");
        else if (name.size() > GoodsInput::kMaxCategoryNameLength)
            problem = QStringLiteral("分类名称超过%1个字").arg(GoodsInput::kMaxCategoryNameLength);
        else if (codes.contains(code))
            problem = QStringLiteral("编码“%1”重复").arg(code);
        if (!problem.isEmpty()) {
            // The line number is filled in first and the problem text last. That text may quote a
            // code from the file, and any percent signs in it are then not taken for placeholders.
            prompter.showMessage(QStringLiteral("saintype.tyd 第%1行有错：%2。没有导入。").arg(i + 1).arg(problem),
                                 kCaption);
            return false;
        }
        codes.insert(code);
        // The id is a placeholder, as the insert below names only code and name; imported
        // categories do not keep their former IDs.
        rows.push_back({0, code, name});
    }
    // The root is required because BuildCategoryTree would otherwise make the first row the top
    // node, while deleteCategory and renameCategory protect only the code "FCS". A missing parent
    // at a lower level is accepted, and the tree then shows that category under the top node.
    if (!codes.contains(CategoryCodes::kRoot)) {
        prompter.showMessage(QStringLiteral("saintype.tyd 里没有根分类“FCS”，没有导入。"), kCaption);
        return false;
    }
    if (!prompter.askYesNo(QStringLiteral("导入会替换现有的全部商品分类，确定导入吗？"), kCaption))
        return false;
    // The delete belongs to the transaction: a failed import keeps the old tree.
    QString error;
    DbTransaction tx(m_db);
    // Only the category table is emptied. Stock rows keep their codes, even those for which the
    // file has no category.
    bool ok = tx.ok() && m_db.execute(QStringLiteral("delete from Saincatype"), {}, &error);
    for (size_t i = 0; ok && i < rows.size(); ++i)
        ok = m_db.execute(QStringLiteral("insert into Saincatype(bianma,cName) values (?1,?2)"),
                          {rows[i].code, rows[i].name}, &error);
    if (!ok || !tx.commit()) {
        if (error.isEmpty())
            error = tx.error();
        tx.rollback();
        logError(QStringLiteral("importCategories"), error);
        prompter.showMessage(QStringLiteral("导入失败，原来的分类没有改变：") + error, kCaption);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ stock rows

StockGrid GoodsCatalog::stockGrid(const QString &category) const
{
    // The running total runs over every row with stock, whatever category
    // is shown, as the window has always shown it.
    const QString filter = category == CategoryCodes::kRoot ? QString() : category;
    // The inner query computes the running sum before the outer one filters. With a row worth 6 in
    // "FCS001" followed by one worth 4 in "FCS002", showing "FCS002" lists one row whose
    // zhoncinpu1 is 10, while totalAmount is 4.
    SqliteStatement st(m_db, QStringLiteral("select %1,zhoncinpu,zhoncinpu1 from (select %1,"
                                            "cinputsu*cinhaojian as zhoncinpu,"
                                            "sum(cinputsu*cinhaojian) over (order by ID) as zhoncinpu1 "
                                            "from Sainbin where cinputsu>0) where ?1='' or bianma=?1 order by ID")
                                 .arg(QLatin1String(kStockColumns)));
    // The root becomes an empty filter, which lets every row through. Any other category matches
    // its exact code, so stock of its sub-categories is not listed.
    st.bind(1, filter);
    StockGrid grid;
    while (st.next()) {
        StockRow r = ReadStockRow(st);
        // kStockColumns has twelve columns at positions 0 to 11, so the two computed amounts
        // follow at 12 and 13. A column added to that list shifts them.
        r.zhoncinpu = st.real(12);
        r.zhoncinpu1 = st.real(13);
        grid.totalQuantity += r.cinputsu;
        grid.totalAmount += r.zhoncinpu;
        grid.rows.push_back(std::move(r));
    }
    if (!st.ok())
        logError(QStringLiteral("stockGrid"), st.error());
    // The sum is rounded once at the end, not row by row, so rounding differences do not add up.
    grid.totalAmount = RoundCents(grid.totalAmount);
    return grid;
}

std::optional<StockRow> GoodsCatalog::stockRow(qint64 id) const
{
    // There is no test for remaining quantity, so a batch written off to zero is still found by
    // its ID.
    SqliteStatement st(m_db, QStringLiteral("select %1 from Sainbin where ID=?1").arg(QLatin1String(kStockColumns)));
    st.bind(1, id);
    if (!st.next())
        return std::nullopt;
    return ReadStockRow(st);
}

QStringList GoodsCatalog::units() const
{
    QStringList out;
    SqliteStatement st(m_db, QStringLiteral("select ZanMuName from sandan order by ID"));
    while (st.next())
        out << st.text(0).trimmed();
    return out;
}

QStringList GoodsCatalog::namesInCategory(const QString &category) const
{
    QStringList out;
    // An article has one row for each batch taken in; grouping lists its name once.
    SqliteStatement st(m_db, QStringLiteral("select cName from Sainbin where bianma=?1 group by cName"));
    st.bind(1, category);
    while (st.next())
        out << st.text(0);
    return out;
}

// Proposes the values of the newest matching batch, the one with the highest ID. For an unknown
// name found is not set by this code, but a barcode is still proposed.
ArticlePrefill GoodsCatalog::prefill(const QString &name) const
{
    ArticlePrefill p;
    SqliteStatement st(m_db, QStringLiteral("select barcode,cinhaojian,danwei,danjian,bazu from Sainbin "
                                            "where cXiaotype=0 and cName=?1 order by id desc limit 1"));
    st.bind(1, name);
    if (st.next()) {
        p.found = true;
        p.barcode = st.text(0).trimmed();
        p.purchasePrice = MoneyText(st.real(1));
        p.unit = DashIfEmpty(st.text(2));
        p.retailPrice = MoneyText(st.real(3));
        if (!st.isNull(4))
            p.remark = st.text(4);
    }
    // A dash stands for an article without a barcode, so it is treated like an empty one and
    // replaced by a generated number.
    if (p.barcode.isEmpty() || p.barcode == QLatin1String("-"))
        p.barcode = barcodeFor(name);
    return p;
}

// Looks for a different article that carries the barcode; batches of the same name may share it.
// When a row is being modified it must be excluded, because after a change of name its stored old
// name would look like another article holding the same barcode. Without such a row 0 is passed,
// which relies on no stock row having that ID.
std::optional<QString> GoodsCatalog::barcodeOwner(const QString &barcode, const QString &name,
                                                  std::optional<qint64> exceptRow) const
{
    SqliteStatement st(m_db, QStringLiteral("select cName from Sainbin where barcode=?1 and cName<>?2 and ID<>?3 "
                                            "limit 1"));
    st.bindValues(barcode, name, exceptRow.value_or(0));
    if (st.next())
        return st.text(0);
    return std::nullopt;
}

QString GoodsCatalog::barcodeFor(const QString &name) const
{
    const QString generated = GoodsInput::GeneratedBarcode(name);
    if (!barcodeOwner(generated, name, std::nullopt))
        return generated;
    // Names that differ only in their last character share the generated
    // number; the next free number keeps the "20" form and stays unique.
    const qint64 sum = generated.mid(2).toLongLong();
    // Tries the following numbers in turn: if the generated number ends in 12345 after its zeros,
    // the first candidate is "20000000012346". The limit keeps the search, with one query per
    // step, from running on without end.
    for (qint64 k = 1; k < 10000; ++k) {
        const QString candidate = QStringLiteral("20") + QString::number(sum + k).rightJustified(12, QLatin1Char('0'));
        if (!barcodeOwner(candidate, name, std::nullopt))
            return candidate;
    }
    // With every candidate taken the first number is returned although another article has it;
    // check then finds the owner and refuses the entry.
    return generated;
}

// Checks the fields in a fixed order and stops at the first bad one, after showing its message and
// noting the field in badField. The name comes before the barcode because an empty barcode is
// generated from it. On a refusal out is only partly filled, so callers may use it only when ok is
// set.
ArticleResult GoodsCatalog::check(const ArticleInput &in, std::optional<qint64> modifying, CheckedArticle *out,
                                  Prompter &prompter) const
{
    ArticleResult result;
    // Returns the result with ok still unset, since ok is set only after the last check.
    auto refuse = [&](ArticleField field, const QString &message) {
        prompter.showMessage(message, kCaption);
        result.badField = field;
        return result;
    };
    QString message;
    // The category is required only for new stock; modifyStock does not write bianma, so the row
    // keeps its category.
    if (!modifying && in.category.trimmed().isEmpty())
        return refuse(ArticleField::Category, QStringLiteral("请设置好商品分类。"));
    out->name = in.name.trimmed();
    if (out->name.isEmpty())
        return refuse(ArticleField::Name, QStringLiteral("商品名称不能为空"));
    if (!GoodsInput::fits(out->name, GoodsInput::kMaxNameLength, QStringLiteral("商品名称"), &message))
        return refuse(ArticleField::Name, message);
    out->barcode = in.barcode.trimmed();
    if (out->barcode.isEmpty())
        out->barcode = barcodeFor(out->name);
    if (!GoodsInput::fits(out->barcode, GoodsInput::kMaxBarcodeLength, QStringLiteral("商品条形码"), &message))
        return refuse(ArticleField::Barcode, message);
    // The dash may be shared by any number of articles and is exempt from the uniqueness test.
    if (out->barcode != QLatin1String("-")) {
        if (const auto owner = barcodeOwner(out->barcode, out->name, modifying))
            return refuse(ArticleField::Barcode, QStringLiteral("条形码“%1”已经是商品“%2”的条形码，请换一个。")
                                                     .arg(out->barcode, *owner));
    }
    const auto quantity = GoodsInput::parseQuantity(in.quantity, modifying.has_value(), &message);
    if (!quantity)
        return refuse(ArticleField::Quantity, QStringLiteral("进货") + message);
    out->quantity = *quantity;
    const auto purchase = GoodsInput::parsePrice(in.purchasePrice, QStringLiteral("进货单价"), &message);
    if (!purchase)
        return refuse(ArticleField::PurchasePrice, message);
    out->purchasePrice = *purchase;
    // The dash is put in before the length test, so the text that is tested is the text that gets
    // stored. The remark below is handled the same way.
    out->unit = DashIfEmpty(in.unit);
    if (!GoodsInput::fits(out->unit, GoodsInput::kMaxUnitLength, QStringLiteral("单位"), &message))
        return refuse(ArticleField::Unit, message);
    const auto wholesale = GoodsInput::parsePrice(in.wholesalePrice, QStringLiteral("批发价"), &message);
    if (!wholesale)
        return refuse(ArticleField::WholesalePrice, message);
    out->wholesalePrice = *wholesale;
    const auto retail = GoodsInput::parsePrice(in.retailPrice, QStringLiteral("市场价"), &message);
    if (!retail)
        return refuse(ArticleField::RetailPrice, message);
    out->retailPrice = *retail;
    out->remark = DashIfEmpty(in.remark);
    if (!GoodsInput::fits(out->remark, GoodsInput::kMaxRemarkLength, QStringLiteral("备注"), &message))
        return refuse(ArticleField::Remark, message);
    result.ok = true;
    return result;
}

// Adds a new row on every call, also for an article already in stock, so each batch keeps its own
// prices, quantity and date.
ArticleResult GoodsCatalog::stockIn(const ArticleInput &input, const QString &operatorName, Prompter &prompter)
{
    CheckedArticle a;
    ArticleResult result = check(input, std::nullopt, &a, prompter);
    if (!result.ok)
        return result;
    QString error;
    // The values are matched by position to the column list: the wholesale price goes to bifajian3
    // before the retail price goes to danjian. Changing one list without the other would store
    // prices in the wrong columns.
    if (!m_db.execute(QStringLiteral("insert into Sainbin (bianma,cName,barcode,danwei,cinputsu,cinhaojian,bifajian3,"
                                     "danjian,zibanwanli,cinputdate,bazu) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"),
                      {input.category.trimmed(), a.name, a.barcode, a.unit, a.quantity, a.purchasePrice,
                       a.wholesalePrice, a.retailPrice, operatorName, DateTimeText(m_clock.now()), a.remark},
                      &error)) {
        logError(QStringLiteral("stockIn"), error);
        prompter.showMessage(QStringLiteral("商品没有入库：") + error, kCaption);
        // The checks had already set ok, so it must be taken back when the insert fails.
        result.ok = false;
        return result;
    }
    result.id = m_db.lastInsertId();
    return result;
}

ArticleResult GoodsCatalog::modifyStock(qint64 id, const ArticleInput &input, const QString &operatorName,
                                        Prompter &prompter)
{
    CheckedArticle a;
    ArticleResult result = check(input, id, &a, prompter);
    if (!result.ok)
        return result;
    QString error;
    // Category and stock-in date are not in the list and stay as they were, while zibanwanli takes
    // the name of whoever made the change.
    const bool ok = m_db.execute(QStringLiteral("update Sainbin set cName=?1,barcode=?2,danwei=?3,cinputsu=?4,"
                                                "cinhaojian=?5,bifajian3=?6,danjian=?7,bazu=?8,zibanwanli=?9 "
                                                "where ID=?10"),
                                 {a.name, a.barcode, a.unit, a.quantity, a.purchasePrice, a.wholesalePrice,
                                  a.retailPrice, a.remark, operatorName, id},
                                 &error);
    // An update that matches no row still succeeds, for instance when the row has been removed
    // since it was displayed. The count tells the two apart; SQLite also counts a matched row
    // whose values stay the same, so saving without edits is not an error.
    if (!ok || m_db.changes() != 1) {
        if (ok)
            error = QStringLiteral("没有这一行");
        logError(QStringLiteral("modifyStock"), error);
        prompter.showMessage(QStringLiteral("商品没有修改：") + error, kCaption);
        result.ok = false;
        return result;
    }
    result.id = id;
    return result;
}

// Sets the remaining quantity to zero instead of deleting the row. The batch disappears from
// stockGrid, which shows only positive quantities, but its prices can still serve prefill and its
// category code still counts as used.
bool GoodsCatalog::writeOffStock(qint64 id, const QString &operatorName, Prompter &prompter)
{
    const std::optional<StockRow> row = stockRow(id);
    // The row is read first because the question quotes its name, quantity and unit; an unknown ID
    // ends here without a message.
    if (!row)
        return false;
    if (!prompter.askYesNo(QStringLiteral("确定把“%1”这一批剩下的%2%3清零吗？").arg(row->cName).arg(row->cinputsu).arg(row->danwei),
                           kCaption))
        return false;
    QString error;
    if (!m_db.execute(QStringLiteral("update Sainbin set cinputsu=0,zibanwanli=?1 where ID=?2"), {operatorName, id},
                      &error)) {
        logError(QStringLiteral("writeOffStock"), error);
        prompter.showMessage(QStringLiteral("没有清零：") + error, kCaption);
        return false;
    }
    return true;
}
