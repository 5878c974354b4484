/*
 * Turns announcements into lists of sound file paths and plays them on a worker thread. The
 * building calls fill m_fuAdd or m_texte without a lock; playsListw or playsdan then hands over
 * one string, so the worker never touches those members. enqueue and run meet at the queue and its
 * flags under m_mutex. The sink is called with that mutex free, so queuing does not wait for a
 * sound to end.
 */
#include "maintenance/playmp3.h"

#include "common/errorlog.h"
#include "common/programfolder.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <exception>

namespace {
const QString kVoiceFolder = QStringLiteral("gf/");
const QString kWav = QStringLiteral(".wav");
} // namespace

Tplaymp3::Tplaymp3(std::shared_ptr<SoundSink> sink, const QString &programFolder)
    : m_sink(sink ? std::move(sink) : std::make_shared<NullSoundSink>())
{
    QString folder = QDir::fromNativeSeparators(programFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_path = folder;
    // Started last: run uses the sink, the queue and the flags at once, so they must be ready.
    m_worker = std::thread([this] { run(); });
}

Tplaymp3::Tplaymp3(std::shared_ptr<SoundSink> sink)
    : Tplaymp3(std::move(sink), ProgramFolder::path())
{
}

Tplaymp3::~Tplaymp3()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the worker cannot test its wait condition, miss the change and
        // then sleep through the notification, which would leave join waiting forever.
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

QString Tplaymp3::soundFile(const QString &name) const
{
    return m_path + kVoiceFolder + name;
}

bool Tplaymp3::hasSoundFile(const QString &name) const
{
    return QFileInfo(soundFile(name)).isFile();
}

void Tplaymp3::Settexte(const QString &text)
{
    m_texte = text;
    // Going through UCS-4 keeps a character outside the 16-bit range whole; stepping by QChar
    // would make two broken file names of it.
    for (const char32_t ch : text.toUcs4())
        AddFile(QString::fromUcs4(&ch, 1) + kWav);
}

void Tplaymp3::startplay()
{
    m_fuAdd.clear();
}

void Tplaymp3::AddFile(const QString &name)
{
    m_fuAdd.append(soundFile(name));
}

QStringList Tplaymp3::SpokenNumberFiles(const QString &number)
{
    static const QString units[] = {QString(), QString(), QStringLiteral("十.wav"), QStringLiteral("百.wav"),
                                    QStringLiteral("千.wav"), QStringLiteral("万.wav")};
    const QChar zero = QLatin1Char('0');
    const QChar point = QLatin1Char('.');

    // n: digits of the integer part still to come, counting this one.
    qsizetype n = number.indexOf(point);
    // No point gives -1, and then the whole text is the integer part: "105" gives 3, "10.5" gives
    // 2.
    if (n <= 0)
        n = number.size();
    // Without unit words a skipped zero would change the number (100000 would
    // be "1 元"), so long integer parts speak every digit.
    const bool digitByDigit = n > 5;
    const bool isZero = number == QStringLiteral("0");
    bool seenPoint = false;

    QStringList files;
    for (const QChar c : number) {
        QString file;
        if (c == point) {
            seenPoint = true;
            file = QStringLiteral("点.wav");
        } else {
            file = QString(c) + kWav;
        }
        if (c != zero || isZero || seenPoint || digitByDigit)
            files.append(file);
        // n falls only here and stops at 1, so the last integer digit and the decimals get no
        // unit. For "105": 1 百 at n = 3, then the zero adds its one "0" here at n = 2, then 5.
        // With n above 5 this branch is never entered.
        if (n >= 2 && n <= 5) {
            files.append(c != zero ? units[n] : QStringLiteral("0.wav"));
            --n;
        }
    }
    files.append(QStringLiteral("元.wav"));
    return files;
}

void Tplaymp3::setsuzi(const QString &number)
{
    for (const QString &file : SpokenNumberFiles(number))
        AddFile(file);
}

void Tplaymp3::setsuzihoji(const QString &number)
{
    setsuzi(number);
}

void Tplaymp3::playsListw()
{
    if (!m_enabled || m_fuAdd.isEmpty())
        return;
    enqueue(m_fuAdd.join(QLatin1Char('\n')));
}

void Tplaymp3::playsdan()
{
    if (!m_enabled || m_texte.isEmpty())
        return;
    enqueue(m_texte);
}

void Tplaymp3::enqueue(const QString &announcement)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(announcement);
    }
    m_wake.notify_one();
}

int Tplaymp3::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

bool Tplaymp3::waitIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_queue.empty() && !m_playing; });
}

void Tplaymp3::run()
{
    for (;;) {
        QString announcement;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            announcement = std::move(m_queue.front());
            m_queue.pop_front();
            // Set in the same locked step as the pop; otherwise waitIdle could see an empty queue
            // and no playing while an announcement is in hand.
            m_playing = true;
        }
        const QStringList files = announcement.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &file : files) {
            // An exception leaving the thread function would end the program, so a failing file is
            // logged and the next one is tried.
            try {
                m_sink->play(file);
            } catch (const std::exception &e) {
                WriteErrorLog(QStringLiteral("Tplaymp3.play:") + QString::fromLocal8Bit(e.what()));
            } catch (...) {
                WriteErrorLog(QStringLiteral("Tplaymp3.play:unknown error"));
            }
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_playing = false;
        }
        m_idle.notify_all();
    }
}
