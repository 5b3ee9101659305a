/*
 * Classifies a local file by its opening bytes and tells whether it could be started here.
 * inspectProgram peeks at the head, picks a form from the signature found there, and sends an ELF
 * file on to a structural check and a script to a small parser for its interpreter; PE images are
 * judged by a helper from util. looksStartable then reduces those facts to a yes or no. Nothing is
 * run, and no state is kept between calls.
 */
#include "update/ProgramFacts.h"

#include "util/qvt_Funcs.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>

namespace atualizar::update {

namespace {

// The kernel reads at most this much of a "#!" line.
constexpr qint64 kScriptLineMax = 256;

// Keeps a reference to the bytes, so the array must outlive the reader.
class ElfReader final {
public:
    ElfReader(const QByteArray& bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}

    // An unsigned number of `width` bytes at `offset`; false when it is not all there.
    bool number(qint64 offset, int width, std::uint64_t& out) const {
        if (offset < 0 || offset + width > m_bytes.size())
            return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            // Takes the most significant byte first in either order: the little-endian bytes 34 12
            // (hex) are read from the back, 0x12 and then 0x34, giving 0x1234.
            const auto byte = static_cast<unsigned char>(m_bytes[offset + (m_big ? i : width - 1 - i)]);
            out = (out << 8) | byte;
        }
        return true;
    }

private:
    const QByteArray& m_bytes;
    bool m_big;
};

// Compares with the room left because offset + length could wrap around: with size 100 and offset
// 90, a length of 20 exceeds the remaining 10 and is refused.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The ELF header, its program and section header tables and every segment's file bytes lie
// inside the file: a program cut short loses at least its section headers, kept at the end.
bool elfIsWhole(QFile& file) {
    const QByteArray head = file.read(64);
    if (head.size() < 16)
        return false;
    const bool is64 = head[4] == 2;
    // Byte 4 gives the class (1 is 32-bit, 2 is 64-bit) and byte 5 the byte order (1 is
    // little-endian, 2 is big-endian); together they decide how every later field is read.
    if ((head[4] != 1 && !is64) || (head[5] != 1 && head[5] != 2))
        return false;
    const ElfReader h(head, head[5] == 2);
    const int word = is64 ? 8 : 4;
    const qint64 tables = is64 ? 32 : 28; // e_phoff, then e_shoff
    const qint64 counts = is64 ? 54 : 42; // e_phentsize, e_phnum, e_shentsize, e_shnum
    std::uint64_t phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
    if (!h.number(tables, word, phoff) || !h.number(tables + word, word, shoff) || !h.number(counts, 2, phentsize) ||
        !h.number(counts + 2, 2, phnum) || !h.number(counts + 4, 2, shentsize) || !h.number(counts + 6, 2, shnum))
        return false;
    const auto size = static_cast<std::uint64_t>(file.size());
    // Each factor is a 16-bit field, so the products cannot overflow 64 bits. With no section
    // headers, shoff is not checked.
    if (!within(phoff, phentsize * phnum, size) || (shnum != 0 && !within(shoff, shentsize * shnum, size)))
        return false;
    const std::uint64_t entryMin = is64 ? 40 : 20; // up to p_filesz
    if (phnum == 0)
        return true;
    if (phentsize < entryMin || !file.seek(static_cast<qint64>(phoff)))
        return false;
    const QByteArray table = file.read(static_cast<qint64>(phentsize * phnum));
    if (static_cast<std::uint64_t>(table.size()) != phentsize * phnum)
        return false;
    const ElfReader t(table, head[5] == 2);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const auto entry = static_cast<qint64>(i * phentsize);
        std::uint64_t offset = 0, fileSize = 0;
        if (!t.number(entry + (is64 ? 8 : 4), word, offset) || !t.number(entry + (is64 ? 32 : 16), word, fileSize))
            return false;
        if (!within(offset, fileSize, size))
            return false;
    }
    return true;
}

// "#!  /usr/bin/env python3" names "/usr/bin/env".
QString interpreterOf(const QByteArray& line) {
    // For the example above, i stops at 4 and end at 16. A bare "#!" gives an empty name, which
    // inspectProgram reports as not found.
    qsizetype i = 2;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    qsizetype end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n' && line[end] != '\r')
        ++end;
    return QFile::decodeName(line.mid(i, end - i));
}

} // namespace

ProgramFacts inspectProgram(const QString& localFile) {
    ProgramFacts facts;
    if (!QFileInfo(localFile).isFile())
        return facts;
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    // A peek leaves the position at 0, where elfIsWhole needs its read to begin.
    const QByteArray head = file.peek(kScriptLineMax);
    if (head.isEmpty()) {
        // A failed read also gives an empty head, so the size decides between the two forms.
        facts.form = file.size() == 0 ? ProgramForm::Empty : ProgramForm::Missing;
    } else if (head.startsWith("MZ")) {
        facts.form = util::IsSoundPeImageFile(localFile) ? ProgramForm::WindowsImage : ProgramForm::DamagedWindowsImage;
    } else if (head.startsWith("\x7f"
                               "ELF")) {
        facts.form = elfIsWhole(file) ? ProgramForm::Elf : ProgramForm::DamagedElf;
    } else if (head.startsWith("#!")) {
        facts.form = ProgramForm::Script;
        facts.interpreter = interpreterOf(head);
        const QFileInfo interpreter(facts.interpreter);
        facts.interpreterFound = !facts.interpreter.isEmpty() && interpreter.isFile() && interpreter.isExecutable();
    } else {
        facts.form = ProgramForm::Other;
    }
    return facts;
}

bool looksStartable(const ProgramFacts& facts) {
    switch (facts.form) {
    case ProgramForm::WindowsImage:
    case ProgramForm::Elf:
        return true;
    case ProgramForm::Script:
        return facts.interpreterFound;
    default:
        return false;
    }
}

} // namespace atualizar::update
