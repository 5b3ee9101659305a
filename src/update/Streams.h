#pragma once

// StreamToString: a stream's bytes as text.

#include <QIODevice>
#include <QString>

namespace atualizar::update {

// The whole content of `stream` as text, whatever its position: it is rewound to its first
// byte and exactly size() bytes are read, leaving it at its end. Each byte becomes one
// character of the same value (Latin-1), so the text holds those bytes and nothing else;
// the bytes can be had back with toLatin1().
// Throws atualizar::Error when the stream is not open for reading, cannot be rewound (a
// sequential device has no known size) or yields fewer bytes than its size.
QString StreamToString(QIODevice& stream);

} // namespace atualizar::update
