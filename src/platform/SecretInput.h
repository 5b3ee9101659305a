#pragma once

// Reading a secret (a key's password) typed by a person or handed over by a script, never
// through the command line, where other users of the machine could read it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace atualizar::platform {

// Shows `prompt` on the terminal the program was started from (not on its standard output or
// error, which a script may have redirected) and reads one line typed there without echoing
// it; the line end is not part of the result. std::nullopt when the program has no terminal.
// Throws atualizar::Error when the terminal cannot be read.
std::optional<QByteArray> readHiddenLine(const QString& prompt);

// The first line of what the already open descriptor `fd` holds (a pipe, a file a script
// opened), without its line end ("\n" or "\r\n"), read up to `maxBytes` bytes. Throws
// atualizar::Error when `fd` cannot be read or holds no line end within `maxBytes` and no end
// of file.
QByteArray readLineFromDescriptor(int fd, int maxBytes);

} // namespace atualizar::platform
