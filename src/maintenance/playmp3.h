#pragma once
#include "maintenance/soundsink.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The voice player. The GUI thread builds an announcement (a list of sound
// files under <program folder>/gf/) and queues it; one worker thread plays
// the queued announcements in order through a SoundSink, so the console
// never waits for sound.
//
//   player.startplay();
//   player.AddFile("add.wav");
//   player.setsuzi("20");          // 2 十 元
//   player.playsListw();
//
// Queue policy: the queue has no bound. Every announcement is kept, in
// order, and played in full however many arrive at once (a burst of 150 is
// spoken completely); none is dropped, merged or refused. An announcement is
// a few hundred bytes, so even a long burst costs little memory; it only
// takes long to speak. The worker sleeps on a condition variable while the
// queue is empty.
//
// Building (startplay, AddFile, setsuzi, Settexte, playsListw, playsdan) is
// for one thread, the GUI thread; only the queue is shared with the worker.
class Tplaymp3 {
public:
    // programFolder: the base of "gf/" (normally ProgramFolder::path()).
    // The player starts enabled, with its worker running.
    Tplaymp3(std::shared_ptr<SoundSink> sink, const QString &programFolder);
    // The same under ProgramFolder::path().
    explicit Tplaymp3(std::shared_ptr<SoundSink> sink);
    // Stops the worker after the file it is playing; announcements still
    // queued are abandoned (the program is ending).
    ~Tplaymp3();
    Tplaymp3(const Tplaymp3 &) = delete;
    Tplaymp3 &operator=(const Tplaymp3 &) = delete;

    // The program folder with a trailing "/".
    QString Fpath() const { return m_path; }
    // Full path of a file in the voice folder: Fpath + "gf/" + name.
    QString soundFile(const QString &name) const;
    // Whether a file exists in the voice folder.
    bool hasSoundFile(const QString &name) const;

    QString texte() const { return m_texte; }
    // Stores text as texte and appends one file per character of it
    // (letter-by-letter reading: "A-1" gives "A.wav", "-.wav", "1.wav").
    void Settexte(const QString &text);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // The pending announcement, one full path per entry.
    const QStringList &FuAdd() const { return m_fuAdd; }

    // Clears the pending announcement.
    void startplay();
    // Appends the voice-folder file name ("start8.wav").
    void AddFile(const QString &name);
    // Appends the spoken form of a number text (see SpokenNumberFiles).
    void setsuzi(const QString &number);
    void setsuzihoji(const QString &number);

    // When enabled, queues the pending announcement (nothing when it is
    // empty). The pending list stays as it is until the next startplay.
    void playsListw();
    // When enabled, queues texte itself as a one-file announcement.
    void playsdan();

    // The voice-folder file names that speak a decimal number text as the
    // system writes it: "25" -> 2 十 5 元, "105" -> 1 百 0 5 元, "20" -> 2 十 元,
    // "10.5" -> 1 十 点 5 元, "0.5" -> 点 5 元, "5.50" -> 5 点 5 0 元,
    // "0" -> 0 元 (each with ".wav"). Integer parts of up to five digits get
    // the unit words 十 百 千 万 (a zero digit speaks "0" in place of its unit);
    // longer integer parts are read digit by digit, zeros included.
    static QStringList SpokenNumberFiles(const QString &number);

    // Announcements queued and not yet taken by the worker.
    int queuedCount() const;
    // Waits until the queue is empty and the worker is not playing; returns
    // false on time-out.
    bool waitIdle(int timeoutMs);

private:
    void enqueue(const QString &announcement);
    void run();

    std::shared_ptr<SoundSink> m_sink;
    QString m_path;
    QString m_texte;
    bool m_enabled = true;
    QStringList m_fuAdd;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // the worker waits here for work or stop
    std::condition_variable m_idle;   // waitIdle waits here
    std::deque<QString> m_queue;      // each entry: file paths joined by "\n"
    bool m_playing = false;
    bool m_stop = false;
    std::thread m_worker;
};
