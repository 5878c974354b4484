// Checkout of members, packages and temporary sessions at the console.
#include "operations/cashieroperations.h"

#include <algorithm>

#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
const QString kCheckoutCaption = QStringLiteral("下机结账：");
const QString kNoOrigin = QStringLiteral("-");
} // namespace

CheckoutAmounts CashierOperations::InitialCheckoutAmounts(double D, double X, double Y)
{
    CheckoutAmounts a;
    if (RoundCents(D - X) > 0) {
        a.charged = RoundCents(X);
        a.change = RoundCents(D - X - Y);
    } else {
        a.charged = RoundCents(X - Y);
        a.change = std::min(RoundCents(D - X + Y), 0.0);
    }
    return a;
}

CheckoutDialogData CashierOperations::checkoutDialogData(TLlves *s)
{
    CheckoutDialogData d;
    d.mi = s->mi;
    d.cardNumber = s->CAHO;
    d.yufei = s->yufei;
    d.yaofeis = s->yaofeis;
    d.statime = s->statime;
    d.xifei = s->xifei;
    d.hasGoods = s->fufei > 0;
    d.height = d.hasGoods ? 425 : 265;
    d.proposed = InitialCheckoutAmounts(s->yufei, s->xifei, s->yaofeis);
    d.chargedEditable = !OperationsSettings::load().yesRen;
    if (!d.hasGoods)
        return d;
    const bool hasOrder = !s->DanHo.trimmed().isEmpty() && s->DanHo.trimmed() != kNoOrigin;
    SqlResult rs;
    const bool read = hasOrder
        ? m_data.db().select(QStringLiteral("select *,sum(danjian*cinputsu) as saofei from ListSainbin where DanHo=?1 "
                                            "group by id"),
                             {s->DanHo}, &rs)
        : m_data.db().select(QStringLiteral("select *,sum(danjian*cinputsu) as saofei from ListSainbin group by id"),
                             {}, &rs);
    if (!read)
        return d;
    for (int row = 0; row < rs.rowCount(); ++row) {
        GoodsLine g;
        g.cName = rs.text(row, QStringLiteral("cName"));
        g.danwei = rs.text(row, QStringLiteral("danwei"));
        g.danjian = rs.number(row, QStringLiteral("danjian"));
        g.cinputsu = int(rs.integer(row, QStringLiteral("cinputsu")));
        g.saofei = rs.number(row, QStringLiteral("saofei"));
        d.goodsTotal += g.saofei;
        d.goods.push_back(g);
    }
    d.goodsTotal = RoundCents(d.goodsTotal);
    return d;
}

void CashierOperations::restoreSession(TLlves *s, const LlveData &before)
{
    // Nothing was written: the customer keeps billing as before. The billing
    // events fire again only when the checkout had got as far as stopping it.
    const bool stopped = s->fupro != before.fupro;
    static_cast<LlveData &>(*s) = before;
    if (stopped) {
        s->fupro = !before.fupro;
        s->Setfupro(before.fupro);
    }
    m_list.refreshRow(s);
}

bool CashierOperations::endSessionAtomically(TLlves *s, const QString &logPrefix, Prompter &prompter,
                                             const std::function<bool()> &writes)
{
    const LlveData before = *s;
    bool ok = false;
    QString failure;
    {
        DbTransaction tx(m_data.db());
        ok = tx.ok() && writes() && tx.commit();
        if (!ok) {
            failure = tx.error().isEmpty() ? m_data.db().lastError() : tx.error();
            tx.rollback();
        }
    }
    if (!ok) {
        restoreSession(s, before);
        WriteErrorLog(logPrefix + s->mi + QStringLiteral(": ") + failure);
        prompter.showMessage(s->mi + QStringLiteral(" 结账失败：") + moneyFailureText());
        return false;
    }
    m_list.clearRow(m_list.findRow(s->mi));
    return true;
}

CheckoutSummary CashierOperations::checkoutMachines(const QStringList &selected, Prompter &prompter)
{
    CheckoutSummary summary;
    const OperationsSettings settings = OperationsSettings::load();
    for (int row : rowsInListOrder(selected)) {
        TLlves *s = m_list.session(row);
        if (!s->fupro)
            continue;
        const QString mi = s->mi;
        bool done = false;
        if (s->catype == 1) {
            if (!prompter.askYesNo(QStringLiteral("该会员真的要下机吗？如果结账请点确定"), kCheckoutCaption))
                continue;
            done = checkoutMember(s, settings, prompter);
        } else if (s->usbaotimed) {
            if (!prompter.askYesNo(QStringLiteral("包时真的要下机吗？下了就不能继续上了。如果结账请点确定"),
                                   kCheckoutCaption)) {
                summary.stopped = true;
                break;
            }
            done = checkoutPackage(s, settings, prompter);
        } else {
            const CheckoutDialogData data = checkoutDialogData(s);
            if (m_voice && (settings.adioCheck & OperationVoiceBits::CheckoutAmounts))
                m_voice->checkoutDialogShown(data.proposed.charged, data.proposed.change);
            std::optional<CheckoutDecision> decision =
                m_checkoutDialog ? m_checkoutDialog(data)
                                 : std::optional<CheckoutDecision>(CheckoutDecision{data.proposed.charged,
                                                                                    data.proposed.change});
            if (!decision)
                continue;
            if (!data.chargedEditable)
                decision->charged = data.proposed.charged;
            done = checkoutTemporary(s, *decision, settings, prompter);
        }
        if (done)
            summary.checkedOut << mi;
        else
            summary.failed << mi;
    }
    return summary;
}

