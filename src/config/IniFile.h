#pragma once

// Reading INI files with the rules of the Windows profile calls.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace atualizar::config {

// A read-only INI text with the reading rules of the Windows profile API:
// - section and key names match without regard to case;
// - a missing file, section or key gives the default; a key present with an empty value
//   gives the empty text;
// - blanks (spaces and tabs) around names and values are trimmed, and one pair of
//   matching surrounding quotes (" or ') is removed from a value;
// - lines starting with ';' are comments; lines before the first section are ignored;
// - the first occurrence of a section wins (a later section of the same name is not
//   read), and within it the first occurrence of a key;
// - a UTF-8 or UTF-16LE byte-order mark is honoured; otherwise the bytes are Windows-1252.
class IniFile final {
public:
    // Opens the file (a Windows path, resolved through drive C), reads it whole and
    // releases it before returning. An unreadable or missing file gives an empty IniFile.
    static IniFile load(const QString& windowsPath);

    // Same as load(), for a path on this machine.
    static IniFile loadLocal(const QString& localPath);

    static IniFile parse(const QByteArray& bytes);

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    bool hasKey(const QString& section, const QString& key) const;
    // True when the file holds the section, even an empty one.
    bool hasSection(const QString& section) const;
    // The keys of the section as the file spells them, in its order; empty without it.
    QStringList keys(const QString& section) const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    const Entry* find(const QString& section, const QString& key) const;

    std::vector<Section> m_sections;
};

// Reads one value: opens, reads and releases the file within the call.
QString readIniString(const QString& windowsPath, const QString& section, const QString& key,
                      const QString& defaultValue);

// Bytes of Windows-1252 as text (undefined bytes map to the same code point, as Windows does).
QString decodeWindows1252(const QByteArray& bytes);

} // namespace atualizar::config
