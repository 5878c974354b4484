/*
 * Turns a line typed into the command box into an action on cards or PCs, and tells card reader
 * input from typing. run() splits the text at its first slash, tests the lower-cased rest against
 * the command words in a fixed order and passes the work to one helper; text that matches no word
 * is read as money. The helpers act through CashierOperations, speak to the cashier through the
 * prompter and answer with a QuickCommandResult. The swipe detector and the function key table do
 * not depend on run(); the detector keeps its key buffer between calls.
 */
#include "operations/quickcommand.h"

#include <cmath>

#include "billing/machinelist.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "operations/cashieroperations.h"
#include "storage/datamodules.h"

QStringList QuickCommandHints()
{
    // The first entry must stay first: QuickCommandHint() takes it from here, and run() compares
    // the typed text with it.
    return {QStringLiteral("加钱：卡号 /+-钱数"),
            QStringLiteral("结账：卡号 /a"),
            QStringLiteral("充值：卡号 /add  新卡号  新卡号密码"),
            QStringLiteral("删除计算机名： 计算机名 /d"),
            QStringLiteral("关机： 计算机名  /u"),
            QStringLiteral("重启：计算机名  /r"),
            QStringLiteral("全部关机：  /uall"),
            QStringLiteral("全部重启： /rall"),
            QStringLiteral("激活或禁用：卡号 /y")};
}

QString QuickCommandHint()
{
    return QuickCommandHints().first();
}

namespace {
const QString kFormatError = QStringLiteral("命令格式不对！");

// The checkout word: "/a" on its own or as the start of "/add ...". Any
// other word beginning with "a" ("/abc") is not a command, so it falls
// through to the money reading and is reported as a format error.
bool hasCheckoutWord(const QString &command)
{
    // Every "/a" is tried until one fits: in "/abc /a" the first is followed by "bc" and rejected,
    // the second ends the text and counts.
    for (int at = command.indexOf(QStringLiteral("/a")); at >= 0; at = command.indexOf(QStringLiteral("/a"), at + 1)) {
        const QString rest = command.mid(at + 2);
        if (rest.isEmpty() || rest.at(0).isSpace() || rest.startsWith(QStringLiteral("dd")))
            return true;
    }
    return false;
}

// A signed decimal amount ("+50", "-20", "12.5"); nullopt for anything else.
std::optional<double> parseMoney(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = (t.at(0) == QLatin1Char('+') || t.at(0) == QLatin1Char('-')) ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (!digit)
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QuickCommandResult outcome(QuickCommandOutcome o)
{
    QuickCommandResult r;
    r.outcome = o;
    return r;
}
} // namespace

QuickCommandResult QuickCommand::run(const QString &text, Prompter &prompter)
{
    // The untouched hint must do nothing; read as a command, its "/+-钱数" would end in the format
    // error message.
    if (text.toLower() == QuickCommandHint().toLower() || text.trimmed() == QuickCommandHint())
        return outcome(QuickCommandOutcome::Ignored);
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        prompter.showMessage(QStringLiteral("命令格式不对，没有\"/\" 号！"));
        return outcome(QuickCommandOutcome::FormatError);
    }
    // "A-01 /R" gives the argument "A-01" and the command "/r", slash included. The argument is
    // empty for "/uall".
    const QString arg = text.left(slash).trimmed();
    const QString command = text.mid(slash).toLower();

    if (hasCheckoutWord(command))
        return checkoutCard(arg, prompter);
    if (command.contains(QStringLiteral("/d")) || command.contains(QStringLiteral("/add")))
        return outcome(QuickCommandOutcome::Ignored);
    // Tested before the single-PC words, because "/uall" also contains "/u" and would be sent to a
    // PC with an empty name. A word like "/all" falls to money() and becomes a format error.
    if (command.contains(QStringLiteral("all"))) {
        if (command.contains(QStringLiteral("/u")))
            return sendToIdle(ServerCode::Shutdown, QuickCommandOutcome::ShutdownIdle);
        if (command.contains(QStringLiteral("/r")))
            return sendToIdle(ServerCode::Restart, QuickCommandOutcome::RestartIdle);
        return money(arg, command, prompter);
    }
    if (command.contains(QStringLiteral("/u")))
        return sendToOne(arg, ServerCode::Shutdown, QuickCommandOutcome::Shutdown);
    if (command.contains(QStringLiteral("/r")))
        return sendToOne(arg, ServerCode::Restart, QuickCommandOutcome::Restart);
    if (command.contains(QStringLiteral("/y")))
        return toggleCard(arg, prompter);
    return money(arg, command, prompter);
}

QuickCommandResult QuickCommand::sendToIdle(int code, QuickCommandOutcome o)
{
    QuickCommandResult r = outcome(o);
    MachineList &list = m_ops.machineList();
    for (int row = 0; row < list.count(); ++row) {
        const TLlves *s = list.session(row);
        // Rows with fupro set are left alone, so a command to all PCs does not reach them.
        if (s->fupro)
            continue;
        if (m_ops.link())
            m_ops.link()->sendCommand(s->mi, code);
        r.machines << s->mi;
    }
    return r;
}

QuickCommandResult QuickCommand::sendToOne(const QString &mi, int code, QuickCommandOutcome o)
{
    QuickCommandResult r = outcome(o);
    const TLlves *s = m_ops.machineList().find(mi);
    // An unknown name shows no message. The outcome is still the command's own, and the empty
    // machines list is the only sign that nothing was sent.
    if (!s)
        return r;
    if (m_ops.link())
        m_ops.link()->sendCommand(s->mi, code);
    r.machines << s->mi;
    return r;
}

