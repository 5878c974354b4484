#include "common/errorlog.h"
#include "common/errorlogecho.h"

#include "common/ansi.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"

#include <QFile>
#include <QMutex>

#include <atomic>
#include <cstdio>

namespace {

constexpr qsizetype kKeptLines = 500;  // lines kept before the new entry is appended

// The voice worker may log too, so writers take turns.
QMutex g_logMutex;
std::atomic<int> g_echo{0};  // 0 off, 1 plain, 2 with the journal's level prefix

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
    QByteArray raw;
    {
        QFile in(fileName);
        if (in.exists() && in.open(QIODevice::ReadOnly))
            raw = in.readAll();
    }
    const QString content = TextFile::decode(raw);
    // Appending is only safe to a file that is already UTF-16LE with BOM.
    const bool appendable = raw.isEmpty() || (raw.startsWith("\xff\xfe") && raw.size() % 2 == 0);
    QStringList lines = TextFile::splitLines(content);
    const QString entry = DateTimeText(appClock().now()) + QLatin1Char(':') + oneLine(text);

    QFile out(fileName);
    if (appendable && lines.size() < kKeptLines + 1) {
        // Room left: append the one line (the common case while the file grows).
        if (!out.open(QIODevice::ReadWrite | QIODevice::Append))
            return;
        QString tail;
        if (!content.isEmpty() && !content.endsWith(QLatin1Char('\n')) && !content.endsWith(QLatin1Char('\r')))
            tail = QStringLiteral("\r\n");
        tail += entry + QLatin1String("\r\n");
        const QByteArray bytes = TextFile::encodeUtf16LeWithBom(tail);
        out.write(out.size() == 0 ? bytes : bytes.mid(2));
        return;
    }

    // Full (or in another encoding): rewrite. The oldest entries go first,
    // so the file settles at 501 lines.
    if (lines.size() > kKeptLines)
        lines.erase(lines.begin(), lines.begin() + (lines.size() - kKeptLines));
    lines << entry;
    const QByteArray bytes = TextFile::encodeUtf16LeWithBom(lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n"));
    // Rewritten in place rather than truncated first: a log is not worth the
    // disk flush that truncate-and-replace costs on every line.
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
        if (const int echo = g_echo.load()) {
            std::fprintf(stderr, "%sltservice: %s\n", echo == 2 ? "<3>" : "", oneLine(text).toUtf8().constData());
            std::fflush(stderr);
        }
        writeErrorLogUnlocked(text);
    } catch (...) {
    }
}

bool ErrorLogEchoes()
{
    return g_echo.load() != 0;
}

void SetErrorLogEcho(bool on, bool severityPrefix)
{
    g_echo.store(on ? (severityPrefix ? 2 : 1) : 0);
}
