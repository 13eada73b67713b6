// ByteScan: tests of eight bytes at once, for the loops that copy text and stop only at the bytes
// that need an escape (logwell/JsonText.h, the line formats' message text). Each test tells whether
// any byte of a word is of a kind; a word that has one is then looked at byte by byte. Pure
// functions: any thread may call them; nothing raises.
#ifndef OX_LOGWELL_BYTESCAN_H
#define OX_LOGWELL_BYTESCAN_H

#include <stdint.h>
#include <string.h>

namespace ox {
namespace logwell {
namespace byte_scan {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The eight bytes at p, in any alignment.
inline uint64_t Load(const unsigned char* p) noexcept {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Nonzero when a byte of word is below limit (at most 0x80).
inline uint64_t AnyBelow(uint64_t word, unsigned char limit) noexcept {
    return (word - kOnes * limit) & ~word & kHighs;
}

// Nonzero when a byte of word is value.
inline uint64_t AnyEqual(uint64_t word, unsigned char value) noexcept {
    return AnyBelow(word ^ (kOnes * value), 1);
}

// Nonzero when a byte of word is 0x80 or above.
inline uint64_t AnyHigh(uint64_t word) noexcept {
    return word & kHighs;
}

}  // namespace byte_scan
}  // namespace logwell
}  // namespace ox

#endif
