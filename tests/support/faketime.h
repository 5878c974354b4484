#pragma once
// Where libfaketime's preload library is, for tests that run a program
// under an accelerated or shifted wall clock; empty when it is not
// installed. The library itself, not the faketime wrapper: the wrapper
// would get the stop signal and leave the program running.
#include <QFileInfo>
#include <QString>

inline QString FakeTimeLibrary()
{
    for (const char *dir : {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime",
                            "/usr/lib/faketime", "/usr/local/lib/faketime"}) {
        const QString path = QLatin1String(dir) + QStringLiteral("/libfaketimeMT.so.1");
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}