bool CashierOperations::feiyangExit(TLlves *s, Prompter &prompter)
{
    if (!s)
        return false;
    MainData &store = m_data.main();
    return endSessionAtomically(s, QStringLiteral("mainForm.feiyangExit:"), prompter, [&] {
        s->Setfupro(false);
        // A member is never charged more than the card holds.
        if (s->xifei > s->yufei)
            s->xifei = s->yufei;
        LlveData ended = *s;
        bool ok = store.savejilu(*s, kNoOrigin, operatorName());
        s->bazu = QStringLiteral("手动下机结账");
        s->setLlvese();
        // The card debit goes last: with the remote data mode it is the
        // one write outside this transaction.
        return ok && store.UpdateTLlve(*s) && m_data.cards().savefeitable(ended);
    });
}

bool CashierOperations::checkoutMember(TLlves *s, const OperationsSettings &settings, Prompter &prompter)
{
    if (!feiyangExit(s, prompter))
        return false;
    machinesChanged({s->mi});
    if (m_voice && (settings.adioCheck & OperationVoiceBits::Checkout))
        m_voice->checkoutDone();
    return true;
}

bool CashierOperations::checkoutPackage(TLlves *s, const OperationsSettings &settings, Prompter &prompter)
{
    MainData &store = m_data.main();
    const bool ok = endSessionAtomically(s, QStringLiteral("mainForm.NewSpeedButton5Click:"), prompter, [&] {
        s->Setfupro(false);
        s->jitype = kPaySessionEnd;
        bool written = store.SaveAddfeiJILU(*s, kNoOrigin, operatorName()) && store.savejilu(*s, kNoOrigin, operatorName());
        s->bazu = QStringLiteral("手动下机结账");
        s->setLlvese();
        return written && store.UpdateTLlve(*s);
    });
    if (!ok)
        return false;
    machinesChanged({s->mi});
    if (m_voice && (settings.adioCheck & OperationVoiceBits::Checkout))
        m_voice->checkoutDone();
    return true;
}

bool CashierOperations::checkoutTemporary(TLlves *s, const CheckoutDecision &decision,
                                          const OperationsSettings &settings, Prompter &prompter)
{
    MainData &store = m_data.main();
    double charged = 0;
    const bool ok = endSessionAtomically(s, QStringLiteral("mainForm.NewSpeedButton5Click:"), prompter, [&] {
        s->Setfupro(false);
        s->xifei = RoundCents(decision.charged);
        s->sifei = RoundCents(decision.change);
        charged = s->xifei;
        // The usage record keeps the top-up remark; the payment record says how it ended.
        bool written = store.savejilu(*s, kNoOrigin, operatorName());
        s->bazu = QStringLiteral("手动结账");
        s->jitype = kPaySessionEnd;
        written = written && store.SaveAddfeiJILU(*s, kNoOrigin, operatorName());
        s->setLlvese();
        return written && store.UpdateTLlve(*s);
    });
    if (!ok)
        return false;
    messageLog(QStringLiteral("手动下机"), QStringLiteral("消费金额：") + MoneyText2(charged) + QStringLiteral("元"),
               s->mi);
    if (m_statusLine)
        m_statusLine(s->mi + QStringLiteral("手动下机结账了"));
    machinesChanged({s->mi});
    if (m_voice && (settings.adioCheck & OperationVoiceBits::Checkout))
        m_voice->checkoutDone();
    postCheckoutCommand(s, settings);
    return true;
}

void CashierOperations::postCheckoutCommand(TLlves *s, const OperationsSettings &settings)
{
    int code = 0;
    if (settings.chongqi == 1)
        code = MachineLink::kRestart;
    else if (settings.chongqi == 2)
        code = MachineLink::kShutdown;
    else if (s->useWajipass.size() > 1)
        code = MachineLink::kRestart;
    if (code && m_link)
        m_link->sendCommand(s->mi, code);
    s->useWajipass = QStringLiteral("-");
}
