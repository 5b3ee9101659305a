#include "util/PeVersion.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace atualizar::util {

namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionInfoId = 1; // VS_VERSION_INFO
constexpr std::uint32_t kLanguageNeutral = 0x0000;
constexpr std::uint32_t kLanguageEnglishUs = 0x0409;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
// The Windows loader refuses images with more sections; it also bounds our work.
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;

// VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" with its NUL in
// UTF-16, padding to a 32-bit boundary, then VS_FIXEDFILEINFO (13 double words).
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
constexpr std::size_t kKeyOffset = 6;
constexpr std::size_t kKeyBytes = sizeof(kVersionKey); // includes the NUL
constexpr std::size_t kFixedInfoOffset = (kKeyOffset + kKeyBytes + 3) & ~std::size_t{3};
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::size_t kVersionHeadSize = kFixedInfoOffset + kFixedInfoSize;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads within the file only; every offset and length is checked against its size first.
class Reader final {
public:
    explicit Reader(ByteSource& source) : m_source(source), m_size(source.size()) {}

    std::uint64_t size() const { return m_size; }

    bool read(std::uint64_t offset, void* out, std::size_t count) {
        if (offset > m_size || count > m_size - offset)
            return false;
        return m_source.read(offset, out, count);
    }

    std::optional<std::vector<unsigned char>> bytes(std::uint64_t offset, std::size_t count) {
        std::vector<unsigned char> buffer(count);
        if (!read(offset, buffer.data(), count))
            return std::nullopt;
        return buffer;
    }

private:
    ByteSource& m_source;
    std::uint64_t m_size;
};

// A section as it maps file bytes into the image: only the part that is both in the
// image (virtual size) and in the file (raw data) can be read from the file.
struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint64_t length = 0;
    std::uint64_t fileOffset = 0;
};

class Image final {
public:
    std::vector<Section> sections;
    std::uint32_t resourceRva = 0;

    // The section that holds the RVA range [rva, rva + length) whole.
    const Section* sectionOf(std::uint32_t rva, std::uint64_t length) const {
        for (const Section& s : sections) {
            if (rva >= s.virtualAddress && rva - s.virtualAddress <= s.length &&
                length <= s.length - (rva - s.virtualAddress))
                return &s;
        }
        return nullptr;
    }
};

// The file header and the optional header's first fields, as far as every reader of an
// image needs them.
struct Headers {
    std::uint64_t pe = 0; // offset of the "PE\0\0" signature
    std::uint16_t sectionCount = 0;
    std::uint16_t optionalSize = 0;
    std::size_t countOffset = 0; // of NumberOfRvaAndSizes in the optional header
};

constexpr std::uint64_t kFileHeaderEnd = 4 + 20; // signature and file header

