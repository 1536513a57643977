#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_backend {

// A 128-bit UUID held as its 16 bytes in network order.
class Uuid {
public:
    using Octets = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const Octets& octets) : octets_(octets) {}

    // A random (version 4, RFC 4122 variant) UUID from the secure generator.
    static Uuid new_v4();

    // Accepts the hyphenated form (8-4-4-4-12), the simple form (32 digits),
    // the braced form ({hyphenated}) and the URN form ("urn:uuid:" then
    // hyphenated); hex digits in either case. Anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);
    // Why `parse` refuses a text: a wrong length, a character that is not a
    // hexadecimal digit, a wrong number of groups or a group of the wrong
    // length. Empty when the text parses.
    static std::string parse_failure(std::string_view text);

    // Lower-case hyphenated, 36 characters.
    std::string to_string() const;

    const Octets& octets() const { return octets_; }
    bool is_nil() const { return *this == Uuid(); }
    // The version digit (the 13th hex digit).
    int version() const { return octets_[6] >> 4; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Octets octets_{};
};

}  // namespace orvel_backend

template <>
struct std::hash<orvel_backend::Uuid> {
    std::size_t operator()(const orvel_backend::Uuid& uuid) const noexcept;
};
