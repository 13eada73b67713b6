// NumericCast: conversion between integer types that raises OutOfRange instead of cutting a value
// down. Every length taken from strlen, wcslen or a pointer difference reaches a 32-bit count
// through NumericCast<uint32_t>, and comparison results through NumericCast<int32_t>. Stateless;
// callable from any thread.
#ifndef OX_KEM_NUMERICCAST_H
#define OX_KEM_NUMERICCAST_H

#include <stdint.h>

#include <limits>
#include <type_traits>

namespace ox {
namespace kem {

namespace detail {

[[noreturn]] void RaiseNumericCastOutOfRange();

// Whether value is representable in To, compared without any implicit conversion changing it.
template <typename To, typename From>
constexpr bool FitsIn(From value) {
    using ToLimits = std::numeric_limits<To>;
    if constexpr (std::is_signed<From>::value) {
        if (value < 0) {
            return static_cast<intmax_t>(value) >= static_cast<intmax_t>(ToLimits::min());
        }
    }
    return static_cast<uintmax_t>(value) <= static_cast<uintmax_t>(ToLimits::max());
}

}  // namespace detail

// value as To; raises OutOfRange when To cannot hold it.
template <typename To, typename From>
To NumericCast(From value) {
    static_assert(std::is_integral<To>::value && std::is_integral<From>::value,
                  "NumericCast converts between integer types");
    if (!detail::FitsIn<To>(value)) {
        detail::RaiseNumericCastOutOfRange();
    }
    return static_cast<To>(value);
}

}  // namespace kem
}  // namespace ox

#endif
