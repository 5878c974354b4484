#pragma once
#include <QString>
#include <QStringList>
#include <vector>

// An INI file in UTF-16LE with BOM (UTF-8 and BOM-less files are read too).
// The whole file is loaded when opened and written back by close() (or the
// destructor) when something changed. Sections and keys compare
// case-insensitively; the first spelling seen is kept.
class TMyIniFile {
public:
    explicit TMyIniFile(const QString &fileName);
    ~TMyIniFile();
    TMyIniFile(const TMyIniFile &) = delete;
    TMyIniFile &operator=(const TMyIniFile &) = delete;

    bool hasKey(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &def) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;
    double readFloat(const QString &section, const QString &key, double def) const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);
    void writeFloat(const QString &section, const QString &key, double value);
    void eraseKey(const QString &section, const QString &key);

    // Writes the file back when it changed; returns false on a write error.
    bool close();

private:
    // An entry with an empty key is a line kept verbatim (a comment).
    struct Entry { QString key; QString value; };
    struct Section { QString name; std::vector<Entry> entries; };
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    QString m_fileName;
    std::vector<Section> m_sections;
    bool m_dirty = false;
    bool m_closed = false;
    // Set when an existing file could not be read: writing it back would
    // lose its keys, so close() refuses.
    bool m_unreadable = false;
};
