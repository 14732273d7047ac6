/*
 * Builds a jitdump image in memory: the constructor appends the file header, each writer then
 * appends one record to bytes, and data() views the result. A record's id and size go out through
 * header() before its body, so the body's length has to be worked out up front. Numbers pass
 * through uint(), which applies the byte order chosen at construction. The offsets that the
 * writers return index bytes, so a test can hand them to patch_u32() to falsify a field
 * afterwards.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {

/// Writes jitdump files in either byte order, with record sizes the test may falsify.
class jitdump_writer_t {
public:
    explicit jitdump_writer_t(bool big_endian = false, std::uint32_t version = 1,
                              std::uint32_t header_size = 40)
        : big_endian_(big_endian)
    {
        u32(0x4A695444);
        u32(version);
        // Only this field follows header_size: six 4-byte and two 8-byte values, 40 bytes, are
        // written whatever it says.
        u32(header_size);
        u32(183); // elf_mach
        u32(0);
        u32(4242);
        u64(1000);
        u64(0);
    }

    struct debug_entry_t {
        std::uint64_t address;
        std::uint32_t line;
        std::uint32_t discriminator;
        std::string file;
    };

    /// Each writer returns the offset where its record starts.
    std::size_t load(std::uint32_t pid, std::uint64_t timestamp, std::uint64_t addr,
                     std::uint64_t size, const std::string& name, std::uint64_t index = 0,
                     std::size_t code_bytes = SIZE_MAX, std::size_t trailing = 0)
    {
        // SIZE_MAX stands for "as many code bytes as size says"; another count makes the body
        // disagree with the size field, which keeps the caller's value.
        const std::size_t code = code_bytes == SIZE_MAX ? static_cast<std::size_t>(size) : code_bytes;
        // The 40 covers two 4-byte and four 8-byte fields. A name "foo" with 16 code bytes gives a
        // payload of 40 + 4 + 16 = 60 and a record size of 76.
        const std::size_t start = header(0, 40 + name.size() + 1 + code + trailing, timestamp);
        u32(pid);
        u32(pid + 1);
        u64(addr);
        u64(addr);
        u64(size);
        u64(index);
        bytes_of(name);
        bytes.push_back(std::byte{0});
        for (std::size_t i = 0; i < code + trailing; ++i) {
            bytes.push_back(std::byte{0xCC});
        }
        return start;
    }

    std::size_t move(std::uint32_t pid, std::uint64_t timestamp, std::uint64_t old_addr,
                     std::uint64_t new_addr, std::uint64_t size, std::uint64_t index = 0)
    {
        const std::size_t start = header(1, 48, timestamp);
        u32(pid);
        u32(pid);
        u64(new_addr);
        u64(old_addr);
        u64(new_addr);
        u64(size);
        u64(index);
        return start;
    }

    std::size_t debug_info(std::uint64_t addr, const std::vector<debug_entry_t>& entries,
                           std::uint64_t claimed_entries = UINT64_MAX)
    {
        std::size_t payload = 16;
        for (const auto& e : entries) {
            payload += 16 + e.file.size() + 1;
        }
        // The payload is at least 32 bytes. One entry already takes 16 + 17 = 33, so only an empty
        // list is padded, with 16 zero bytes after the two leading fields.
        const std::size_t start = header(2, std::max<std::size_t>(payload, 32), 0);
        u64(addr);
        // The claimed count changes this field alone; the record size still follows the entries
        // really written.
        u64(claimed_entries == UINT64_MAX ? entries.size() : claimed_entries);
        for (const auto& e : entries) {
            u64(e.address);
            u32(e.line);
            u32(e.discriminator);
            bytes_of(e.file);
            bytes.push_back(std::byte{0});
        }
        for (std::size_t i = payload; i < 32; ++i) {
            bytes.push_back(std::byte{0});
        }
        return start;
    }

    std::size_t close() { return header(3, 16, 0); }

    std::size_t unwinding_info(std::uint64_t unwinding_size, std::uint64_t eh_frame_hdr_size,
                               std::size_t data_bytes)
    {
        // The record size follows data_bytes, not unwinding_size, so the two can be made to
        // contradict each other.
        const std::size_t start = header(4, 24 + data_bytes, 0);
        u64(unwinding_size);
        u64(eh_frame_hdr_size);
        u64(unwinding_size);
        for (std::size_t i = 0; i < data_bytes; ++i) {
            bytes.push_back(std::byte{0});
        }
        return start;
    }

    /// A record header with any id and size, followed by payload zero bytes.
    std::size_t raw(std::uint32_t id, std::uint32_t total_size, std::size_t payload)
    {
        const std::size_t start = header(id, 0, 0);
        // The size field sits 4 bytes into the record, after the id. total_size is stored as
        // given, whatever number of bytes follows.
        patch_u32(start + 4, total_size);
        bytes.resize(bytes.size() + payload);
        return start;
    }

    // Overwrites four existing bytes in the writer's byte order; at + 4 must not exceed
    // bytes.size(), which is not checked.
    void patch_u32(std::size_t at, std::uint32_t value)
    {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t shift = big_endian_ ? 8 * (3 - i) : 8 * i;
            bytes[at + i] = std::byte(static_cast<std::uint8_t>(value >> shift));
        }
    }

    // The view is invalidated when a later record makes the vector reallocate, so take it after
    // the last write.
    std::span<const std::byte> data() const { return bytes; }

    std::vector<std::byte> bytes;

private:
    std::size_t header(std::uint32_t id, std::size_t payload, std::uint64_t timestamp)
    {
        const std::size_t start = bytes.size();
        u32(id);
        // The stored size includes this 16-byte header: the 48-byte payload of move() gives 64.
        u32(static_cast<std::uint32_t>(16 + payload));
        u64(timestamp);
        return start;
    }

    void uint(std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(std::byte(static_cast<std::uint8_t>(value >> shift)));
        }
    }
    void u32(std::uint64_t value) { uint(value, 4); }
    void u64(std::uint64_t value) { uint(value, 8); }
    void bytes_of(const std::string& s)
    {
        for (char c : s) {
            bytes.push_back(std::byte(static_cast<unsigned char>(c)));
        }
    }

    bool big_endian_;
};

}
