// Temporary cards, card activation and the member log-in from the console.
#include "operations/temporarycards.h"

#include <QFile>

#include <cmath>

#include "billing/machinelist.h"
#include "common/ansi.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/datamodules.h"

namespace {
const QString kTicketRule = QStringLiteral("————————————————— ");

// The value of a template field; unknown names give "".
QString ticketField(const QString &name, const TemporaryCardValues &v, const QDateTime &now)
{
    // Field names must match exactly, case included: "{caho}" and "{Pass}" are filled, "{pass}"
    // gives nothing.
    if (name == QStringLiteral("caho"))
        return v.cardNumber.trimmed();
    if (name == QStringLiteral("Pass"))
        return v.password.trimmed();
    if (name == QStringLiteral("rufei"))
        return v.amountText.trimmed();
    if (name == QStringLiteral("Time"))
        return DateTimeText(now);
    return QString();
}
} // namespace

QString CardStateText(int ICCaNo)
{
    // State 0 is what activation sets and 1 is what disabling sets; a new card starts in one of
    // these two.
    switch (ICCaNo) {
    case 0: return QStringLiteral("正常");
    case 1: return QStringLiteral("禁用");
    case 2: return QStringLiteral("挂失");
    case 3: return QStringLiteral("作废");
    default: return QStringLiteral("未知");
    }
}


TemporaryCardDialogData TemporaryCardOperations::prepareTemporaryCard()
{
    TemporaryCardDialogData d;
    // The number is only proposed, not reserved. Another card may take it while the dialog is
    // open, and issueTemporaryCard() then fails at the store.
    d.cardNumber = drawTemporaryCardNumber();
    d.password = Settings::defaultPassword();
    d.needsActivation = OperationsSettings::load().yesdenglusan;
    d.documentTypes = MainData::zhentypeList();
    return d;
}

QString TemporaryCardOperations::drawTemporaryCardNumber()
{
    const bool prefix = OperationsSettings::load().autoliscaho;
    QString number;
    // The loop is bounded so that a crowded number range cannot hang the console. If all 1001
    // draws are taken, the last one is returned although it is in use, and adding the card is left
    // to refuse it.
    for (int draw = 0; draw < 1001; ++draw) {
        number = QString::number(RandomBelow(10000000));
        // The "-" goes on before the test, so the number tested is exactly the one returned. There
        // is no zero padding: a draw of 42 gives "42" or "-42".
        if (prefix)
            number.prepend(QLatin1Char('-'));
        Tfeica3 probe;
        probe.CAHO = number;
        if (!m_ctx.data.cards().TestCahoYes(probe))
            break;
    }
    return number;
}

QStringList TemporaryCardOperations::temporaryCardTicket(const TemporaryCardValues &values) const
{
    const QDateTime now = m_ctx.clock.now();
    QFile file(ProgramFolder::resolve(QStringLiteral("xiaoprint.txt")));
    // A template that is missing or cannot be opened leads to the built-in ticket below.
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        QStringList lines;
        for (const QString &line : TextFile::splitLines(TextFile::decode(file.readAll()))) {
            const int open = line.indexOf(QLatin1Char('{'));
            if (open < 0) {
                lines << line;
                continue;
            }
            // A line holds one field at most, and the text after its closing brace is dropped:
            // "卡号：{caho} 号" with card 123 prints "卡号：123". Without a closing brace, the rest of
            // the line is taken as the name.
            const int close = line.indexOf(QLatin1Char('}'), open + 1);
            const QString name = close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
            lines << line.left(open) + ticketField(name, values, now);
        }
        return lines;
    }
    const OperationsSettings settings = OperationsSettings::load();
    // The amount is printed as typed, only trimmed, so "3" does not become "3.00".
    return {kTicketRule,
            settings.NetbarName + QStringLiteral("上机单"),
            QString(),
            QStringLiteral("凭本票在任意电脑登录"),
            QStringLiteral("下机后凭本票结账"),
            QString(),
            QStringLiteral("时间：") + now.toString(QStringLiteral("yyyy-MM-dd hh:mm")),
            QString(),
            QStringLiteral("卡号：") + values.cardNumber.trimmed(),
            QStringLiteral("密码：") + values.password.trimmed(),
            QStringLiteral("押金：") + values.amountText.trimmed() + QStringLiteral("元"),
            QString(),
            QStringLiteral("管理员：") + m_ctx.operatorName(),
            kTicketRule};
}

