/*
 * Brings member cards into FEICA from two sources, an older SQLite card database and a text export
 * with "|" between its fields. Both are reduced to NewCard rows and go through addCards(), which
 * writes them as one batch and collects duplicates and refused rows instead of stopping at them.
 * The text import has two stages so that it can be previewed: readMemberExport() only parses and
 * lists problems, and importExportedMembers() writes what it accepted. The conversion of an old
 * database reads and writes in a single call.
 */
#include "maintenance/oldmembers.h"

#include "common/ansi.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "storage/carddata.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

const QString kMemberClass = QStringLiteral("普通会员");
constexpr int kMaxCardNumber = 30;  // FEICA.CAHO varCHAR(30), the agents' card field

struct NewCard {
    QString cardNumber;
    QVariant digest;  // the stored password digest
    double balance = 0;
    QString holder;
    int state = 0;    // ICCaNo
};

bool sameFile(const QString &a, const QString &b)
{
    // Canonical paths see through links and relative parts. They are empty for a missing file, so
    // two missing files do not count as the same.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Adds the cards in one transaction; a card number already present is
// reported and skipped, a row the store refuses is skipped with its reason.
ImportOutcome addCards(CardData &cards, const std::vector<NewCard> &rows, const QString &operatorName,
                       const ImportProgress &progress)
{
    ImportOutcome out;
    CardRoute &route = cards.route();
    if (!route.beginBatch()) {
        out.message = QStringLiteral("不能写会员数据：") + route.lastError();
        return out;
    }
    const int total = int(rows.size());
    for (int i = 0; i < total; ++i) {
        const NewCard &c = rows[size_t(i)];
        SqlResult present;
        // A failed lookup ends the whole import, because a duplicate could no longer be told from
        // a new card. A refused insert further down costs only its own row.
        if (!cards.routedQuery(QStringLiteral("select CAHO from FEICA where CAHO=?1"), {c.cardNumber}, &present)) {
            route.rollbackBatch();
            out.message = QStringLiteral("不能读会员数据：") + route.lastError();
            // The rows counted so far were undone with the batch, so the count must not survive
            // it.
            out.added = 0;
            return out;
        }
        if (!present.isEmpty()) {
            out.duplicates << c.cardNumber;
        } else if (cards.routedExecute(QStringLiteral("insert into FEICA (caho,mima,yufei,catype,fenzu,cfeiName,cName,"
                                                      "ICCaNo,jingban) values (?1,?2,?3,1,0,?4,?5,?6,?7)"),
                                       {c.cardNumber, c.digest, RoundCents(c.balance), kMemberClass,
                                        DashIfEmpty(c.holder), c.state, DashIfEmpty(operatorName)})) {
            ++out.added;
        } else {
            out.skipped << QStringLiteral("%1: %2").arg(c.cardNumber, route.lastError());
        }
        // Reports every 256 rows and at the end: 600 rows give 256, 512 and 600. An empty list
        // gives no call at all.
        if (progress && ((i + 1) % 256 == 0 || i + 1 == total))
            progress(i + 1, total);
    }
    // Until this succeeds nothing counts as added. On failure the duplicates and skipped rows
    // already collected stay in the outcome.
    if (!route.commitBatch()) {
        out.message = QStringLiteral("保存失败，什么都没有改：") + route.lastError();
        out.added = 0;
        return out;
    }
    out.ok = true;
    return out;
}

QString summary(const ImportOutcome &o, const QString &done)
{
    // The counts are complete but the lists are cut: 35 duplicates show as 35 with the first 20
    // numbers and an ellipsis, and at most 5 skipped rows are spelled out.
    QString text = done + QStringLiteral("\n加入会员卡 %1 张。").arg(o.added);
    if (!o.duplicates.isEmpty())
        text += QStringLiteral("\n以下 %1 个卡号已经有了，没有加入：%2")
                    .arg(o.duplicates.size())
                    .arg(QStringList(o.duplicates.mid(0, 20)).join(QStringLiteral("，"))
                         + (o.duplicates.size() > 20 ? QStringLiteral("……") : QString()));
    if (!o.skipped.isEmpty())
        text += QStringLiteral("\n%1 行没有加入：%2").arg(o.skipped.size()).arg(o.skipped.mid(0, 5).join(QStringLiteral("；")));
    return text;
}

// The file's text: UTF-16 or UTF-8 when it says so (byte-order mark) or is
// valid UTF-8, the system's GBK code page otherwise.
QString decodeExport(const QByteArray &bytes, QString *encoding)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        *encoding = QStringLiteral("UTF-16");
        // The mark's byte order selects the decoder, and mid(2) keeps the mark itself out of the
        // first field.
        auto d = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return QString(d(bytes.mid(2)));
    }
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.mid(3);
    // Stateless makes a sequence cut off at the end an error instead of holding it for a further
    // call. Without that, GBK text ending in half a sequence could pass as UTF-8. Plain ASCII is
    // reported as UTF-8.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(body);
    if (!utf8.hasError()) {
        *encoding = QStringLiteral("UTF-8");
        return text;
    }
    *encoding = QStringLiteral("GBK");
    return Ansi::toUnicode(bytes);
}

} // namespace

