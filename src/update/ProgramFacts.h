#pragma once

// What the bytes of a local file say about starting it here: the knowledge the launcher
// and the checks on a download share.

#include <QString>

namespace atualizar::update {

enum class ProgramForm {
    Missing,             // no such regular file, or it cannot be read
    Empty,               // zero bytes
    WindowsImage,        // a sound PE image: started through Wine
    DamagedWindowsImage, // begins with "MZ" but is no whole PE image
    Elf,                 // an ELF program whose headers and segments lie inside the file
    DamagedElf,          // begins like ELF but is cut short or malformed
    Script,              // begins with "#!"
    Other,               // anything else: a text or HTML page, an archive...
};

struct ProgramFacts {
    ProgramForm form = ProgramForm::Missing;
    QString interpreter;           // Script: the program after "#!", as written
    bool interpreterFound = false; // Script: it exists here as a regular file we may run
};

// Reads the first bytes (and, for a PE or ELF image, its headers) of `localFile`. Never
// throws: a file that cannot be read is Missing.
ProgramFacts inspectProgram(const QString& localFile);

// True for a form that a launcher can start as it is (a Windows image still needs Wine):
// a sound image, or a script whose interpreter is here.
bool looksStartable(const ProgramFacts& facts);

} // namespace atualizar::update