TemporaryCardResult TemporaryCardOperations::issueTemporaryCard(const TemporaryCardValues &values, Prompter &prompter)
{
    TemporaryCardResult result;
    const QString prefix = QStringLiteral("mainForm.SpeedButton10Click:");
    // Saved before any check, so the choice is remembered even when no card is issued.
    Settings().setBoolean(QStringLiteral("memyes"), QStringLiteral("yesdenglusan"), values.needsActivation,
                          Settings::File::Code);
    const QString caho = values.cardNumber.trimmed();
    if (caho.isEmpty()) {
        prompter.showMessage(QStringLiteral("没有输入卡号！"), QStringLiteral("提示:"));
        return result;
    }
    bool ok = false;
    const double amount = values.amountText.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(amount)) {
        WriteErrorLog(prefix + QStringLiteral("'") + values.amountText + QStringLiteral("' is not a valid amount"));
        return result;
    }
    Tfeica3 card;
    card.CAHO = caho;
    card.cName = values.name.trimmed();
    // A card that needs activation starts disabled (1) and cannot log in until its state is set to
    // 0.
    card.ICCaNo = values.needsActivation ? 1 : 0;
    card.yufei = amount;
    card.zhentype = values.zhentype;
    card.ZHENHAO = values.zhenhao.trimmed();
    card.jingban = m_ctx.operatorName();
    if (!m_ctx.data.cards().addTemporaryCard(card, values.password.trimmed())) {
        // Most often the number exists already; the card is not issued.
        prompter.showMessage(QStringLiteral("添加失败！这个卡号可能已经有了。"), QStringLiteral("提示:"));
        return result;
    }
    // Set only once the card is stored, so the ticket below is never made for a card that was
    // refused.
    result.issued = true;
    prompter.showMessage(QStringLiteral("添加成功。"), QStringLiteral("提示:"));
    if (values.printTicket)
        result.ticketLines = temporaryCardTicket(values);
    return result;
}

bool TemporaryCardOperations::activateCard(const QString &caho)
{
    // Asks for state 0 without looking at the present state, unlike toggleCardActivation().
    return m_ctx.data.cards().setCardState(caho.trimmed(), 0);
}

bool TemporaryCardOperations::toggleCardActivation(const Tfeica3 &card, bool quiet, Prompter &prompter)
{
    const OperationsSettings settings = OperationsSettings::load();
    const bool voice = m_ctx.voice && (settings.adioCheck & VoiceOption::Farewell);
    // The direction comes from the record passed in, which is not read again, so callers should
    // look the card up just before. Only state 1 leads to 0; every other state leads to 1.
    const bool activate = card.ICCaNo == 1;
    // Stored before anything is spoken or shown, so success is never announced for a change that
    // was not saved.
    if (!m_ctx.data.cards().setCardState(card.CAHO, activate ? 0 : 1)) {
        prompter.showMessage(card.CAHO + QStringLiteral(" 操作失败，数据没有保存！"));
        return false;
    }
    if (activate) {
        // quiet has no effect here; it only silences the announcement of a disabled card.
        if (voice)
            m_ctx.voice->cardActivated(card.yufei);
        prompter.showMessage(card.CAHO + QStringLiteral(" 激活成功!余额还有：") + MoneyText(card.yufei)
                             + QStringLiteral("元, 可以在任意一台电脑上机了!"));
    } else {
        // A machine billing on the card keeps running; the card only cannot log in again.
        if (voice && !quiet)
            m_ctx.voice->cardDisabled(quiet);
        prompter.showMessage(card.CAHO + QStringLiteral(" 禁用成功!这张卡不能登录上机了!"));
    }
    return true;
}

std::vector<UnusedTemporaryCard> TemporaryCardOperations::unusedTemporaryCards()
{
    std::vector<UnusedTemporaryCard> cards;
    std::vector<Tfeica3> rows;
    m_ctx.data.cards().temporaryCards(&rows);
    for (const Tfeica3 &row : rows)
        cards.push_back({row.CAHO, row.yufei, row.ICCaNo, CardStateText(row.ICCaNo)});
    return cards;
}

bool TemporaryCardOperations::setTemporaryCardState(const QString &caho, int state)
{
    // Neither the number nor the state is checked or trimmed here; callers pass a state code as
    // listed in CardStateText().
    return m_ctx.data.cards().setCardState(caho, state, true);
}

bool TemporaryCardOperations::deleteTemporaryCard(const QString &caho, Prompter &prompter)
{
    // The question comes before the store is touched. With a SilentPrompter the answer is No, so
    // nothing is deleted.
    if (!prompter.askYesNo(QStringLiteral("真的要删除吗？删除不可恢复！")))
        return false;
    return m_ctx.data.cards().deleteTemporaryCard(caho);
}

bool TemporaryCardOperations::memberLoginFromConsole(const QString &mi, const QString &card, const QString &password)
{
    if (!m_ctx.link)
        return false;
    // Only a blank name is replaced; any other is passed on exactly as given, while card and
    // password are trimmed.
    const QString machine = mi.trimmed().isEmpty() ? QStringLiteral("A-010") : mi;
    const bool ok = m_ctx.link->memberLogin(machine, card.trimmed(), password.trimmed());
    // The welcome is spoken only after a successful log-in, and only with a voice present and its
    // option bit set.
    if (ok && m_ctx.voice && (OperationsSettings::load().adioCheck & VoiceOption::Welcome))
        m_ctx.voice->memberMachineOpened();
    return ok;
}
