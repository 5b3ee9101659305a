#pragma once

// The text a command-line program writes on its standard output and error: UTF-8 in our
// sources, shown as such wherever it goes.

#include <QByteArrayView>

#include <cstdio>

namespace atualizar::platform {

// Writes the UTF-8 text `utf8` to `stream` (stdout, stderr, or another C stream). When the
// stream is a Windows console, as UTF-16 (WriteConsoleW): the console shows every accent
// whatever its code page, where the bytes would be read in the console's code page (OEM 850
// on a Brazilian Windows: "não" shown "nÃ£o"). Anywhere else (a file, a pipe, any stream on
// POSIX) the bytes as they are, through the C stream, so a script reads the same UTF-8 on
// every system. What the C stream still holds goes out first. False when it could not be
// written.
bool writeText(std::FILE* stream, QByteArrayView utf8);

// std::fprintf through writeText: the formatted text (UTF-8) to `stream`. The number of bytes
// written, or a negative number when it could not be formatted or written.
int printText(std::FILE* stream, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

} // namespace atualizar::platform
