#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "operations/operationscontext.h"

class Prompter;
class TLlves;

// Checkout at the console ("结账(F3)").

struct CheckoutAmounts {
    double charged = 0;           // "实收费用："
    double change = 0;            // "找零："
};

struct GoodsLine {
    QString cName;
    QString danwei;
    double danjian = 0;
    int cinputsu = 0;
    double saofei = 0;
};

// Everything the dialog "下机结账：" shows.
struct CheckoutDialogData {
    QString mi;
    QString cardNumber;           // "结账账号："
    double yufei = 0;             // "押金："
    double yaofeis = 0;           // "优惠金额："
    QDateTime statime;            // "开始时间："
    double xifei = 0;             // "消费金额："
    bool hasGoods = false;        // fufei > 0: the goods grid is shown
    std::vector<GoodsLine> goods;
    double goodsTotal = 0;        // the footer "￥<total>元"
    CheckoutAmounts proposed;
    bool chargedEditable = true;  // false when yesRen is on
};

// The cashier's answer: "下机收费(&Y)" with the two amounts.
struct CheckoutDecision {
    double charged = 0;
    double change = 0;
};

struct CheckoutSummary {
    QStringList checkedOut;
    QStringList failed;           // records could not be written: still billing
    bool stopped = false;         // the cashier said No to a package checkout
};

class CheckoutOperations {
public:
    explicit CheckoutOperations(OperationsContext &ctx) : m_ctx(ctx) {}

    // Shows the checkout dialog; nullopt when the cashier cancelled. Without
    // one the proposed amounts are taken (headless use).
    using CheckoutDialog = std::function<std::optional<CheckoutDecision>(const CheckoutDialogData &)>;
    void setCheckoutDialog(CheckoutDialog dialog) { m_checkoutDialog = std::move(dialog); }

    static CheckoutAmounts InitialCheckoutAmounts(double D, double X, double Y);
    CheckoutDialogData checkoutDialogData(TLlves *session);
    // Checks out every selected billing machine in the order shown. Every
    // question lets other things happen: a session that changed meanwhile
    // is left alone and the cashier told.
    CheckoutSummary checkoutMachines(const QStringList &selected, Prompter &prompter);
    // Member checkout: the charge is taken off the card. `serial`: the
    // session the caller asked about, when a person was asked first.
    bool feiyangExit(TLlves *session, Prompter &prompter, std::optional<quint64> serial = std::nullopt);

private:
    // Ends session s through the lifecycle; tells the cashier when it could
    // not (nothing written) or when the session changed meanwhile.
    bool endSession(TLlves *s, const SessionEnd &how, Prompter &prompter);
    // A checkout at this desk ending as `how` says; then the PCs' phones
    // learn it and the farewell is spoken.
    bool deskCheckout(TLlves *s, SessionEnd how, const OperationsSettings &settings, Prompter &prompter);

    OperationsContext &m_ctx;
    CheckoutDialog m_checkoutDialog;
};
