// atualizar-cli: the program's readers from the command line, for technicians and scripts.
// A command is one row of kCommands (its code in a file of its own, declared in Commands.h);
// the usage, --help and the manual page (packaging/man/atualizar-cli.1.in) list every row.
#include "Commands.h"

#include "atualizar/Version.h"
#include "platform/LibrarySearch.h"
#include "platform/StandardOutput.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace atualizar::cli;
namespace platform = atualizar::platform;

// Rows hold only pointers to string literals and to a function, so the table can be constexpr:
// nothing is built at startup and nothing has to be freed.
struct Command {
    // Must not be empty: main looks up "" when no argument was given, and an empty name would
    // match it and run a command with a negative count.
    const char* name;
    const char* arguments; // as the usage line shows them
    // The final '\n' is a precondition of printUsage, which takes each line's length from the
    // position of the next '\n' and steps past it.
    const char* help;      // lines of at most 72 characters, each ending in '\n'
    // Receives only what follows the command's name, so args[0] is its first own argument and
    // count may be 0. The result becomes the exit status of the process; kExitBadArguments also
    // makes main print the usage lines.
    int (*run)(int count, char** args);
};

// The order here is the order in the usage and in --help. It does not affect lookup: names are
// compared whole, so "publicar" does not catch "publicar-programa" although it comes first.
constexpr Command kCommands[] = {
    {.name = "versao",
     .arguments = "ARQUIVO...",
     .help = "mostra a versão de cada executável Windows: o caminho, uma tabulação e a\n"
             "versão (vazia quando não há); caminhos \"C:\\...\" seguem a unidade C deste\n"
             "sistema\n",
     .run = versao},
    {.name = "verificar",
     .arguments = "[producao|testes|lw|cb|servidor1|servidor2] [--json] [--completo]",
     .help = "compara a versão instalada com a que o servidor da atualização escolhida\n"
             "(produção quando nenhuma é dada) publica, lendo os mesmos arquivos que o\n"
             "programa; mostra \"instalada <versão>\" e \"publicada <versão>\", uma por\n"
             "linha (--json: um objeto JSON); não baixa o atualizador, não registra e não\n"
             "inicia nada; antes de conectar, confere o arquivo da instalação, o\n"
             "executável do ERP e as pastas que a atualização usa, e depois faz cada\n"
             "login que o botão faz: sem erro, o botão conecta; na produção, uma\n"
             "última linha \"programa: instalado X, publicado Y\" fala deste programa\n"
             "(publicado em /contratos/atualizar_tessavin/; sem [assinatura] ou no\n"
             "Linux ele não se atualiza sozinho); --completo confere em\n"
             "cada fonte (espelhos e servidor FTP) o arquivo de versão, o tamanho do\n"
             "atualizador, a assinatura (com as chaves de [assinatura]) e o tamanho de\n"
             "cada atualização parcial, e sai com 1 nomeando o que falta ou está errado\n",
     .run = verificar},
    {.name = "publicar",
     .arguments = "VERSAO ARQUIVO [--delta-de ANTERIOR]... [--assinar CHAVE [--senha-fd N]] "
                  "[--canal producao|testes] [--saida PASTA] [--nivel N] [--comprimir] [--liberacao N]",
     .help = "escreve o arquivo de versão que o servidor publica para esta versão\n"
             "(quatro números, como 15.2.3.5) deste atualizador: [sistema] versao,\n"
             "tamanho e sha256, com fins de linha do Windows; a assinatura do\n"
             "atualizador (minisign -t) leva o comentário confiável \"versao=VERSAO\n"
             "arquivo=NOME canal=producao\" (canal=testes para o servidor de testes);\n"
             "--delta-de grava ao lado de ARQUIVO a atualização parcial que leva o\n"
             "atualizador ANTERIOR a este (ARQUIVO.de-<16 hex>.zst) e a anuncia no\n"
             "arquivo de versão (delta.<16 hex>=<tamanho> <sha256>); uma que não seja\n"
             "menor que ARQUIVO fica de fora, e o comando avisa; --assinar assina o\n"
             "atualizador com a chave secreta do minisign CHAVE (a senha vem do\n"
             "descritor --senha-fd, da variável ATUALIZAR_SENHA_CHAVE ou do terminal)\n"
             "para o canal de --canal (producao quando não é dado) e grava\n"
             "ARQUIVO.minisig; sem --assinar, um ARQUIVO.minisig que já existe precisa\n"
             "prometer esta versão, este arquivo e este canal; um executável cujo\n"
             "recurso de versão diz outra versão é recusado; --saida grava em PASTA\n"
             "todos os arquivos a enviar e mostra-os na ordem de envio, o arquivo de\n"
             "versão por último; --nivel dá o nível do zstd (1 a 22, 19 quando não é\n"
             "dado: pode levar minutos); --comprimir grava ARQUIVO.zst, o atualizador\n"
             "comprimido, e o anuncia (comprimido=<tamanho> <sha256>) quando é ao menos\n"
             "10% menor; um ARQUIVO que já é comprimido é avisado: gere o instalador\n"
             "sem compressão e use --comprimir; --liberacao N (0 a 100) grava\n"
             "liberacao=N: o download agendado (baixar) só leva a versão a N%\n"
             "das instalações (0 segura todas; sem a opção, todas); o botão\n"
             "sempre a leva\n",
     .run = publicar},
    {.name = "publicar-programa",
     .arguments = "VERSAO INSTALADOR [--assinar CHAVE [--senha-fd N]] [--saida PASTA]",
     .help = "publica uma versão deste programa (até quatro números, como 1.1) para\n"
             "as instalações Windows, que se atualizam sozinhas: escreve o arquivo de\n"
             "versão do programa (versaoprograma.ini: [programa] versao, arquivo,\n"
             "sha256 e tamanho) do INSTALADOR que scripts/build-windows.sh faz;\n"
             "--assinar assina o instalador (minisign -t) com o comentário confiável\n"
             "\"canal=programa versao=VERSAO arquivo=NOME\", que nenhuma atualização\n"
             "do ERP aceita, e grava INSTALADOR.minisig; sem --assinar, um\n"
             "INSTALADOR.minisig que já existe precisa ser desse canal, versão e\n"
             "arquivo; um instalador cujo recurso de versão diz outra versão é\n"
             "recusado; --saida grava em PASTA os arquivos a enviar para a pasta\n"
             "/contratos/atualizar_tessavin/ de cada fonte da produção e mostra-os\n"
             "na ordem de envio, o arquivo de versão por último\n",
     .run = publicarPrograma},
    {.name = "baixar",
     .arguments = "[producao|testes|lw|cb|servidor1|servidor2] [--json] [--espera-aleatoria MIN]",
     .help = "o que o agendamento executa: espera um momento aleatório de 0 a MIN\n"
             "minutos, consulta as fontes como o botão e, quando há versão mais nova\n"
             "liberada para esta instalação ([sistema] liberacao), baixa o atualizador\n"
             "e faz todas as verificações dele, deixando-o pronto ao lado do atual: o\n"
             "botão então não baixa nada, verifica o arquivo de novo e o instala; não\n"
             "substitui o atualizador, não registra e não inicia nada; mostra\n"
             "\"instalada\", \"publicada\" e \"baixada <arquivo> <tamanho> <sha256>\"\n"
             "(--json: um objeto JSON)\n",
     .run = baixar},
};

