#pragma once

// The error type every layer raises: it carries the text the user reads.

#include <QString>

#include <exception>
#include <string>

namespace atualizar {

// The one error type of the program. It carries the text the user will read, in Portuguese
// where the program writes it, or the server's / library's own text where that is the cause.
// The window turns an Error that escapes a command into the default error box.
class Error : public std::exception {
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}

    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_text;
    std::string m_utf8;
};

// Raised when a folder cannot be created or a file cannot be written: the input/output
// errors of the rollback step and of local copies.
class IoError final : public Error {
public:
    using Error::Error;
};

} // namespace atualizar
