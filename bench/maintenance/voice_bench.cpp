// How long the GUI thread spends building and queuing an announcement, and
// how fast the worker drains a burst (null sink: no audio time).
#include "maintenance/playmp3.h"
#include "maintenance/soundsink.h"
#include "maintenance/voiceannouncer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main()
{
    QTemporaryDir home;
    Tplaymp3 player(std::make_shared<NullSoundSink>(), home.path());
    VoiceAnnouncer voice(player);

    constexpr int count = 100000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        voice.machineOpened(VoiceOption::Opening, 12345.67 + i);  // the longest common form
    const qint64 buildNs = timer.nsecsElapsed();
    const int waiting = player.queuedCount();
    const bool drained = player.waitIdle(60000);
    const qint64 totalNs = timer.nsecsElapsed();

    std::printf("announcements built and queued: %d\n", count);
    std::printf("build + queue per announcement: %.2f us (GUI thread)\n", double(buildNs) / count / 1000.0);
    std::printf("still queued when building ended: %d\n", waiting);
    std::printf("burst drained by the worker: %s, %.1f ms in all\n", drained ? "yes" : "NO", double(totalNs) / 1e6);
    return drained ? 0 : 1;
}