QString defaultOldCardDatabase()
{
    return ProgramFolder::resolve(QStringLiteral("feidat/feica.fcy"));
}

ImportOutcome convertOldCardDatabase(CardData &cards, const QString &oldFile, const QString &operatorName,
                                     const ImportProgress &progress)
{
    ImportOutcome out;
    const QString shown = QDir::toNativeSeparators(oldFile);
    // Tested before anything is opened, so neither database in use can be taken as its own source,
    // even through a link.
    if (sameFile(oldFile, DataModules::cardFileName()) || sameFile(oldFile, DataModules::mainFileName())) {
        out.message = QStringLiteral("%1 是正在使用的数据库，不能转换。").arg(shown);
        return out;
    }
    const QFileInfo info(oldFile);
    if (!info.isFile()) {
        out.message = QStringLiteral("找不到老数据库文件 %1。").arg(shown);
        return out;
    }
    SqliteDb old;
    QString error;
    SqlResult columns;
    if (!old.openReadOnly(oldFile, &error)
        || !old.select(QStringLiteral("PRAGMA table_info(feica)"), {}, &columns, &error)) {
        out.message = QStringLiteral("%1 不是老版的会员数据库（%2）。").arg(shown, error);
        return out;
    }
    QStringList have;
    // SQLite ignores case in column names, so they are lowered before being compared with the
    // required ones.
    for (int i = 0; i < columns.rowCount(); ++i)
        have << columns.text(i, QStringLiteral("name")).toLower();
    QStringList missing;
    for (const char *c : {"caho", "mima", "rufei", "usfei"})
        if (!have.contains(QLatin1String(c)))
            missing << QLatin1String(c);
    // table_info gives no rows, not an error, for a table that does not exist. An empty `have`
    // therefore means that feica is absent, and the two cases get different messages.
    if (have.isEmpty() || !missing.isEmpty()) {
        out.message = have.isEmpty()
            ? QStringLiteral("%1 不是老版的会员数据库（没有表 feica）。").arg(shown)
            : QStringLiteral("%1 不是老版的会员数据库（表 feica 没有 %2）。").arg(shown, missing.join(QStringLiteral(", ")));
        return out;
    }
    SqlResult rows;
    // The row numbers in the messages count along this order, which also keeps them the same from
    // one run to the next.
    if (!old.select(QStringLiteral("select caho,MIMA,rufei,usfei from feica order by rowid"), {}, &rows, &error)) {
        out.message = QStringLiteral("读不出 %1：%2").arg(shown, error);
        return out;
    }
    // The result is held in memory by now, so the old file need not stay open during the write.
    old.close();
    std::vector<NewCard> cardsToAdd;
    QStringList empty;
    for (int i = 0; i < rows.rowCount(); ++i) {
        NewCard c;
        c.cardNumber = rows.text(i, QStringLiteral("caho")).trimmed();
        if (c.cardNumber.isEmpty()) {
            empty << QStringLiteral("第%1行: 卡号是空的").arg(i + 1);
            continue;
        }
        c.digest = rows.value(i, QStringLiteral("MIMA"));  // the old digest, unchanged
        // The old table keeps two sums instead of a balance: rufei 100 and usfei 37.5 give 62.5.
        // addCards() rounds the result to cents.
        c.balance = rows.number(i, QStringLiteral("rufei")) - rows.number(i, QStringLiteral("usfei"));
        cardsToAdd.push_back(c);
    }
    out = addCards(cards, cardsToAdd, operatorName, progress);
    // addCards() returned a fresh outcome, so the rows dropped before it ran have to be joined in
    // afterwards.
    out.skipped = empty + out.skipped;
    if (out.ok)
        out.message = summary(out, QStringLiteral("转换完成！"));
    else
        WriteErrorLog(QStringLiteral("Tto2012Form1: ") + out.message);
    return out;
}