QuickCommandResult QuickCommand::checkoutCard(const QString &card, Prompter &prompter)
{
    TLlves *s = m_ops.findBillingSessionByCard(card);
    // An empty number is refused whatever the lookup found, so a bare "/a" cannot check out a
    // machine.
    if (!s || card.isEmpty()) {
        prompter.showMessage(QStringLiteral("这个卡号好象没有上机！"));
        return outcome(QuickCommandOutcome::NotBilling);
    }
    QuickCommandResult r = outcome(QuickCommandOutcome::Checkout);
    r.selectMachine = s->mi;
    r.machines << s->mi;
    // Copied before the selector and the checkout run, so that neither step relies on the session
    // record staying as it was.
    const QString mi = s->mi;
    if (m_select)
        m_select(mi);
    m_ops.checkout().checkoutMachines({mi}, prompter);
    return r;
}

QuickCommandResult QuickCommand::toggleCard(const QString &card, Prompter &prompter)
{
    Tfeica3 hh;
    hh.CAHO = card;
    // The lookup takes the number from hh and leaves its verdict in BenID. kCardNoMoney passes as
    // well as kCardFound, so a card without money can still be switched on or off.
    m_ops.data().cards().FindFeiCaho(hh, 2);
    if (hh.BenID != kCardFound && hh.BenID != kCardNoMoney) {
        prompter.showMessage(QStringLiteral("没有这张卡号！"));
        return outcome(QuickCommandOutcome::CardRefused);
    }
    if (hh.catype < 1) {
        prompter.showMessage(QStringLiteral("临时卡直接登录，不用激活！"));
        return outcome(QuickCommandOutcome::CardRefused);
    }
    // ToggleCard is returned even when saving failed; toggleCardActivation() has then shown the
    // failure itself.
    m_ops.cards().toggleCardActivation(hh, false, prompter);
    return outcome(QuickCommandOutcome::ToggleCard);
}

QuickCommandResult QuickCommand::money(const QString &card, const QString &command, Prompter &prompter)
{
    // mid(1) drops the slash: "/+50" is read as 50 and "/-20" as -20, a debit.
    const std::optional<double> amount = parseMoney(command.mid(1));
    if (!amount) {
        prompter.showMessage(kFormatError);
        QuickCommandResult r = outcome(QuickCommandOutcome::FormatError);
        r.clearBox = true;
        return r;
    }
    // A zero amount ends silently, before the card number is looked at.
    if (RoundCents(*amount) == 0)
        return outcome(QuickCommandOutcome::Ignored);
    // The limit itself is refused: 5000 stops here, 4999.99 goes on.
    if (*amount >= 5000) {
        prompter.showMessage(QStringLiteral("增加大于5000元？不会吧，我是小管家，管不了这么多钱!"));
        return outcome(QuickCommandOutcome::MoneyRefused);
    }
    if (card.isEmpty()) {
        prompter.showMessage(QStringLiteral("没有卡号怎么冲钱！！!"));
        return outcome(QuickCommandOutcome::MoneyRefused);
    }
    m_ops.money().Addfeigong(card, 0, *amount, prompter);
    return outcome(QuickCommandOutcome::TopUp);
}

void CardSwipeDetector::keyDown(int keyCode, qint64 tickMs)
{
    // Keys outside the character range (function keys) still count as one
    // character that is not a digit.
    m_buffer.append(keyCode >= 0 && keyCode <= 0xFFFF ? QChar(keyCode) : QChar(0xFFFD));
    m_previous = tickMs;
}

CardSwipeDetector::ReturnResult CardSwipeDetector::returnDown(qint64 tickMs, bool inCommandBox)
{
    ReturnResult r;
    // Only the gap between the last key and Return is measured. With the last key at tick 1000,
    // Return at 1099 is quick and at 1100 is not; -1 means no key has come yet.
    const bool quick = m_previous >= 0 && tickMs - m_previous < kReaderGapMs;
    if (quick && m_buffer.size() >= kReaderMinChars) {
        r.swallow = true;
        const QString number = m_buffer.trimmed();
        bool digits = !number.isEmpty();
        for (const QChar c : number)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // Reader input with other characters is still swallowed, but starts no card swipe.
        if (digits) {
            r.cardSwipe = true;
            r.cardNumber = number;
        }
    } else if (!inCommandBox) {
        r.showCommandPanel = true;
    }
    // Cleared on every Return, whatever the verdict, so the next number starts from an empty
    // buffer.
    m_buffer.clear();
    m_previous = tickMs;
    return r;
}

const std::vector<std::pair<int, ConsoleKeyAction>> &FunctionKeyBindings()
{
    // Static, so the returned reference stays valid for callers that keep it.
    static const std::vector<std::pair<int, ConsoleKeyAction>> bindings = {
        {Qt::Key_F2, ConsoleKeyAction::OpenMachines},
        {Qt::Key_F3, ConsoleKeyAction::Checkout},
        {Qt::Key_F8, ConsoleKeyAction::AddMoney},
    };
    return bindings;
}

ConsoleKeyAction FunctionKeyAction(int qtKey)
{
    for (const auto &[key, action] : FunctionKeyBindings())
        if (key == qtKey)
            return action;
    return ConsoleKeyAction::None;
}
