/*
 * Turns console events into announcements. Methods that take the adioCheck mask test their option
 * bit before touching the player; the staff call and the phone checkout take no mask. A sentence
 * is built in a fixed order: startplay clears the pending list, AddFile and setsuzi append in
 * spoken order, and playsListw queues the result. The pending list belongs to the shared player,
 * so two sentences must not be built at the same time.
 */
#include "maintenance/voiceannouncer.h"

#include "common/helpers.h"
#include "common/settings.h"
#include "maintenance/playmp3.h"

#include <cmath>

namespace {
bool has(int adioCheck, int bit)
{
    return (adioCheck & bit) != 0;
}
} // namespace

int VoiceAnnouncer::settingBits()
{
    return Settings().integer(QStringLiteral("netse"), QStringLiteral("adioCheck"));
}

void VoiceAnnouncer::speakAmount(const QString &lead, const QString &amountText)
{
    // Without this the files of the previous sentence would be spoken again, since playsListw
    // leaves the list filled.
    m_player.startplay();
    m_player.AddFile(lead);
    m_player.setsuzi(amountText);
    m_player.playsListw();
}

void VoiceAnnouncer::machineOpened(int adioCheck, double deposit)
{
    if (!has(adioCheck, VoiceOption::Opening))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("start8.wav"));
    m_player.AddFile(QStringLiteral("account.wav"));
    m_player.setsuzi(MoneyText(deposit));
    m_player.playsListw();
}

void VoiceAnnouncer::memberMachineOpened(int adioCheck)
{
    if (!has(adioCheck, VoiceOption::Welcome))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("start8.wav"));
    m_player.playsListw();
}

void VoiceAnnouncer::machineToppedUp(int adioCheck, double amount)
{
    if (!has(adioCheck, VoiceOption::TopUp))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("add.wav"));
    // Compare the rounded amount so that -0.001 is not announced as "负 0".
    if (RoundCents(amount) < 0)
        m_player.AddFile(QStringLiteral("负.wav"));
    // The sign has its own file because SpokenNumberFiles counts each character before the point
    // as a digit: in "-20" the minus would get the unit 百.
    m_player.setsuzi(MoneyText(std::fabs(amount)));
    m_player.playsListw();
}

void VoiceAnnouncer::memberCardToppedUp(int adioCheck, double amount)
{
    if (has(adioCheck, VoiceOption::TopUp))
        speakAmount(QStringLiteral("add.wav"), MoneyText(amount));
}

void VoiceAnnouncer::packageToppedUp(int adioCheck, double amountAdded)
{
    if (has(adioCheck, VoiceOption::TopUp))
        speakAmount(QStringLiteral("add.wav"), MoneyText(amountAdded));
}

void VoiceAnnouncer::checkoutDialogShown(int adioCheck, double charged, double change)
{
    checkoutDialogShown(adioCheck, MoneyText(charged), MoneyText(change));
}

void VoiceAnnouncer::checkoutDialogShown(int adioCheck, const QString &chargedText, const QString &changeText)
{
    if (!has(adioCheck, VoiceOption::CheckoutAmount))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("hellot.wav"));
    // Trimmed because a space would be looked up as a sound file and shift the unit words.
    m_player.setsuzi(chargedText.trimmed());
    if (changeText.trimmed().toDouble() > 0) {
        m_player.AddFile(QStringLiteral("ch.wav"));
        m_player.setsuzi(changeText.trimmed());
    }
    m_player.playsListw();
}

void VoiceAnnouncer::checkoutDone(int adioCheck)
{
    if (!has(adioCheck, VoiceOption::Farewell))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("exit5.wav"));
    m_player.playsListw();
}

void VoiceAnnouncer::cardActivated(int adioCheck, double balance)
{
    // Here a missing start8.wav drops the whole sentence, where machineOpened queues it unchecked.
    if (!has(adioCheck, VoiceOption::Farewell) || !m_player.hasSoundFile(QStringLiteral("start8.wav")))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("kyjh.wav"));
    m_player.AddFile(QStringLiteral("start8.wav"));
    m_player.setsuzi(MoneyText(balance));
    m_player.playsListw();
}

void VoiceAnnouncer::cardDisabled(int adioCheck, bool quiet)
{
    if (quiet || !has(adioCheck, VoiceOption::Farewell) || !m_player.hasSoundFile(QStringLiteral("exit5.wav")))
        return;
    m_player.startplay();
    m_player.AddFile(QStringLiteral("exit5.wav"));
    m_player.playsListw();
}

bool VoiceAnnouncer::isNumericName(const QString &machineName)
{
    for (const QChar c : machineName) {
        // QChar::isDigit also accepts full-width and other Unicode digits; the bound keeps 0 to 9
        // only. An empty name skips the loop and counts as numeric.
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

void VoiceAnnouncer::lowBalance(int adioCheck, const QString &machineName)
{
    if (!has(adioCheck, VoiceOption::LowBalance))
        return;
    m_player.startplay();
    if (isNumericName(machineName))
        m_player.setsuzi(machineName);
    else
        m_player.Settexte(machineName);
    m_player.AddFile(QStringLiteral("号机.wav"));
    m_player.AddFile(QStringLiteral("paddc2.wav"));
    m_player.playsListw();
}

QString VoiceAnnouncer::machineNumberPart(const QString &machineName)
{
    const qsizetype dash = machineName.indexOf(QLatin1Char('-'));
    // Cuts at the first dash only: "A-12" gives "12", "A-1-2" gives "1-2", and "A-" gives an empty
    // text, which staffCalledNumber leaves out.
    return dash < 0 ? machineName : machineName.mid(dash + 1);
}

void VoiceAnnouncer::staffCalled(const QString &machineName)
{
    staffCalledNumber(machineNumberPart(machineName));
}

void VoiceAnnouncer::staffCalledNumber(const QString &number)
{
    m_player.startplay();
    // setsuzi adds 元 even for an empty text, so it must not be called then.
    if (!number.isEmpty())
        m_player.setsuzi(number);
    m_player.AddFile(QStringLiteral("呼叫网管.wav"));
    m_player.playsListw();
}

void VoiceAnnouncer::phoneCheckout()
{
    // A one-file announcement of the full path, queued as it is.
    m_player.startplay();
    // Must run before the second startplay: that call empties the list but keeps texte, which
    // playsdan sends.
    m_player.Settexte(m_player.soundFile(QStringLiteral("exit5.wav")));
    m_player.startplay();  // Settexte also spelled the path into the pending list
    m_player.playsdan();
}