MemberExport readMemberExport(const QString &path)
{
    MemberExport out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("打不开 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
        return out;
    }
    const QByteArray bytes = f.readAll();
    // GBK and UTF-8 text holds no zero bytes, but UTF-16 does for plain Latin characters, so a
    // file that starts with its byte-order mark is exempt.
    if (bytes.contains('\0') && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")) {
        out.error = QStringLiteral("%1 不是文本文件。").arg(QDir::toNativeSeparators(path));
        return out;
    }
    const QStringList lines = TextFile::splitLines(decodeExport(bytes, &out.encoding));
    QSet<QString> seen;
    for (int i = 1; i < lines.size(); ++i) {  // line 1 is the header
        const QString line = lines[i];
        if (line.trimmed().isEmpty())
            continue;
        auto refuse = [&](const QString &why) { out.problems.push_back({i + 1, line, why}); };
        const QStringList fields = line.split(QLatin1Char('|'));
        // Index 4 is the highest one read below. Further fields are allowed and ignored.
        if (fields.size() < 5) {
            refuse(QStringLiteral("只有 %1 个字段，要 5 个以上").arg(fields.size()));
            continue;
        }
        ExportedMember m;
        m.line = i + 1;
        m.cardNumber = fields[0].trimmed();
        m.holder = fields[3].trimmed();
        bool number = false;
        m.balance = fields[4].trimmed().toDouble(&number);
        // The first matching reason wins, so a line is listed at most once. For "A01|x|x|Li|12.50"
        // the card is A01, the holder Li and the balance 12.5.
        if (m.cardNumber.isEmpty())
            refuse(QStringLiteral("卡号是空的"));
        else if (m.cardNumber.size() > kMaxCardNumber)
            refuse(QStringLiteral("卡号超过 %1 个字符").arg(kMaxCardNumber));
        else if (!number || !std::isfinite(m.balance))
            refuse(QStringLiteral("余额“%1”不是数字").arg(fields[4].trimmed()));
        else if (m.balance < 0)
            refuse(QStringLiteral("余额是负数"));
        else if (seen.contains(m.cardNumber))
            refuse(QStringLiteral("卡号在文件里重复"));
        else {
            // Only accepted numbers are remembered, so a correct line is still taken after a
            // refused one with the same card number.
            seen.insert(m.cardNumber);
            out.members.push_back(m);
        }
    }
    // Says that the file could be read, not that it held usable lines: `members` may be empty
    // while `problems` is full.
    out.ok = true;
    return out;
}

ImportOutcome importExportedMembers(CardData &cards, const MemberExport &members, const MemberImportOptions &options,
                                    const ImportProgress &progress)
{
    // An export that could not be read passes its own error on, and the card store is not touched.
    if (!members.ok) {
        ImportOutcome out;
        out.message = members.error;
        return out;
    }
    std::vector<NewCard> rows;
    rows.reserve(members.members.size());
    // All cards of one import share the initial password, so the digest is computed once.
    const QString digest = Md5Hex16(options.password);
    // The braces fill NewCard by position, so a change to the order of its fields has to be
    // followed here. The last value is 1 for cards that need activation and 0 otherwise.
    for (const ExportedMember &m : members.members)
        rows.push_back({m.cardNumber, digest, m.balance, m.holder, options.needsActivation ? 1 : 0});
    ImportOutcome out = addCards(cards, rows, options.operatorName, progress);
    if (out.ok)
        out.message = summary(out, QStringLiteral("导入完成！"));
    return out;
}

QString memberExportHelpText()
{
    // This text repeats rules that the code above enforces: fields 1, 4 and 5 are the indexes 0, 3
    // and 4 in readMemberExport(), and existing cards are left as they are by addCards(). A change
    // there has to be made here too.
    return QStringLiteral(
        "导入别的计费软件导出的会员文本文件（*.txt）：\n"
        "· 第一行是标题，不导入；以后每行一个会员，字段之间用“|”分开。\n"
        "· 第1个字段是卡号，第4个字段是会员姓名，第5个字段是余额（元，小数点用“.”）。其它字段不用。\n"
        "· 文件可以是 GBK 或 UTF-8 编码。\n"
        "· 导入的卡是“普通会员”，密码是下面填的初始密码；选了“需要激活才能登录上机”时，卡要在服务台激活后才能登录。\n"
        "· 已经有的卡号不导入，原来的卡不变；有问题的行列在下面，不导入。\n"
        "· 先看预览，按“开始导入”才写入数据库。");
}