std::optional<Headers> readHeaders(Reader& reader) {
    unsigned char dos[64];
    if (!reader.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    Headers h;
    h.pe = le32(dos + 0x3C);
    unsigned char head[kFileHeaderEnd + 2];
    if (!reader.read(h.pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0)
        return std::nullopt;
    h.sectionCount = le16(head + 4 + 2);
    h.optionalSize = le16(head + 4 + 16);
    const std::uint16_t magic = le16(head + kFileHeaderEnd);
    if (magic == kPe32Magic)
        h.countOffset = 92;
    else if (magic == kPe32PlusMagic)
        h.countOffset = 108;
    else
        return std::nullopt;
    if (h.optionalSize < h.countOffset + 4 || h.sectionCount == 0 || h.sectionCount > kMaxSections)
        return std::nullopt;
    return h;
}

std::optional<std::vector<unsigned char>> sectionTable(Reader& reader, const Headers& h) {
    return reader.bytes(h.pe + kFileHeaderEnd + h.optionalSize, h.sectionCount * kSectionHeaderSize);
}

std::optional<Image> readImage(Reader& reader) {
    const std::optional<Headers> h = readHeaders(reader);
    if (!h)
        return std::nullopt;
    const std::size_t directoriesOffset = h->countOffset + 4;
    const std::size_t needed = directoriesOffset + (kResourceDirectoryIndex + 1) * 8;
    unsigned char optional[112 + 3 * 8];
    static_assert(sizeof optional >= 108 + 4 + (kResourceDirectoryIndex + 1) * 8);
    if (h->optionalSize < needed || !reader.read(h->pe + kFileHeaderEnd, optional, needed))
        return std::nullopt;
    if (le32(optional + h->countOffset) <= kResourceDirectoryIndex)
        return std::nullopt;

    Image image;
    image.resourceRva = le32(optional + directoriesOffset + kResourceDirectoryIndex * 8);
    if (image.resourceRva == 0)
        return std::nullopt;

    const auto table = sectionTable(reader, *h);
    if (!table)
        return std::nullopt;
    for (std::size_t i = 0; i < h->sectionCount; ++i) {
        const unsigned char* e = table->data() + i * kSectionHeaderSize;
        const std::uint32_t virtualSize = le32(e + 8);
        const std::uint32_t rawSize = le32(e + 16);
        Section s;
        s.virtualAddress = le32(e + 12);
        s.fileOffset = le32(e + 20);
        s.length = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
        // A file cut short keeps only what it still holds.
        s.length = s.fileOffset >= reader.size() ? 0 : std::min(s.length, reader.size() - s.fileOffset);
        image.sections.push_back(s);
    }
    return image;
}

// The resource tree: every offset in it counts from its root and must stay within the
// section that holds the root.
class ResourceTree final {
public:
    ResourceTree(Reader& reader, std::uint64_t rootFile, std::uint64_t length)
        : m_reader(reader), m_root(rootFile), m_length(length) {}

    // The value of an entry of the directory at `offset`: the first of `ids`, in their
    // order, among its ID entries; when it has none of them, its first entry (names come
    // before IDs) if `orFirst`, else nothing. A directory seen before (a loop) fails.
    std::optional<std::uint32_t> entry(std::uint32_t offset, const std::vector<std::uint32_t>& ids, bool orFirst) {
        if (std::find(m_visited.begin(), m_visited.end(), offset) != m_visited.end())
            return std::nullopt;
        m_visited.push_back(offset);
        const auto header = bytes(offset, kDirectoryHeaderSize);
        if (!header)
            return std::nullopt;
        const std::uint32_t named = le16(header->data() + 12);
        const std::uint32_t idCount = le16(header->data() + 14);
        if (named + idCount == 0)
            return std::nullopt;
        const std::uint64_t first = offset + kDirectoryHeaderSize;
        if (!ids.empty() && idCount != 0) {
            const auto entries =
                bytes(first + std::uint64_t{named} * kDirectoryEntrySize, idCount * kDirectoryEntrySize);
            if (!entries)
                return std::nullopt;
            for (const std::uint32_t id : ids) {
                for (std::uint32_t i = 0; i < idCount; ++i) {
                    const unsigned char* e = entries->data() + i * kDirectoryEntrySize;
                    if (le32(e) == id)
                        return le32(e + 4);
                }
            }
        }
        if (!orFirst)
            return std::nullopt;
        const auto e = bytes(first, kDirectoryEntrySize);
        if (!e)
            return std::nullopt;
        return le32(e->data() + 4);
    }

    std::optional<std::vector<unsigned char>> bytes(std::uint64_t offset, std::size_t count) {
        if (offset > m_length || count > m_length - offset)
            return std::nullopt;
        return m_reader.bytes(m_root + offset, count);
    }

private:
    Reader& m_reader;
    std::uint64_t m_root;
    std::uint64_t m_length;
    std::vector<std::uint32_t> m_visited;
};

// Type, name, language: three levels, the first two directories, the last a data entry.
// As the Windows resource loader looks up VS_VERSION_INFO: type 16; the name ID 1, else the
// first name; the language neutral, then the user's, then English (United States), else
// the first present.
std::optional<std::uint32_t> versionDataEntry(ResourceTree& tree, std::optional<std::uint16_t> userLanguage) {
    std::vector<std::uint32_t> languages{kLanguageNeutral};
    if (userLanguage)
        languages.push_back(*userLanguage);
    languages.push_back(kLanguageEnglishUs);
    struct Level {
        std::vector<std::uint32_t> ids;
        bool orFirst;
    };
    const std::array<Level, 3> levels{{{{kVersionResourceType}, false}, {{kVersionInfoId}, true}, {languages, true}}};
    std::uint32_t offset = 0;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const auto value = tree.entry(offset, levels[level].ids, levels[level].orFirst);
        if (!value)
            return std::nullopt;
        const bool isDirectory = (*value & kSubdirectoryFlag) != 0;
        if (isDirectory != (level + 1 < levels.size()))
            return std::nullopt;
        offset = *value & ~kSubdirectoryFlag;
    }
    return offset;
}

std::optional<FileVersion> fixedFileVersion(const unsigned char* block, std::uint32_t resourceSize) {
    const std::uint16_t length = le16(block);
    const std::uint16_t valueLength = le16(block + 2);
    if (length < kVersionHeadSize || length > resourceSize || valueLength < kFixedInfoSize)
        return std::nullopt;
    for (std::size_t i = 0; i < kKeyBytes / 2; ++i) {
        if (le16(block + kKeyOffset + 2 * i) != kVersionKey[i])
            return std::nullopt;
    }
    const unsigned char* fixed = block + kFixedInfoOffset;
    if (le32(fixed) != kFixedInfoSignature)
        return std::nullopt;
    const std::uint32_t ms = le32(fixed + 8);
    const std::uint32_t ls = le32(fixed + 12);
    return FileVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                       static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

} // namespace

bool MemoryByteSource::read(std::uint64_t offset, void* out, std::size_t count) {
    if (offset > m_size || count > m_size - offset)
        return false;
    if (count != 0)
        std::memcpy(out, m_data + offset, count);
    return true;
}

std::optional<FileVersion> readFileVersion(ByteSource& source, std::optional<std::uint16_t> userLanguage) {
    Reader reader(source);
    const auto image = readImage(reader);
    if (!image)
        return std::nullopt;

    const Section* rsrc = image->sectionOf(image->resourceRva, kDirectoryHeaderSize);
    if (!rsrc)
        return std::nullopt;
    const std::uint64_t rootInSection = image->resourceRva - rsrc->virtualAddress;
    ResourceTree tree(reader, rsrc->fileOffset + rootInSection, rsrc->length - rootInSection);

    const auto dataEntryOffset = versionDataEntry(tree, userLanguage);
    if (!dataEntryOffset)
        return std::nullopt;
    const auto dataEntry = tree.bytes(*dataEntryOffset, kDataEntrySize);
    if (!dataEntry)
        return std::nullopt;
    const std::uint32_t dataRva = le32(dataEntry->data());
    const std::uint32_t dataSize = le32(dataEntry->data() + 4);
    const Section* holder = image->sectionOf(dataRva, dataSize);
    if (!holder || dataSize < kVersionHeadSize)
        return std::nullopt;
    const auto block = reader.bytes(holder->fileOffset + (dataRva - holder->virtualAddress), kVersionHeadSize);
    if (!block)
        return std::nullopt;
    return fixedFileVersion(block->data(), dataSize);
}

bool isSoundPeImage(ByteSource& source) {
    Reader reader(source);
    const std::optional<Headers> h = readHeaders(reader);
    if (!h)
        return false;
    const auto table = sectionTable(reader, *h);
    if (!table)
        return false;
    for (std::size_t i = 0; i < h->sectionCount; ++i) {
        const unsigned char* e = table->data() + i * kSectionHeaderSize;
        const std::uint64_t rawSize = le32(e + 16);
        const std::uint64_t rawOffset = le32(e + 20);
        // Every byte a section takes from the file must be in the file: a download cut
        // short, or an upload still being written, leaves the last sections outside.
        if (rawSize != 0 && (rawOffset > reader.size() || rawSize > reader.size() - rawOffset))
            return false;
    }
    return true;
}

std::string formatFileVersion(const FileVersion& version) {
    return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.release) +
           '.' + std::to_string(version.build);
}

} // namespace atualizar::util
