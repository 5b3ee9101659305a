/*
 * Words a Windows error code for the user and tells which codes deserve another try.
 * describeWindowsError builds the numbered system text first, then puts phraseFor's phrase before
 * it when there is one.
 */
#include "platform/WindowsError.h"

#include <windows.h>

namespace atualizar::platform {

namespace {

const char* phraseFor(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "não há espaço livre no disco";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return "o sistema negou a permissão";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return "o arquivo está aberto em outro programa (o atualizador ainda em execução?)";
    case ERROR_WRITE_PROTECT:
        return "o disco só permite leitura";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "o arquivo ou a pasta não existe";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return "o disco falhou ao ler ou gravar";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return "o sistema não reconhece o formato do programa";
    case ERROR_DIRECTORY:
        return "a pasta não existe ou não é uma pasta";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "faltam recursos do sistema (memória)";
    default:
        return nullptr;
    }
}

QString systemText(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores a buffer of its own in text, hence the cast of the
    // pointer's address. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
    // arguments are passed for them.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages usually end in a line break, which would otherwise split the text before the
    // closing parenthesis.
    QString out = length ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed() : QString();
    if (text)
        ::LocalFree(text);
    return out;
}

} // namespace

QString describeWindowsError(unsigned long code) {
    // The number is there even when Windows has no text for the code, so the result is never
    // empty.
    QString out = QStringLiteral("erro %1 do sistema").arg(code);
    if (const QString system = systemText(code); !system.isEmpty())
        out += QStringLiteral(": ") + system;
    const char* phrase = phraseFor(code);
    return phrase ? QString::fromUtf8(phrase) + QStringLiteral(" (") + out + QLatin1Char(')') : out;
}

// Access denied counts too, though phraseFor words it as a permission problem: Windows also gives
// it for replacing a running program's file. A real lack of permission therefore returns true as
// well.
bool isFileInUse(unsigned long code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE ||
           code == ERROR_ACCESS_DENIED;
}

} // namespace atualizar::platform
