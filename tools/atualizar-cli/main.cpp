// atualizar-cli: the program's readers from the command line, for technicians and scripts.
//   atualizar-cli versao ARQUIVO...   one line per file: the path as given, a tab, its
//                                     file version (empty when it has none)
// Exit 0 when the command ran, 2 on bad arguments.
#include "util/qvt_Funcs.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "uso: atualizar-cli versao ARQUIVO...\n"
    "  versao   mostra a versão de cada executável Windows: o caminho, uma tabulação e a versão\n"
    "           (vazia quando não há); caminhos \"C:\\...\" seguem a unidade C deste sistema\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// "C:\..." (any drive letter) is a Windows path; anything else is a path on this machine.
bool isWindowsPath(const QString& path) {
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() && path[0].unicode() < 0x80;
}

int versao(int count, char** files) {
    if (count == 0)
        return usage();
    for (int i = 0; i < count; ++i) {
        const QString path = QString::fromLocal8Bit(files[i]);
        const QString version = isWindowsPath(path) ? atualizar::util::FileVersionText(path)
                                                    : atualizar::util::FileVersionTextOfLocalFile(path);
        std::printf("%s\t%s\n", files[i], version.toLocal8Bit().constData());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "versao") == 0)
        return versao(argc - 2, argv + 2);
    return usage();
}
