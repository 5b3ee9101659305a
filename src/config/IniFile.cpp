/*
 * Parses INI bytes into an ordered list of sections and entries, then answers lookups from that
 * list. Loading goes from a Windows path to a local path to raw bytes, which are decoded to text
 * before being split into lines. Duplicates are dropped while parsing, so lookups can stop at the
 * first match. No error is reported: what can't be read or understood is left out, and callers see
 * their defaults.
 */
#include "config/IniFile.h"

#include "platform/DriveC.h"

#include <QFile>
#include <QStringDecoder>

namespace atualizar::config {

namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; the five undefined bytes keep their value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Narrower than QString::trimmed(), which would also strip characters such as the no-break space.
bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Removes a single pair, so a doubly quoted value keeps its inner quotes. The length check keeps a
// lone quote character, whose first and last character are the same, from being taken for a pair.
QString unquote(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

// The marks are tested first because any byte sequence is acceptable to the Windows-1252 fallback.
// Each mark is cut off so that it doesn't become part of the first line.
QString decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        return utf16(bytes.mid(2));
    }
    return decodeWindows1252(bytes);
}

} // namespace

QString decodeWindows1252(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
        // the table range.
        const auto b = static_cast<unsigned char>(ch);
        // Only this range differs from Latin-1: byte 0x80 becomes index 0, code point 0x20AC,
        // while 0xE9 keeps its own value.
        if (b >= 0x80 && b <= 0x9F)
            text.append(QChar(kCp1252High[b - 0x80]));
        else
            text.append(QChar(static_cast<char16_t>(b)));
    }
    return text;
}

IniFile IniFile::parse(const QByteArray& bytes) {
    IniFile ini;
    const QString text = decode(bytes);
    // Points into m_sections, where push_back may move the elements, so it is set again right
    // after each insertion. Null means that entries are being skipped.
    Section* current = nullptr;
    bool currentIsDuplicate = false;

    qsizetype pos = 0;
    // The pass at pos equal to the size sees an empty line and ends the loop, which also covers
    // empty input.
    while (pos <= text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        const QString line = trimBlanks(text.mid(pos, end - pos));
        // Steps over the CR of a CR LF pair so that the two count as one break; a lone CR or LF
        // also ends a line.
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
            text[end + 1] == QLatin1Char('\n'))
            ++end;
        pos = end + 1;

        if (line.isEmpty() || line.front() == QLatin1Char(';'))
            continue;
        if (line.front() == QLatin1Char('[')) {
            qsizetype close = line.indexOf(QLatin1Char(']'));
            // Without a closing bracket the rest of the line is the name; text after a closing
            // bracket is ignored.
            const QString name = trimBlanks(close < 0 ? line.mid(1) : line.mid(1, close - 1));
            currentIsDuplicate = false;
            for (const Section& s : ini.m_sections) {
                if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                    currentIsDuplicate = true;
            }
            if (currentIsDuplicate) {
                // Entries below a repeated header must not join the first section, so they are
                // skipped until the next new header.
                current = nullptr;
            } else {
                ini.m_sections.push_back(Section{name, {}});
                current = &ini.m_sections.back();
            }
            continue;
        }
        if (!current)
            continue;
        // Splits at the first equals sign, so "a=b=c" gives key a with value b=c.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = trimBlanks(line.left(eq));
        if (key.isEmpty())
            continue;
        bool seen = false;
        for (const Entry& e : current->entries) {
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                seen = true;
        }
        // Trimming comes before unquoting, so blanks inside the quotes survive. An earlier entry
        // wins even if its value is empty.
        if (!seen)
            current->entries.push_back(Entry{key, unquote(trimBlanks(line.mid(eq + 1)))});
    }
    return ini;
}

IniFile IniFile::loadLocal(const QString& localPath) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return IniFile{};
    const QByteArray bytes = file.readAll();
    file.close();
    return parse(bytes);
}

IniFile IniFile::load(const QString& windowsPath) {
    return loadLocal(platform::localPath(windowsPath));
}

// The pointer refers into this object's own storage, so it must not outlive the IniFile.
const IniFile::Entry* IniFile::find(const QString& section, const QString& key) const {
    for (const Section& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& e : s.entries) {
            if (e.key.compare(key, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
    const Entry* e = find(section, key);
    return e ? e->value : defaultValue;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return find(section, key) != nullptr;
}

// Lets a caller tell an empty section from a missing one, which find() can't;
// DeploymentSettings::ftp relies on the difference.
bool IniFile::hasSection(const QString& section) const {
    for (const Section& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList keys;
    for (const Section& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& e : s.entries)
            keys.append(e.key);
        break; // the first section of that name, as readString reads
    }
    return keys;
}

QString readIniString(const QString& windowsPath, const QString& section, const QString& key,
                      const QString& defaultValue) {
    return IniFile::load(windowsPath).readString(section, key, defaultValue);
}

} // namespace atualizar::config
