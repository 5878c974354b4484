#pragma once
// Runs a child program with a library preloaded (libfaketime, the failing
// file system). A sanitizer build wants its runtime first in the list of
// libraries and refuses to start otherwise; the preloaded libraries are
// plain C and need none, so that check is switched off for the child.
#include <QProcessEnvironment>
#include <QString>

inline void PreloadLibrary(QProcessEnvironment &env, const QString &library)
{
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.contains(QStringLiteral("verify_asan_link_order")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
}
