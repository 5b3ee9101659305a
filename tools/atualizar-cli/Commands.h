// The commands of atualizar-cli. Each one takes the arguments that follow its name and
// returns an exit status; main.cpp lists them with their usage and help.
#pragma once

namespace atualizar::cli {

// Exit statuses shared by every command; main.cpp describes each one in --help.
enum ExitStatus : int {
    kExitOk = 0,           // the command ran
    kExitFailed = 1,       // the command could not finish, e.g. its output could not be written
    kExitBadArguments = 2, // wrong arguments: main prints the usage on standard error
};

// versao ARQUIVO...: one line per file, the path as given, a tab and its file version
// (empty when it has none). Returns kExitBadArguments without files.
int versao(int count, char** args);

} // namespace atualizar::cli
