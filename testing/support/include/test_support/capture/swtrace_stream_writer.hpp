#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::test {

/// The first bytes of a software-trace stream. Version 3 writes no thread-id size (the stream
/// implies 4); any other version writes it. Sizes are written as given, so a test can send a
/// version of 5 or a pointer size of 6.
struct swtrace_preamble_t {
    std::uint8_t version = 4;
    std::uint8_t pointer_size = 8;
    std::uint8_t thread_id_size = 8;
};

/// A length-prefixed text of the stream: a 32-bit length and the bytes. By default the bytes end
/// with a 0 that the length counts; `terminated` false leaves it out; `declared_length` writes
/// another length than the bytes have (a hostile or a short one).
struct swtrace_text_t {
    std::string bytes;
    bool terminated = true;
    std::optional<std::uint32_t> declared_length;

    swtrace_text_t() = default;
    swtrace_text_t(std::string text) : bytes(std::move(text)) {}
    swtrace_text_t(const char* text) : bytes(text) {}

    static swtrace_text_t unterminated(std::string text);
    /// The length word as given, then the bytes as they are.
    static swtrace_text_t with_length(std::uint32_t length, std::string bytes);
};

/// One message declaration: the type letters ("@" a 64-bit timestamp, "t" the thread id, "p" a
/// pointer, "I" "L" "i" "l" "F" "s") and the comma-separated names of the arguments that take one
/// ("@" and "t" take none), written as they stand so that blanks, missing and extra names reach
/// the stream.
struct swtrace_entry_t {
    std::uint32_t id = 0;
    swtrace_text_t name;
    swtrace_text_t type_letters;
    swtrace_text_t argument_names;
    swtrace_text_t ui_name;
};

/// A value of a message argument. Integers are kept as their 64-bit two's complement and written
/// in the argument's wire size (the low bytes), so -1 in an "i" argument is FF FF FF FF.
class swtrace_value_t {
public:
    template <class T>
        requires std::is_integral_v<T>
    swtrace_value_t(T number) : kind_(kind_t::integer), integer_(static_cast<std::uint64_t>(number))
    {
    }
    swtrace_value_t(double number) : kind_(kind_t::floating), floating_(number) {}
    swtrace_value_t(swtrace_text_t text) : kind_(kind_t::text), text_(std::move(text)) {}
    swtrace_value_t(std::string text) : swtrace_value_t(swtrace_text_t(std::move(text))) {}
    swtrace_value_t(const char* text) : swtrace_value_t(swtrace_text_t(text)) {}

    enum class kind_t { integer, floating, text };
    kind_t kind() const noexcept { return kind_; }
    std::uint64_t integer() const noexcept { return integer_; }
    double floating() const noexcept { return floating_; }
    const swtrace_text_t& text() const noexcept { return text_; }

private:
    kind_t kind_;
    std::uint64_t integer_ = 0;
    double floating_ = 0.0;
    swtrace_text_t text_;
};

/// A message argument's value by the argument's name.
using swtrace_field_t = std::pair<std::string, swtrace_value_t>;

/// Writes a software-trace stream: the preamble, the directory, then messages by name with their
/// values by argument name, encoded by the wire sizes that the declared type letters and the
/// preamble's sizes give (all numbers little-endian). `take` hands out what was written so far,
/// so that a stream can be cut into the packets or frames that carry it. Misuse (a message of an
/// undeclared name, a value missing or of the wrong kind) throws `std::invalid_argument`.
class swtrace_stream_writer_t {
public:
    explicit swtrace_stream_writer_t(const swtrace_preamble_t& preamble = {});

    /// The entry count and the entries; the count is the number of entries.
    swtrace_stream_writer_t& directory(const std::vector<swtrace_entry_t>& entries);
    /// The directory's count as given, for counts that disagree with the entries that follow.
    swtrace_stream_writer_t& directory_count(std::uint32_t count);
    /// One entry (after `directory_count`); later messages may use its name.
    swtrace_stream_writer_t& entry(const swtrace_entry_t& entry);

    /// The id of the first entry of that name and its values in declaration order.
    swtrace_stream_writer_t& message(std::string_view name, const std::vector<swtrace_field_t>& fields);
    /// A 32-bit number, for message ids the directory never declared and other hand-made words.
    swtrace_stream_writer_t& u32(std::uint32_t value);
    swtrace_stream_writer_t& raw(std::string_view bytes);

    const std::string& bytes() const noexcept { return bytes_; }
    /// The bytes written since the last take; the declarations are kept.
    std::string take();

private:
    /// An argument as the declaration's letters and names give it.
    struct argument_t {
        std::string name;
        char letter;
    };
    struct declared_t {
        std::uint32_t id;
        std::string name;
        std::vector<argument_t> arguments;
    };

    void text(const swtrace_text_t& text);
    void value(const argument_t& argument, const swtrace_value_t& value);
    unsigned wire_size(char letter) const;

    swtrace_preamble_t preamble_;
    std::vector<declared_t> declared_;
    std::string bytes_;
};

}
