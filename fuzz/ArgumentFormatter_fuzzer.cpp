// Fuzz target for the writer's formatter of argument records. The input is a site and a record:
//
//   byte 0         bit 0: the syntax (0 `{}`, 1 printf); bit 1: the record is encoded from values
//   byte 1         the count of arguments, modulo 16
//   count bytes    their kinds (any byte: numbers that are no kind must be refused)
//   byte           the format's length L, then L bytes of format
//   byte           the output capacity, times 3
//   the rest       the record's bytes, or the values it is encoded from (bit 1)
//
// Format, kinds and record are each held in a buffer of exactly their size, so that
// AddressSanitizer sees any read past them. Whatever they hold, formatting must end, write no
// more than the capacity, return the same length for any capacity and write the beginning of
// the same text. A record encoded with EncodeArguments (one argument after another, with room
// for all) must decode as its site's arguments whenever CanFormatArguments takes the site.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "logwell/ArgumentFormatter.h"
#include "logwell/Arguments.h"
#include "logwell/ILogwell3.h"

namespace {

using ox::logwell::ArgumentKind;
using ox::logwell::EncodeArguments;
using ox::logwell::EncodedArguments;

// Reads values from the input.
struct Input {
    const uint8_t* data;
    size_t size;

    uint8_t Byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    template <typename T>
    T Value() {
        T value;
        unsigned char bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = Byte();
        }
        memcpy(&value, bytes, sizeof value);
        return value;
    }
};

// Appends one argument of the kind, made from the input, to the record.
void EncodeOne(uint8_t kind, Input& input, std::vector<char>& record) {
    char block[ox::logwell::kMaxArgumentBytes];
    EncodedArguments encoded = {0, false, false};
    const auto put = [&](const auto& value) {
        encoded = EncodeArguments(block, sizeof block, value);
    };
    switch (static_cast<ArgumentKind>(kind)) {
        case ArgumentKind::kBool:
            put((input.Byte() & 1) != 0);
            break;
        case ArgumentKind::kChar:
            put(input.Value<char>());
            break;
        case ArgumentKind::kInt8:
            put(input.Value<int8_t>());
            break;
        case ArgumentKind::kInt16:
            put(input.Value<int16_t>());
            break;
        case ArgumentKind::kInt32:
            put(input.Value<int32_t>());
            break;
        case ArgumentKind::kInt64:
            put(input.Value<int64_t>());
            break;
        case ArgumentKind::kUInt8:
            put(input.Value<uint8_t>());
            break;
        case ArgumentKind::kUInt16:
            put(input.Value<uint16_t>());
            break;
        case ArgumentKind::kUInt32:
            put(input.Value<uint32_t>());
            break;
        case ArgumentKind::kUInt64:
            put(input.Value<uint64_t>());
            break;
        case ArgumentKind::kFloat:
            put(input.Value<float>());
            break;
        case ArgumentKind::kDouble:
            put(input.Value<double>());
            break;
        case ArgumentKind::kLongDouble: {
            // Any value the processor can hold: the integer bit as the exponent says.
            unsigned char bytes[16] = {};
            for (int i = 0; i < 10; ++i) {
                bytes[i] = input.Byte();
            }
            const bool normal = (bytes[8] | (bytes[9] & 0x7F)) != 0;
            bytes[7] = static_cast<unsigned char>(normal ? bytes[7] | 0x80 : bytes[7] & 0x7F);
            long double value;
            memcpy(&value, bytes, sizeof value);
            put(value);
            break;
        }
        case ArgumentKind::kPointer:
            put(reinterpret_cast<const void*>(input.Value<uintptr_t>()));
            break;
        case ArgumentKind::kCString:
        case ArgumentKind::kStringView: {
            std::string text;
            for (uint8_t n = input.Byte() % 64; n > 0; --n) {
                text += static_cast<char>(input.Byte());
            }
            if (kind == uint8_t(ArgumentKind::kStringView)) {
                put(std::string_view(text));
            } else {
                put(text.c_str());  // up to its first NUL
            }
            break;
        }
        default:
            return;
    }
    record.insert(record.end(), block, block + encoded.length);
}

size_t Format(const ox::logwell::SiteFormat& site, const std::vector<uint8_t>& record,
              size_t capacity, std::string* text, bool* ok) {
    std::vector<char> out(capacity);
    bool cut = false;
    const size_t length = ox::logwell::FormatArguments(site, record.data(), record.size(),
                                                       out.data(), capacity, ok, &cut);
    text->assign(out.data(), length < capacity ? length : capacity);
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    const uint8_t mode = input.Byte();
    const uint8_t syntax = (mode & 1) != 0 ? ox::logwell::kSitePrintf : ox::logwell::kSiteBraces;
    const bool encode = (mode & 2) != 0;
    const uint32_t count = input.Byte() % 16;
    std::vector<uint8_t> kinds(count);
    for (uint8_t& kind : kinds) {
        kind = input.Byte();
    }
    std::vector<char> format(input.Byte());
    for (char& c : format) {
        c = static_cast<char>(input.Byte());
    }
    const size_t capacity = static_cast<size_t>(input.Byte()) * 3;
    std::vector<uint8_t> record;
    if (encode) {
        std::vector<char> encoded;
        for (uint8_t kind : kinds) {
            EncodeOne(kind, input, encoded);
        }
        record.assign(encoded.begin(), encoded.end());
    } else {
        record.assign(input.data, input.data + input.size);
    }
    const ox::logwell::SiteFormat site = {syntax, format.data(), format.size(), kinds.data(),
                                          count};
    const bool accepted = ox::logwell::CanFormatArguments(site);

    std::string whole;
    bool ok = false;
    const size_t length = Format(site, record, 8192, &whole, &ok);
    FUZZ_CHECK(!ok || accepted);
    if (encode && accepted && record.size() <= ox::logwell::kMaxArgumentBytes) {
        FUZZ_CHECK(ok);
    }
    std::string part;
    bool partOk = false;
    FUZZ_CHECK(Format(site, record, capacity, &part, &partOk) == length);
    FUZZ_CHECK(partOk == ok);
    FUZZ_CHECK(whole.compare(0, part.size(), part) == 0);
    return 0;
}
