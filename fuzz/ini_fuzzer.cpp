// Any bytes given as an INI text: parsing ends, and every key it reports can be read back.
#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto ini = atualizar::config::IniFile::parse(bytes);
    const QString missing = QStringLiteral("\x01");
    for (const char* section : {"sistema", "acesso", "SISTEMA", ""}) {
        for (const char* key : {"nome", "versao", "pasta", "PASS_BD", ""}) {
            const QString s = QString::fromLatin1(section);
            const QString k = QString::fromLatin1(key);
            const bool has = ini.hasKey(s, k);
            if (has != (ini.readString(s, k, missing) != missing || ini.readString(s, k, QString()) == missing))
                std::abort();
        }
    }
    return 0;
}
