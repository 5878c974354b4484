#pragma once
// The command line and the data folder of a benchmark that generates its
// data once and reuses it in later runs. Header-only.
#include "common/programfolder.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

struct BenchOptions {
    QString dataDir;  // --data DIR, default bench-data/<name> next to the bin folder
    qint64 count = 0; // --<countFlag> N
    int runs = 0;     // --runs N
};

inline BenchOptions parseBenchOptions(const char *name, const char *countFlag, qint64 count, int runs)
{
    BenchOptions o;
    o.dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data/") + QLatin1String(name);
    o.count = count;
    o.runs = runs;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--data"))
            o.dataDir = args[i + 1];
        else if (args[i] == QLatin1String("--") + QLatin1String(countFlag))
            o.count = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--runs"))
            o.runs = args[i + 1].toInt();
    }
    return o;
}

// Makes `dir` the program folder and opens (creating) its databases.
inline bool openBenchData(DataModules &data, const QString &dir)
{
    QDir().mkpath(dir);
    ProgramFolder::set(QDir(dir).absolutePath());
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(error));
        return false;
    }
    return true;
}
