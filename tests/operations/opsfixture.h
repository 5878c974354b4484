/*
 * Sets up a cashier's desk that tests can drive without real PCs or sound. The session lifecycle
 * is built on the machine list, the database and the billing cache, and the operations on the
 * lifecycle; what the operations send out ends in string lists that tests compare. Helpers put
 * machines, cards and sessions in place, while small queries read the database to show what was
 * really saved. SetUp builds the objects in order of dependence and TearDown removes them in
 * reverse, before the base fixture goes. The clock starts at a fixed time, so charges depend only
 * on how far a test moves it.
 */
#pragma once
// A program folder with fresh databases, a machine list and the cashier
// operations, with recording fakes for the PCs and the voice.
#include <memory>

#include "../support/programfolderfixture.h"
#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"

// Texts and commands share one vector, which keeps their order relative to each other. Code 299
// marks a text, so a command sent with that code would be listed by texts() and not by commands().
struct RecordingLink : MachineLink {
    struct Sent {
        QString mi;
        int code;
        QString text;
    };
    std::vector<Sent> sent;      // texts (code 299) and commands
    QStringList starts, wakes, changed, logins;
    // Set to false to play a PC login that is refused; the attempt is recorded either way.
    bool loginResult = true;

    void sendText(const QString &mi, const QString &text) override { sent.push_back({mi, 299, text}); }
    void sendCommand(const QString &mi, int code) override { sent.push_back({mi, code, QString()}); }
    void sendSessionStart(const QString &mi) override { starts << mi; }
    void wakeMachine(const QString &mi, const QString &mac) override { wakes << mi + "=" + mac; }
    void machinesChanged(const QStringList &mis) override { changed << mis; }
    bool memberLogin(const QString &mi, const QString &card, const QString &password) override
    {
        logins << mi + ";" + card + ";" + password;
        return loginResult;
    }
    // Gives machine:code in sending order, so code 12 sent to A-01 reads A-01:12.
    QStringList commands() const
    {
        QStringList out;
        for (const Sent &s : sent)
            if (s.code != 299)
                out << s.mi + ":" + QString::number(s.code);
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Sent &s : sent)
            if (s.code == 299)
                out << s.mi + ":" + s.text;
        return out;
    }
};

struct RecordingVoice : OperationsVoice {
    QStringList calls;
    // The default number format drops trailing zeros and keeps six significant digits: 6.0 is
    // recorded as 6 and 7.5 as 7.5. Expected strings have to be written that way.
    static QString n(double v) { return QString::number(v); }
    void machineOpened(double deposit) override { calls << "opened " + n(deposit); }
    void memberMachineOpened() override { calls << "member"; }
    void machineToppedUp(double amount) override { calls << "machineTopUp " + n(amount); }
    void memberCardToppedUp(double amount) override { calls << "cardTopUp " + n(amount); }
    void checkoutDialogShown(double charged, double change) override
    {
        calls << "dialog " + n(charged) + " " + n(change);
    }
    void checkoutDone() override { calls << "done"; }
    void cardActivated(double balance) override { calls << "activated " + n(balance); }
    void cardDisabled(bool quiet) override { calls << QString("disabled ") + (quiet ? "quiet" : "loud"); }
};

struct OpsFixture : ProgramFolderFixture {
    std::unique_ptr<MachineList> list;
    BillingCache cache;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<CashierOperations> ops;
    RecordingLink link;
    RecordingVoice voice;
    RecordingPrompter prompter;
    QStringList messagePage;   // "title|detail|machine"
    QStringList statusLines;

    // Monday 14 December 2026, 10:00.
    OpsFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        // A fatal assertion leaves just the function it stands in. Without this wrapper the setup
        // would go on after the base fixture had failed.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        ASSERT_TRUE(cache.reloadAll(data->db()));
        cache.setBonuses({});  // each test names its own bonuses
        list = std::make_unique<MachineList>(clock);
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        ops = std::make_unique<CashierOperations>(*lifecycle);
        // The operations get pointers to members of this fixture, and the callbacks below capture
        // it, so ops must not outlive it.
        ops->setLink(&link);
        ops->setVoice(&voice);
        ops->setOperatorName([] { return QStringLiteral("Admin"); });
        ops->setMessageLog([this](const QString &t, const QString &d, const QString &mi) {
            messagePage << t + "|" + d + "|" + mi;
        });
        ops->setStatusLine([this](const QString &line) { statusLines << line; });
    }
    void TearDown() override
    {
        ops.reset();
        lifecycle.reset();
        list.reset();
        ProgramFolderFixture::TearDown();
    }

    void setSetting(const char *section, const char *key, int value)
    {
        Settings().setInteger(section, key, value);
    }
    // Replaces the whole set of flags, so flags have to be combined in one call; a second call
    // would not add to the first.
    void setVoiceBits(int bits) { setSetting("netse", "adioCheck", bits); }

    // This and the next count cover the whole table, so a test with several checkouts sees their
    // sum.
    qint64 payments() { return count("select count(*) from AddfeiJILU"); }
    qint64 usages() { return count("select count(*) from JILU"); }
    // Reads the stored balance, not the session's copy, and so shows what a checkout really wrote
    // to the card.
    double cardMoney(const QString &caho) { return number("select yufei from FEICA where caho=?1", {caho}); }

    // A PC registered in the store and the list, idle, in the default area.
    TLlves *addMachine(const QString &mi)
    {
        // The store returns the id of the area, and the session in the list must carry the same id
        // next to the area name.
        const int area = data->main().AddADOTILivecom(mi);
        const int row = list->addRow(mi);
        TLlves *s = list->session(row);
        s->qingyuName = kDefaultAreaName;
        s->qingyuNameID = area;
        return s;
    }
    void addMachines(const QStringList &names)
    {
        for (const QString &mi : names)
            addMachine(mi);
    }
    // Looks the machine up again on each call. After a change of machine, fetch the session anew
    // rather than use a pointer taken before.
    TLlves *session(const QString &mi) { return list->find(mi); }

    // Opens machines at the console with a deposit (temporary sessions).
    void open(const QStringList &mis, double deposit)
    {
        // No package is chosen, which makes the sessions temporary; a deposit of 0 opens them
        // without a limit. The machines must have been added before.
        OpeningValues v;
        v.deposit = deposit;
        const OpeningResult r = ops->opening().openMachines(mis, v, prompter);
        ASSERT_EQ(r.opened.size(), mis.size());
    }

    // A member (or other card type) logged in on `mi` with the card's
    // money, through the session lifecycle as a log-in at the PC does.
    void startCardSession(const QString &mi, const QString &caho, double yufei, int catype = 1)
    {
        // Does not create the card in the store. Where the balance matters, call addCard first
        // with the same number, type and amount, as the money given here goes to the session
        // alone.
        SessionStart in;
        in.card = caho;
        in.cardType = catype;
        in.cardClass = catype == 1 ? QStringLiteral("普通会员") : QStringLiteral("员工卡");
        in.money = yufei;
        in.operatorName = QStringLiteral("Admin");
        Tfeica3 card;
        card.CAHO = caho;
        card.catype = catype;
        QString error;
        ASSERT_TRUE(lifecycle->start(*session(mi), in, &card, &error)) << error.toStdString();
    }

    void addCard(const QString &caho, double yufei, int catype = 1, const QString &password = "pw")
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = password;
        c.yufei = yufei;
        c.catype = catype;
        ASSERT_TRUE(data->cards().AddADOchin(c));
    }
    void addOperator(const QString &name, const QString &password, int rights)
    {
        ASSERT_TRUE(data->cards().Savepass(name, password, 0, "-", 0, rights));
    }
};
