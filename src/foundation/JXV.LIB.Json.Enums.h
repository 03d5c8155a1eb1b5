#pragma once

// Enumerations as the JSON mapping sees them: each enumeration that travels
// as JSON names its values once with JXV_JSON_ENUM, and sets of such values
// are TJXVEnumSet.  Kept apart from JXV.LIB.Json.h so that headers declaring
// enumerations stay light.

#include <QString>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

// The JSON texts of an enumeration's values, in ordinal order from 0.  The
// mapping finds them by argument-dependent lookup of JsonEnumNames(E{}).
#define JXV_JSON_ENUM(Enum, ...)                                                                             \
    inline std::span<const char* const> JsonEnumNames(Enum) {                                                \
        static constexpr const char* names[] = {__VA_ARGS__};                                                \
        return names;                                                                                        \
    }

template <class E>
concept JXVJsonEnum = std::is_enum_v<E> && requires(E e) {
    { JsonEnumNames(e) } -> std::same_as<std::span<const char* const>>;
};

// The declared name of a value; empty for an ordinal outside the names.
template <JXVJsonEnum E> QString JXVEnumName(E value) {
    const auto names = JsonEnumNames(E{});
    const auto ordinal = static_cast<std::size_t>(value);
    return ordinal < names.size() ? QString::fromLatin1(names[ordinal]) : QString();
}

// The ordinal of the value whose name matches ignoring case; -1 when none does.
template <JXVJsonEnum E> int JXVEnumOrdinal(const QString& name) {
    const auto names = JsonEnumNames(E{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A set of values of one enumeration (ordinals below 32).
template <class E> class TJXVEnumSet {
public:
    static_assert(std::is_enum_v<E>);
    using Enum = E;

    constexpr TJXVEnumSet() = default;
    constexpr TJXVEnumSet(std::initializer_list<E> values) {
        for (E value : values) {
            Include(value);
        }
    }

    constexpr bool Contains(E value) const { return (FBits & Bit(value)) != 0; }
    constexpr void Include(E value) { FBits |= Bit(value); }
    constexpr void Exclude(E value) { FBits &= ~Bit(value); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool operator==(const TJXVEnumSet&) const = default;

private:
    static constexpr std::uint32_t Bit(E value) {
        const auto ordinal = static_cast<std::uint32_t>(value);
        return ordinal < 32 ? (std::uint32_t{1} << ordinal) : 0;
    }

    std::uint32_t FBits = 0;
};
