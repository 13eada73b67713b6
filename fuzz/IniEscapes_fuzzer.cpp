// Fuzz target for escape decoding, through lookups. The input is a value, or with line feeds in it
// the pieces of a multi-line value. It is written as the key line "K=<value>", or as the lines
// "K Line1=<piece 1>", "K Line2=<piece 2>", ..., of one section; carriage returns and NUL bytes,
// which would end a line, are left out. Each piece is stored trimmed and without one pair of
// enclosing quotes, the pieces are joined, and the lookup of K must give exactly the model's
// decoding of that (IniModel.h), cut to the caller's buffer, at every repeated lookup.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "IniModel.h"
#include "logwell/config/IniReader.h"

namespace {

using inimodel::CheckLookup;
using inimodel::Decode;
using inimodel::Space;
using ox::logwell::IniReader;

// A piece as the reader stores it: surrounding whitespace removed, then one pair of enclosing
// double quotes. Whitespace only gives the empty text, and then the reader ignores the line.
std::string Stored(const std::string& piece, bool* ignored) {
    size_t first = 0;
    size_t last = piece.size();
    while (first < last && Space(piece[first])) {
        ++first;
    }
    while (last > first && Space(piece[last - 1])) {
        --last;
    }
    *ignored = first == last;
    if (last - first >= 2 && piece[first] == '"' && piece[last - 1] == '"') {
        ++first;
        --last;
    }
    return piece.substr(first, last - first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            pieces.emplace_back();
        } else if (c != '\r' && c != '\0') {
            pieces.back() += c;
        }
    }

    std::string text = "[S]\n";
    std::string joined;  // the stored value of K, when it exists
    bool found = false;
    if (pieces.size() == 1) {
        bool ignored;
        joined = Stored(pieces[0], &ignored);
        found = !ignored;
        text += "K=" + pieces[0] + "\n";
    } else {
        // Every piece that is stored joins the one numbered 1, when that one is stored.
        for (size_t i = 0; i < pieces.size(); ++i) {
            bool ignored;
            std::string stored = Stored(pieces[i], &ignored);
            found = found || (i == 0 && !ignored);
            if (!ignored) {
                joined += stored;
            }
            text += "K Line" + std::to_string(i + 1) + "=" + pieces[i] + "\n";
        }
    }

    IniReader* reader = IniReader::Create();
    FUZZ_CHECK(reader != nullptr);
    FUZZ_CHECK(reader->ReadFromMemory(text.data(), text.size()) == 0);

    std::string expected = Decode(joined.data(), joined.size());
    char probe[1];
    FUZZ_CHECK(reader->GetStringIntoBuffer("S", "K", probe, sizeof probe) == (found ? 1 : 0));
    if (found) {
        for (int round = 0; round < 2; ++round) {
            FUZZ_CHECK(CheckLookup(reader, "S", "K", 1 + size % 97) == expected);
        }
        if (pieces.size() > 1) {
            FUZZ_CHECK(reader->GetStringIntoBuffer("S", "K Line2", probe, sizeof probe) == 0);
        }
    }
    // The decoded text of a plain value without escapes is the value itself.
    if (found && joined.find('\\') == std::string::npos) {
        FUZZ_CHECK(expected == joined);
    }
    reader->Destroy();
    return 0;
}
