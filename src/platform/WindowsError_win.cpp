/*
 * Turns a GetLastError code into text for the user, in layers. systemText fetches the system's
 * message, withoutInserts fills or drops its placeholders, and windowsSystemText puts the error
 * number in front. describeWindowsError then sets phraseFor's Portuguese phrase before that, when
 * the code has one. isFileInUse stands apart and only classifies codes.
 */
#include "platform/WindowsError.h"

#include <QRegularExpression>

#include <windows.h>

namespace atualizar::platform {

namespace {

// nullptr, for a code without a phrase, makes describeWindowsError show the system's text alone.
// The phrases are read back there with fromUtf8, so they must stay UTF-8.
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
    case ERROR_INVALID_EXE_SIGNATURE:
        return "o sistema não reconhece o formato do programa";
    case ERROR_MOD_NOT_FOUND:
        return "o sistema não encontrou o arquivo ou uma biblioteca de que ele depende";
    case ERROR_PROC_NOT_FOUND:
        return "falta uma função numa biblioteca de que o arquivo depende (uma versão diferente da esperada)";
    case ERROR_DLL_INIT_FAILED:
        return "uma biblioteca falhou ao iniciar";
    case kErrorElevationRequired:
        return "o programa pede permissão de administrador";
    case ERROR_CANCELLED:
        return "a operação foi cancelada pelo usuário";
    case ERROR_DIRECTORY:
        return "a pasta não existe ou não é uma pasta";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "faltam recursos do sistema (memória)";
    default:
        return nullptr;
    }
}

// The system's text for `code` as it is written, inserts ("%1", "%2!s!") and all: with
// FORMAT_MESSAGE_IGNORE_INSERTS the system neither fills them nor reads arguments we do not
// have.
QString systemText(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its address
    // in `text`, hence the cast of a pointer to the pointer and the LocalFree below. A code with
    // no message gives length 0 and an empty result.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out = length ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed() : QString();
    if (text)
        ::LocalFree(text);
    return out;
}

// `text` with each insert replaced by `subject` in quotes, or removed with the blank before it
// when there is none ("Bad EXE format for %1." gives "Bad EXE format for.").
QString withoutInserts(QString text, const QString& subject) {
    // Takes the blanks before the insert, its number and an optional format such as "!s!".
    // `filled` brings its own blank, so with subject a.exe, "%1 is not valid." becomes "\"a.exe\"
    // is not valid." once simplified() has dropped the leading one.
    static const QRegularExpression insert(QStringLiteral(R"(\s*%[1-9][0-9]?(![^!]*!)?)"));
    const QString filled = subject.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(subject);
    text.replace(insert, filled);
    return text.simplified();
}

} // namespace

QString windowsSystemText(unsigned long code, const QString& subject) {
    QString out = QStringLiteral("erro %1 do sistema").arg(code);
    // The number is already in `out`, so a code the system has no text for still gives a usable
    // phrase.
    if (const QString system = withoutInserts(systemText(code), subject); !system.isEmpty())
        out += QStringLiteral(": ") + system;
    return out;
}

// ERROR_DISK_FULL (112) gives "não há espaço livre no disco (erro 112 do sistema: ...)", with the
// system's text at the end.
QString describeWindowsError(unsigned long code, const QString& subject) {
    const QString out = windowsSystemText(code, subject);
    const char* phrase = phraseFor(code);
    return phrase ? QString::fromUtf8(phrase) + QStringLiteral(" (") + out + QLatin1Char(')') : out;
}

// ERROR_ACCESS_DENIED counts too, though phraseFor words it as a refused permission: Windows also
// answers it when a running program's file is to be deleted or replaced. A caller that tries again
// needs a limit, since a real refusal gives true as well.
bool isFileInUse(unsigned long code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE ||
           code == ERROR_ACCESS_DENIED;
}

} // namespace atualizar::platform
