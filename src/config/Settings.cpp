#include "config/Settings.h"

namespace atualizar::config {

QString read(const IniFile& ini, const IniKey& key) {
    return ini.readString(QString::fromLatin1(key.section), QString::fromLatin1(key.name),
                          QString::fromUtf8(key.defaultValue));
}

QString read(const QString& windowsPath, const IniKey& key) {
    return read(IniFile::load(windowsPath), key);
}

} // namespace atualizar::config
