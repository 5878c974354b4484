#include "common/errorlog.h"

#include "common/ansi.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"

#include <QFile>
#include <QMutex>

namespace {

constexpr qsizetype kKeptLines = 500;  // lines kept before the new entry is appended

// The voice worker may log too, so writers take turns.
QMutex g_logMutex;

QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

void writeErrorLogUnlocked(const QString &text)
{
    const QString fileName = ProgramFolder::resolve(QStringLiteral("errer.txt"));
    QStringList lines;
    {
        QFile in(fileName);
        if (in.exists() && in.open(QIODevice::ReadOnly))
            lines = TextFile::splitLines(TextFile::decode(in.readAll()));
    }
    // The file settles at 501 lines: the oldest entries go first.
    if (lines.size() > kKeptLines)
        lines.erase(lines.begin(), lines.begin() + (lines.size() - kKeptLines));
    lines << DateTimeText(appClock().now()) + QLatin1Char(':') + oneLine(text);

    QString content = lines.join(QLatin1String("\r\n"));
    content += QLatin1String("\r\n");
    // Rewritten in place rather than truncated first: a log is not worth the
    // disk flush that truncate-and-replace costs on every line.
    const QByteArray bytes = TextFile::encodeUtf16LeWithBom(content);
    QFile out(fileName);
    if (!out.open(QIODevice::ReadWrite))
        return;
    if (out.write(bytes) == bytes.size() && out.size() > bytes.size())
        out.resize(bytes.size());
}

} // namespace

void WriteErrorLog(const QString &text)
{
    // A failing log must never take the caller down: errors are dropped here.
    try {
        QMutexLocker lock(&g_logMutex);
        writeErrorLogUnlocked(text);
    } catch (...) {
    }
}
