/*
 * Connects the key table to IniFile: text reads supply the declared default, and the integer reads
 * convert that text and fall back when conversion fails.
 */
#include "config/Settings.h"

namespace atualizar::config {

QString read(const IniFile& ini, const IniKey& key) {
    // Defaults are decoded as UTF-8, so they may hold accented text; section and key names are
    // Latin-1.
    return ini.readString(QString::fromLatin1(key.section), QString::fromLatin1(key.name),
                          QString::fromUtf8(key.defaultValue));
}

QString read(const QString& windowsPath, const IniKey& key) {
    return read(IniFile::load(windowsPath), key);
}

QString read(const IniFile& ini, const QString& section, const IniKey& key) {
    return ini.readString(section, QString::fromLatin1(key.name), QString::fromUtf8(key.defaultValue));
}

namespace {

// The whole text must be a number that fits an int: " 30 " gives 30, but "30s" gives the fallback.
int toInt(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

int readInt(const IniFile& ini, const IniKey& key) {
    return toInt(read(ini, key), intDefault(key));
}

int readInt(const IniFile& ini, const QString& section, const IniKey& key, int fallback) {
    return toInt(read(ini, section, key), fallback);
}

} // namespace atualizar::config
