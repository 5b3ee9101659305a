#pragma once

// The file version of a Windows executable, read from its version resource.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace atualizar::util {

// Random access to the bytes of one file. The version reader asks only for small pieces
// (headers, directory entries, the version resource), so a file of any size costs the same.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total size in bytes.
    virtual std::uint64_t size() const = 0;
    // Copies exactly `count` bytes from `offset` into `out`; false when they cannot all be
    // read (past the end, an input/output error). Callers have checked the bounds already.
    virtual bool read(std::uint64_t offset, void* out, std::size_t count) = 0;
};

// Bytes already in memory (tests, fuzzing).
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const void* data, std::size_t size)
        : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t count) override;

private:
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

// The file version of a fixed file information block, in the order it is shown.
struct FileVersion {
    std::uint16_t major = 0;   // high word of the most significant half
    std::uint16_t minor = 0;   // low word of the most significant half
    std::uint16_t release = 0; // high word of the least significant half
    std::uint16_t build = 0;   // low word of the least significant half
};

// Reads the file version from the version resource of a Windows executable (PE32 or PE32+):
// a "VS_VERSION_INFO" block of resource type 16 and its fixed file information (signature
// 0xFEEF04BD). The resource is chosen as Windows chooses it: the name ID 1, else the first
// name; then the language neutral (0), `userLanguage` (a Windows language ID such as 0x0416
// for Portuguese (Brazil); none: skipped), English (United States, 0x0409), else the first
// language present. The product version is ignored.
// Empty when the bytes are not such an executable, have no version resource or no fixed
// file information, or any offset or size points outside the file or its sections. Never
// throws for malformed input, and does a bounded amount of work whatever the bytes say.
std::optional<FileVersion> readFileVersion(ByteSource& source, std::optional<std::uint16_t> userLanguage);

// True when the bytes are a whole Windows executable as far as its headers tell: "MZ", a
// "PE\0\0" signature where the DOS header points, a PE32 or PE32+ optional header, 1 to 96
// sections whose table and raw data all lie inside the file. An empty file, a text page or
// an image cut short is not. Never throws for malformed input; reads headers only.
bool isSoundPeImage(ByteSource& source);

// "major.minor.release.build" in decimal, as "%d.%d.%d.%d" writes the four words.
std::string formatFileVersion(const FileVersion& version);

} // namespace atualizar::util