// Text for --help only. The statuses returned at run time do not pass through here, so a new
// status shows up in the help only once it gets a row.
struct ExitStatusHelp {
    int status;
    const char* meaning;
};

// A status may have several rows: kExitNewerPublished has two because its meaning depends on the
// command that returned it, and --help prints both. It is a list to print, not a map to search by
// status.
constexpr ExitStatusHelp kExitStatuses[] = {
    {.status = kExitOk, .meaning = "o comando foi executado"},
    {.status = kExitFailed,
     .meaning = "o comando não terminou (por exemplo, um arquivo não pôde ser lido ou a saída não pôde ser escrita)"},
    {.status = kExitBadArguments, .meaning = "comando, opção ou argumentos inválidos"},
    {.status = kExitNewerPublished, .meaning = "verificar: o servidor publica uma versão mais nova"},
    {.status = kExitNewerPublished, .meaning = "baixar: uma versão mais nova foi baixada e verificada"},
};

// The usage lines alone (bad arguments), or with every command, option and exit status (--help).
void printUsage(std::FILE* out, bool full) {
    // Only the first line printed carries "uso:"; later ones get four spaces, the same width, so
    // that the program names line up in one column.
    const char* lead = "uso:";
    for (const Command& command : kCommands) {
        platform::printText(out, "%s atualizar-cli %s %s\n", lead, command.name, command.arguments);
        lead = "    ";
    }
    // Written apart from the loop because these options are handled in main and have no row in
    // kCommands.
    platform::printText(out, "%s atualizar-cli --help | --version\n", lead);
    if (!full)
        return;
    platform::writeText(out, "\ncomandos:\n");
    for (const Command& command : kCommands) {
        platform::printText(out, "  %s %s\n", command.name, command.arguments);
        // Cuts the help text at each '\n' so that every line can be indented. For "a\nbc\n" the
        // first pass prints one character and moves to 'b', the second prints two and moves to the
        // terminating '\0', which ends the loop. An empty text prints nothing.
        for (const char* line = command.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            // The precision stops the output at the '\n', since the line has no terminator of its
            // own. It must be an int, and a pointer difference is a wider type on 64-bit systems,
            // hence the cast. The difference counts bytes, so accented letters in UTF-8 are not
            // cut short.
            platform::printText(out, "      %.*s\n", static_cast<int>(end - line), line);
            line = end + 1;
        }
    }
    platform::writeText(out, "\nopções:\n"
                             "  -h, --help   mostra esta ajuda\n"
                             "  --version    mostra a versão do atualizar-cli\n"
                             "\nstatus de saída:\n");
    for (const ExitStatusHelp& exit : kExitStatuses)
        platform::printText(out, "  %d  %s\n", exit.status, exit.meaning);
}

