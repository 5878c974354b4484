/*
 * Loads an INI file into an ordered list of sections and entries, answers lookups from it, and
 * builds the file's text anew when something changed. The typed reads and writes are conversions
 * around readString and writeString. Edits only set m_dirty; the file is touched in close(), which
 * does its work once per object, so an edit made after it never reaches the file. Comment lines
 * travel as entries with an empty key, which is why key lookups skip empty keys.
 */
#include "common/inifile.h"

#include "common/ansi.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <cmath>

namespace {

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Decimal integer text (sign allowed, surrounding blanks ignored).
bool parseInteger(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    // The caller's value stays untouched when the text is no integer or does not fit an int, such
    // as "3000000000".
    if (ok)
        value = v;
    return ok;
}

} // namespace

TMyIniFile::TMyIniFile(const QString &fileName) : m_fileName(fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return;  // behaves as an empty file
    // Read and written whole in one call each: the device's buffer would
    // only copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_unreadable = true;
        return;
    }
    const QStringList lines = TextFile::splitLines(TextFile::decode(file.readAll()));
    Section *current = nullptr;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;  // blank lines are regenerated between sections
        // "[netse]" has 7 characters, so mid(1, 5) gives "netse". A header that occurs again
        // continues the section found first, which merges the two on the next write.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = findSection(name);
            if (!current) {
                // push_back may move the sections in memory, so current is taken again from
                // back().
                m_sections.push_back({name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (!current) {
            // Lines before the first section are kept in a nameless one.
            current = findSection(QString());
            if (!current) {
                m_sections.push_back({QString(), {}});
                current = &m_sections.back();
            }
        }
        // Only the first "=" separates: "a=b=c" becomes key "a" with value "b=c". A line without
        // "=" or starting with it has no key and is kept raw, indentation included.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const bool comment = line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
        if (eq <= 0 || comment)
            current->entries.push_back({QString(), raw});
        else
            current->entries.push_back({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
}

// The result is dropped here; a caller that must know about a failed write calls close() itself
// first.
TMyIniFile::~TMyIniFile() { close(); }

// The pointer leads into m_sections and is valid only until a section is added.
TMyIniFile::Section *TMyIniFile::findSection(const QString &name)
{
    for (Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const TMyIniFile::Section *TMyIniFile::findSection(const QString &name) const
{
    for (const Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

bool TMyIniFile::hasKey(const QString &section, const QString &key) const
{
    if (key.isEmpty())
        return false;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (!e.key.isEmpty() && sameName(e.key, key))
                return true;
    return false;
}

// A key present with an empty value returns that empty text, not def. Of duplicate keys the first
// one counts.
QString TMyIniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    if (key.isEmpty())
        return def;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (!e.key.isEmpty() && sameName(e.key, key))
                return e.value;
    return def;
}

int TMyIniFile::readInteger(const QString &section, const QString &key, int def) const
{
    // A missing key reads as empty text, which is no integer, so missing, empty and malformed
    // values all end in def.
    int value = def;
    if (!parseInteger(readString(section, key, QString()), value))
        return def;
    return value;
}

bool TMyIniFile::readBool(const QString &section, const QString &key, bool def) const
{
    int value = 0;
    if (!parseInteger(readString(section, key, QString()), value))
        return def;
    // Any integer but 0 is true, so "2" counts as true, while a word such as "yes" does not parse
    // and gives def.
    return value != 0;
}

double TMyIniFile::readFloat(const QString &section, const QString &key, double def) const
{
    // The program's number format: "." as decimal separator, no grouping.
    bool ok = false;
    const double v = readString(section, key, QString()).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : def;
}

QStringList TMyIniFile::sections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        if (!s.name.isEmpty())
            names << s.name;
    return names;
}

QStringList TMyIniFile::keys(const QString &section) const
{
    QStringList names;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (!e.key.isEmpty())
                names << e.key;
    return names;
}

void TMyIniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    if (key.isEmpty())
        return;
    // A line break inside a value would split the entry in the file.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Section *s = findSection(section);
    if (!s) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    for (Entry &e : s->entries) {
        if (!e.key.isEmpty() && sameName(e.key, key)) {
            // Storing the value already held leaves m_dirty alone, so close() does not rewrite an
            // unchanged file.
            if (e.value != clean) {
                e.value = clean;
                m_dirty = true;
            }
            return;
        }
    }
    s->entries.push_back({key, clean});
    m_dirty = true;
}

void TMyIniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void TMyIniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMyIniFile::writeFloat(const QString &section, const QString &key, double value)
{
    // The shortest text that reads back as the same double: 0.1 is stored as "0.1", without a tail
    // of rounding digits.
    writeString(section, key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void TMyIniFile::eraseKey(const QString &section, const QString &key)
{
    Section *s = findSection(section);
    if (!s)
        return;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (!it->key.isEmpty() && sameName(it->key, key)) {
            // erase() invalidates the iterator, so the loop must end here. Only the first match
            // goes, and a section left empty still keeps its header in the file.
            s->entries.erase(it);
            m_dirty = true;
            return;
        }
    }
}

bool TMyIniFile::close()
{
    if (m_closed)
        return true;
    // Set before the attempt, so the destructor does not try again after an explicit close(),
    // whether that one succeeded or failed.
    m_closed = true;
    if (!m_dirty)
        return true;
    if (m_unreadable)
        return false;

    QString text;
    bool first = true;
    for (const Section &s : m_sections) {
        if (s.name.isEmpty() && s.entries.empty())
            continue;
        if (!first)
            text += QLatin1String("\r\n");
        first = false;
        // The nameless section needs no header while it stands first. Further down it is written
        // as "[]"; without that its entries would join the section above when the file is loaded
        // again.
        if (!s.name.isEmpty() || &s != &m_sections.front())
            text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const Entry &e : s.entries) {
            if (e.key.isEmpty())
                text += e.value;
            else
                text += e.key + QLatin1Char('=') + e.value;
            text += QLatin1String("\r\n");
        }
    }

    QSaveFile file(m_fileName);
    // QSaveFile normally fills a temporary file and renames it over the old one. The fallback
    // writes straight into the target where the folder does not allow a new file, at the price of
    // that all-or-nothing replacement.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = TextFile::encodeUtf16LeWithBom(text);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // Nothing replaces the old file until commit() succeeds, except in the direct-write case, so
    // its result is the result of the whole write.
    return file.commit();
}
