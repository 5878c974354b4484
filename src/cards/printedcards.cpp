// Card numbers, batches, the card file and the printed layout of the
// café's prepaid cards.
#include "cards/printedcards.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <sodium.h>

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/cardfile.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

namespace {

const QString kCaption = QStringLiteral("提示：");
const QString kDashes = QStringLiteral(".- - - - - - - - - - - - - -.");
const QString kPrepareFailed = QStringLiteral(
    "卡号和密码没能加入数据库！请在打卡设置中设置好中心管理程序的文件夹后，再按“准备打印”。");

} // namespace

std::optional<double> ParseFaceValue(const QString &text)
{
    // One to four digits, then optionally a point with one or two decimals, so 9999.99 is the
    // largest value that passes. "5." and ".5" fail, as do a sign and an exponent.
    static const QRegularExpression re(QStringLiteral("^\\d{1,4}(\\.\\d{1,2})?$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return std::nullopt;
    const double v = RoundCents(t.toDouble());
    // "0" and "0.00" match the pattern and are refused here.
    if (!(v > 0))
        return std::nullopt;
    return v;
}

QString FaceValueText(double face)
{
    return MoneyText(face);
}

// Expects the text FaceValueText() produces; "5.0" would give "50" as "5" does, but by another
// path.
QString FaceValueCode(const QString &faceText)
{
    if (faceText.contains(QLatin1Char('.')))
        return QString(faceText).remove(QLatin1Char('.'));
    // The added 0 keeps whole amounts apart from one-decimal amounts: 25 becomes "250", while 2.5
    // is "25".
    return faceText + QLatin1Char('0');
}

// The parts are joined without padding or separators. Year 2025, series 3, kind 0 and face "5"
// give "25" + "3" + "0" + "50" = "253050"; CardBatch::number() then appends the serial, so serial
// 7 is card 2530507.
QString CardNumberPrefix(int year, int series, int kind, const QString &faceText)
{
    return QString::number(year - 2000) + QString::number(series) + QString::number(kind) + FaceValueCode(faceText);
}

QString DrawCardPassword()
{
    // libsodium has to be initialised before its random source is used. The static runs
    // sodium_init once, on the first call.
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    // Below 10,000,000 with at least six digits: a short draw is drawn again.
    quint32 n = 0;
    // Redrawing, rather than adding an offset or padding, leaves each value from 100000 to 9999999
    // equally likely. The result has six or seven digits and no leading zero, so the plain number
    // text below loses nothing. About one draw in a hundred is repeated.
    do
        n = randombytes_uniform(10000000);
    while (n < 100000);
    return QString::number(n);
}

// ------------------------------------------------------------ settings

CardPrintSettings CardPrintSettings::load()
{
    Settings s;
    CardPrintSettings c;
    const QString n = QStringLiteral("namess");
    c.title = s.string(n, QStringLiteral("netname"));
    // A missing key and an empty value differ: the default remark appears only when the key was
    // never stored, so a remark the owner emptied stays empty.
    c.remark = s.has(n, QStringLiteral("beizu")) ? s.string(n, QStringLiteral("beizu"))
                                                  : QStringLiteral("只能自用，遗失不补");
    c.address = s.string(n, QStringLiteral("netadd"));
    bool ok = false;
    const double limit = s.string(n, QStringLiteral("daca")).trimmed().toDouble(&ok);
    c.limit = ok && std::isfinite(limit) ? limit : 1000;
    c.activation = s.boolean(QStringLiteral("prcaho"), QStringLiteral("checked"));
    c.pdfFile = s.string(QStringLiteral("netse"), QStringLiteral("cardpdf")).trimmed();
    return c;
}

// Writes back only part of what load() reads: the limit and the PDF path are left alone, and the
// activation flag has its own saver so that ticking the box does not store half-edited texts.
void CardPrintSettings::saveTexts() const
{
    Settings s;
    const QString n = QStringLiteral("namess");
    s.setString(n, QStringLiteral("netname"), title);
    s.setString(n, QStringLiteral("beizu"), remark);
    s.setString(n, QStringLiteral("netadd"), address);
    s.setString(QStringLiteral("gagess"), QStringLiteral("gage"), QString());
}

void CardPrintSettings::saveActivation(bool checked)
{
    Settings().setBoolean(QStringLiteral("prcaho"), QStringLiteral("checked"), checked);
}

// ------------------------------------------------------------- batches

PrintedCards::PrintedCards(DataModules &data, const Clock &clock) : m_data(data), m_clock(clock) {}

// 5 March gives fayedd/305faye.fdd and 12 November fayedd/11012faye.fdd. The date is read from the
// clock on each call, so a call after midnight names another file; prepare() therefore asks once
// and keeps the path.
QString PrintedCards::cardFilePath() const
{
    const QDate today = m_clock.now().date();
    return ProgramFolder::resolve(QStringLiteral("fayedd/") + QString::number(today.month()) + QLatin1Char('0')
                                  + QString::number(today.day()) + QStringLiteral("faye.fdd"));
}

int PrintedCards::currentMonth() const
{
    return m_clock.now().date().month();
}

// Only plans: the batch is returned for the list and nothing is stored. The numbers become taken
// when prepare() imports them, which is why the rows still waiting have to be passed in as
// `listed`.
std::optional<CardBatch> PrintedCards::planBatch(const QString &faceText, const QString &sheetsText,
                                                 const QString &operatorName, const std::vector<CardBatch> &listed,
                                                 Prompter &prompter)
{
    const std::optional<double> face = ParseFaceValue(faceText);
    if (!face) {
        prompter.showMessage(QStringLiteral("卡金额不对！请输入大于0的金额，如 5 或 2.5。"), kCaption);
        return std::nullopt;
    }
    static const QRegularExpression digits(QStringLiteral("^\\d{1,4}$"));
    const QString sheetsTrimmed = sheetsText.trimmed();
    // At most four digits reach toInt, so it cannot overflow. Anything else becomes 0 and is
    // refused by the range check below together with a typed 0.
    const int sheets = digits.match(sheetsTrimmed).hasMatch() ? sheetsTrimmed.toInt() : 0;
    if (sheets < 1 || sheets > kMaxSheets) {
        prompter.showMessage(QStringLiteral("打印数量不对！请输入1到1000张纸。"), kCaption);
        return std::nullopt;
    }
    CardBatch b;
    b.face = *face;
    // 1 to 1000 sheets give 24 to 24,000 cards. prepare() stores this count in a 16-bit field, so
    // a larger kMaxSheets or kCardsPerSheet must keep the product below 65,536.
    b.cards = sheets * kCardsPerSheet;
    b.series = m_data.cards().GetUseNameID(operatorName);
    const QString faceValue = FaceValueText(*face);
    const int year = m_clock.now().date().year();
    b.prefix = CardNumberPrefix(year, b.series, 0, faceValue);
    b.request.usfei = faceValue;
    b.request.prsu = QString::number(b.cards);
    b.request.yaofei = QStringLiteral("0");
    b.request.catype = QStringLiteral("0");
    b.request.catjiype = QStringLiteral("0");
    b.request.denluyesdday = QStringLiteral("0");
    b.request.wanID = QString::number(b.series);

    int next = 0;
    QString last;
    // The stored serial is used only if the last number begins with this year's two digits. In
    // 2026 a last number starting with "25" leaves firstSerial at 0, since the new year already
    // gives a new prefix.
    if (m_data.cards().GetPringExcaho(&next, b.request, &last)
        && last.startsWith(QString::number(year - 2000).right(2)))
        b.firstSerial = next;
    // Rows waiting in the list are not in PRICAHO yet: continue after them.
    for (const CardBatch &other : listed)
        if (other.prefix == b.prefix && other.lastSerial() >= b.firstSerial)
            b.firstSerial = other.lastSerial() + 1;
    // Must come after firstSerial is final, because range() is computed from it. Prefix 253050
    // with 24 cards from 0 gives "2530500-25305023".
    b.request.cahofan = b.range();
    return b;
}

// Works in stages: questions, number check, work file, import, rename. The card file gets its
// final name only after the import is committed, so an earlier failure leaves a card file already
// prepared today in place.
bool PrintedCards::prepare(const std::vector<CardBatch> &batches, bool activation, Prompter &prompter,
                           const std::function<void(const QString &)> &status, qint64 *importMs)
{
    auto say = [&](const QString &text) {
        // The status callback is optional, and calling an empty std::function would throw.
        if (status)
            status(text);
    };
    if (!prompter.askYesNo(QStringLiteral(
            "要决定打印了吗？一但决定打印时将生成供主机用的数据库文件，且不能更改！")))
        return false;
    const QString path = cardFilePath();
    // A second run on the same day is allowed but replaces the earlier card file at the end, hence
    // the extra question.
    if (QFileInfo::exists(path) && !prompter.askYesNo(QStringLiteral("您刚刚才打的，又要打吗？！")))
        return false;
    // An empty list would only replace today's file with nothing and lose
    // the cards already prepared for printing.
    if (batches.empty()) {
        prompter.showMessage(QStringLiteral("您还没有加入要打印的卡种类，请增加好再打印！"), kCaption);
        return false;
    }

    // A printed card whose number is taken cannot log in: the whole list is
    // checked before anything is written.
    CardData &cards = m_data.cards();
    // Catches clashes inside the list, which the database cannot know yet. They can occur between
    // different prefixes because serials are not padded: prefix 253025 (face 2.5) with serial 50
    // and prefix 2530255 (face 2.55) with serial 0 are both 25302550.
    QSet<QString> seen;
    for (const CardBatch &b : batches) {
        QStringList existing;
        if (!cards.cardNumbersStartingWith(b.prefix, &existing)) {
            prompter.showMessage(kPrepareFailed, kCaption);
            return false;
        }
        const QSet<QString> taken(existing.begin(), existing.end());
        for (int serial = b.firstSerial; serial <= b.lastSerial(); ++serial) {
            const QString number = b.number(serial);
            if (taken.contains(number) || seen.contains(number)) {
                prompter.showMessage(QStringLiteral("卡号") + number
                                         + QStringLiteral("已经有了，这些卡不能打印！请删除这一批，重新增加卡类。"),
                                     kCaption);
                return false;
            }
            seen.insert(number);
        }
    }

    // Opening a file for writing does not create its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The work file has the final name with the ending .gdd and lies in the same folder, so the
    // later rename does not have to move data between drives.
    const QString work = QFileInfo(path).absolutePath() + QLatin1Char('/') + QFileInfo(path).completeBaseName()
        + QStringLiteral(".gdd");
    // Common exit for failures while writing or importing: the reason goes to the log, the
    // operator sees the general message, and the result is false so that callers can return it
    // directly.
    auto fail = [&](const QString &why) {
        WriteErrorLog(QStringLiteral("TPrintForm.prepare: ") + why);
        QFile::remove(work);
        prompter.showMessage(kPrepareFailed, kCaption);
        return false;
    };
    {
        // The inner block closes the file before the import opens it by name.
        QFile out(work);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(out.errorString());
        // Taken once, so the headers of all batches carry the same moment; the card lines carry
        // midnight of that day.
        const QDateTime now = m_clock.now();
        const QDateTime today(now.date(), QTime(0, 0));
        for (const CardBatch &b : batches) {
            say(QStringLiteral("正在生成") + b.request.usfei + QStringLiteral("元面值的卡号和密码...."));
            // A batch is one header record followed by its card records, all of the same type. In
            // the header caho and mima hold the first and last number, rufei the value of the
            // whole batch and yaofei the face value: 24 cards of 5 give 120 and 5.
            Tpingsanjica2008 header;
            header.caho = b.firstNumber();
            header.mima = b.lastNumber();
            header.prindate = now;
            header.rufei = RoundCents(b.face * b.cards);
            header.headerCount = quint32(b.cards);
            header.yaofei = b.face;
            header.wanID = b.series;
            header.dentime = QStringLiteral("222:") + QString::number(b.lastSerial());
            QByteArray bytes = header.toBytes();
            for (int serial = b.firstSerial; serial <= b.lastSerial(); ++serial) {
                Tpingsanjica2008 line;
                line.caho = b.number(serial);
                line.mima = DrawCardPassword();
                line.prindate = today;
                // In a card line rufei is the value of the single card and yaofei is 0, unlike in
                // the header. readPrintableCards() takes the printed amount from here.
                line.rufei = b.face;
                line.dday = quint16(b.cards);
                line.yaofei = 0;
                line.wanID = b.series;
                line.dentime = activation ? QStringLiteral("1") : QStringLiteral("0");
                bytes += line.toBytes();
            }
            // A short write counts as a failure too, since a file cut inside a record could not be
            // read back.
            if (out.write(bytes) != bytes.size())
                return fail(out.errorString());
        }
        // QFile buffers its output, so a full disk may show only now. It has to show before the
        // import makes the cards valid.
        if (!out.flush())
            return fail(out.errorString());
    }

    say(QStringLiteral("正在加入数据库中...."));
    say(QStringLiteral("正在加入到数据中....."));
    QElapsedTimer timer;
    timer.start();
    QStringList clashes;
    bool ok = false;
    {
        // The batch rows are recorded by the import itself, so cards and
        // batches are stored together or not at all.
        DbTransaction tx(m_data.db());
        // A single number already present fails the whole import, even if the import itself
        // reports success.
        ok = tx.ok() && cards.AddADOPrintcaho(work, {}, &clashes, false) && clashes.isEmpty();
        // The import passes over a batch row it could not record; a batch
        // missing from PRICAHO would let a later batch reuse its numbers.
        for (const CardBatch &b : batches) {
            // The batch row is found by its last number and series. Once ok is false the remaining
            // batches are not queried.
            SqlResult rs;
            ok = ok && cards.routedQuery(QStringLiteral("select ID from PRICAHO where EXCAHO=?1 and wanID=?2"),
                                         {b.lastNumber(), b.series}, &rs)
                && !rs.isEmpty();
        }
        ok = ok && tx.commit();
        if (!ok)
            tx.rollback();
    }
    // Set on failure as well; the time includes the batch check and the commit or rollback.
    if (importMs)
        *importMs = timer.elapsed();
    if (!ok)
        return fail(clashes.isEmpty() ? QStringLiteral("the import failed")
                                      : QStringLiteral("card numbers present: ") + clashes.mid(0, 5).join(QLatin1Char(',')));
    // QFile::rename does not overwrite an existing file, so the earlier card file has to go first.
    QFile::remove(path);
    if (!QFile::rename(work, path)) {
        WriteErrorLog(QStringLiteral("TPrintForm.prepare: ") + work + QStringLiteral(" could not be renamed"));
        prompter.showMessage(kPrepareFailed, kCaption);
        return false;
    }
    say(QStringLiteral("准备打印完毕！请接好打印机，按“打印小卡”并可开始打印了！"));
    return true;
}

// ------------------------------------------------------------ printing

bool PrintedCards::readPrintableCards(const QString &path, double limit, std::vector<PrintableCard> *out,
                                      QString *error)
{
    out->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("没有找到今天的卡文件，请先按“准备打印”！");
        return false;
    }
    const QByteArray all = file.readAll();
    // The file is a plain sequence of records of fixed size with no separators, so a length that
    // is not a multiple of that size means it was cut or altered.
    if (all.isEmpty() || all.size() % Tpingsanjica2008::kSize != 0) {
        *error = QStringLiteral("卡文件不完整或已被修改，不能打印！");
        return false;
    }
    static const QRegularExpression number(QStringLiteral("^[A-Za-z0-9_.\\-]{2,30}$"));
    static const QRegularExpression password(QStringLiteral("^\\d{1,30}$"));
    const int lines = int(all.size() / Tpingsanjica2008::kSize);
    for (int i = 0; i < lines; ++i) {
        Tpingsanjica2008 line;
        Tpingsanjica2008::parse(all.mid(i * Tpingsanjica2008::kSize, Tpingsanjica2008::kSize), &line);
        // Headers are skipped before the checks below, because their fields mean something else:
        // mima holds a card number there.
        if (line.isBatchHeader())
            continue;
        // Written as !(x >= 0) so that NaN is refused too; x < 0 would let it through. The row in
        // the message counts from 1 and includes the headers. One bad record empties the result,
        // so a damaged file is never printed in part.
        if (!number.match(line.caho).hasMatch() || !password.match(line.mima).hasMatch() || !(line.rufei >= 0)
            || line.rufei > 1e7 || !(line.yaofei >= 0) || line.yaofei > 1e7) {
            *error = QStringLiteral("卡文件第") + QString::number(i + 1) + QStringLiteral("行不对，不能打印！");
            out->clear();
            return false;
        }
        // A value equal to the limit is left out: with 1000, a card of 999.99 is printed and one
        // of 1000 is not.
        if (line.catype == 4 || line.rufei >= limit)
            continue;
        PrintableCard c;
        c.number = line.caho;
        c.password = line.mima;
        c.face = line.rufei;
        // The bonus counts only when its flag is set. Lines written by prepare() have a yaofei of
        // 0, so cardLines() shows no bonus for them.
        c.bonus = line.yesyaofei ? line.yaofei : 0.0;
        out->push_back(c);
    }
    return true;
}

QStringList PrintedCards::cardLines(const PrintableCard &card, const CardPrintSettings &settings, int month)
{
    QString number = card.number;
    // Only the part before the first of these four characters is printed: "12345+6" appears as
    // "12345". The card passed in keeps its full number.
    const qsizetype cut = number.indexOf(QRegularExpression(QStringLiteral("[+|%&]")));
    if (cut >= 0)
        number.truncate(cut);
    QString money = QStringLiteral("金额：") + MoneyText(card.face) + QStringLiteral("元");
    if (card.bonus > 0)
        money += QStringLiteral(" +") + MoneyText(card.bonus) + QStringLiteral("元");
    // Empty texts still take their line, so the layout keeps the same height. The number is padded
    // to 13 characters to line up the month; a longer one is not cut and pushes the month to the
    // right.
    return {kDashes,
            settings.title,
            QStringLiteral("卡号：") + number.leftJustified(13, QLatin1Char(' ')) + QLatin1Char('(')
                + QString::number(month) + QLatin1Char(')'),
            QStringLiteral("密码：") + card.password,
            money,
            settings.remark,
            settings.address,
            kDashes};
}

// Shows the face value as typed, without parsing it, so it also works while the amount is
// incomplete. The dashed frame of cardLines() is left out.
QStringList PrintedCards::previewLines(const CardPrintSettings &settings, const QString &faceText)
{
    return {settings.title, QStringLiteral("卡号：    （自动生成）       （月份）"),
            QStringLiteral("密码：    （自动生成） "), QStringLiteral("金额：　　") + faceText + QStringLiteral(" 元"),
            settings.remark, settings.address};
}