// Output to stdout may sit in a buffer, so a full disk or a closed pipe can come to light only at
// the flush. Checking it here lets a script see kExitFailed instead of taking truncated text for
// success.
int printed() {
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    // Done before the arguments are looked at, so it is in force on every path, including --help
    // and any command.
    atualizar::platform::restrictLibrarySearch();
    // Without arguments the empty string stands in, so the comparisons below need no null check;
    // it matches nothing and control reaches the usage at the end.
    const char* first = argc >= 2 ? argv[1] : "";
    // The option counts only when it is alone. "--help x" finds no row below and ends as bad
    // arguments, while "versao --help" hands "--help" to versao as an ordinary argument.
    if (argc == 2 && (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0)) {
        printUsage(stdout, true);
        return printed();
    }
    if (argc == 2 && std::strcmp(first, "--version") == 0) {
        platform::printText(stdout, "atualizar-cli %s\n", atualizar::kVersion);
        return printed();
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(first, command.name) == 0) {
            // Skips the program and command names: for "atualizar-cli versao a.exe b.exe" argc is
            // 4, so count is 2 and args[0] is "a.exe". A match implies argc is at least 2, so
            // count is never negative.
            const int status = command.run(argc - 2, argv + 2);
            // The command reports only the status and the usage is added here, on stderr, so that
            // a script reading stdout does not take it for results. Other statuses pass through
            // unchanged.
            if (status == kExitBadArguments)
                printUsage(stderr, false);
            return status;
        }
    }
    // Reached with no argument, with an unknown command, or with --help or --version followed by
    // something else.
    printUsage(stderr, false);
    return kExitBadArguments;
}
