#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace cc::platform {

// A 128-bit universally unique identifier.
class Uuid {
public:
    Uuid() = default;
    // A new random (version 4) UUID.
    static Uuid random();
    // The canonical 36-character form (8-4-4-4-12 hexadecimal digits with hyphens), in either
    // letter case; absent for anything else.
    static std::optional<Uuid> parse(std::string_view text);
    // The canonical form in upper case.
    std::string uuidString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// How test failures and diagnostics show a UUID: its canonical form.
void PrintTo(const Uuid& uuid, std::ostream* os);

} // namespace cc::platform
