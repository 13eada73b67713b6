// Fuzz target for the INI reader's parse and lookup. The input is an INI text. It is parsed from
// memory in one piece and again in chunks of varying small sizes with the line hook set; both must
// give the same sections and entries, each of them well formed. The hook's report of every line
// must agree with what the line's text says it is, and the entries it reports, joined by a model
// of multi-line joining, must be what the reader holds. A parse whose chunk reader fails partway
// must report the failure and leave a usable reader. Lookups of every section and key, of the same
// names in other letter case and with whitespace around them, and of names cut out of the input are
// checked against the model in IniModel.h with caller buffers of several exact sizes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "IniModel.h"
#include "logwell/config/IniReader.h"

namespace {

using namespace ox::logwell;
using inimodel::CheckLookup;
using inimodel::SameName;
using inimodel::Space;

// Destroys the reader at the end of the scope.
struct Reader {
    Reader() : reader(IniReader::Create()) { FUZZ_CHECK(reader != nullptr); }
    ~Reader() { reader->Destroy(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    IniReader* operator->() const { return reader; }
    IniReader* reader;
};

// Small pseudo-random numbers, the same for the same input.
struct Random {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

uint32_t Seed(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash | 1u;
}

// Bytes in memory handed out in chunks of 1 to 300 bytes, and a failure instead of the chunk of
// call number failAtCall (counted from 0; negative: never).
struct SteppedInput {
    const char* data;
    size_t remaining;
    Random random;
    int32_t failAtCall;
    bool failed;
};

int32_t ReadStepped(void* context, int32_t maxBytes, int32_t* bytesRead, char* buffer) {
    SteppedInput* input = static_cast<SteppedInput*>(context);
    FUZZ_CHECK(maxBytes == kIniChunkSize);
    if (input->failAtCall-- == 0) {
        input->failed = true;
        *bytesRead = 0;
        return IniReadFailed;
    }
    size_t count = 1 + input->random.Next() % 300;
    if (count > input->remaining) {
        count = input->remaining;
    }
    memcpy(buffer, input->data, count);
    input->data += count;
    input->remaining -= count;
    *bytesRead = static_cast<int32_t>(count);
    return IniSuccess;
}

// Parses like ReadFromMemory, but through ReadStepped.
int32_t ParseStepped(IniReader* reader, const uint8_t* data, size_t size, SteppedInput* input) {
    int32_t start = IniTextStart(data, size < 4 ? size : 4);
    if (start < 0) {
        return start;
    }
    input->data = reinterpret_cast<const char*>(data) + start;
    input->remaining = size - static_cast<size_t>(start);
    std::vector<char> chunk(kIniChunkSize);
    IniLineSource source;
    InitLineSource(&source, input, ReadStepped, chunk.data());
    return reader->Parse(ReadLine, &source, &source.lineNumber);
}

bool HasLineEnd(const char* text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// An entry as the line reports made it, before multi-line joining.
struct ModelEntry {
    const IniEntry* entry;  // identifies it while the parse runs
    std::string name;
    std::string value;
};

// What the line hook saw of a parse.
struct HookLog {
    int64_t lastLineNumber;
    int64_t maxLineNumber;  // 1 + the line ends in the input
    const IniSection* section;
    std::map<const IniSection*, std::vector<ModelEntry>> entries;
};

// A piece of a multi-line value: a name with " Line" and, after its first occurrence, only
// decimal digits whose value fits in int64_t.
bool ModelPiece(const std::string& name, int64_t* number, size_t* baseLength) {
    size_t marker = name.find(" Line");
    if (marker == std::string::npos || marker + 5 == name.size()) {
        return false;
    }
    unsigned __int128 value = 0;
    for (size_t i = marker + 5; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
        if (value > INT64_MAX) {
            return false;
        }
    }
    *number = static_cast<int64_t>(value);
    *baseLength = marker;
    return true;
}

// The reader's sections with the entries that the line reports made, joined as the reader joins
// multi-line values, described as Describe does.
std::string DescribeModel(const IniReader* reader, HookLog* log) {
    std::string out;
    for (int32_t s = 0; s < reader->sectionCount; ++s) {
        std::vector<ModelEntry>& entries = log->entries[reader->sections[s]];
        for (size_t i = 0; i < entries.size(); ++i) {
            int64_t number;
            size_t baseLength;
            if (!ModelPiece(entries[i].name, &number, &baseLength) || number != 1) {
                continue;
            }
            entries[i].name.resize(baseLength);
            size_t last = i + 1;
            while (last < entries.size() && ModelPiece(entries[last].name, &number, &baseLength) &&
                   number != 1) {
                entries[i].value += entries[last++].value;
            }
            entries.erase(entries.begin() + static_cast<ptrdiff_t>(i + 1),
                          entries.begin() + static_cast<ptrdiff_t>(last));
        }
        out += "[" + std::string(reader->sections[s]->name) + "]\n";
        for (const ModelEntry& entry : entries) {
            out += entry.name + "=" + entry.value + "\n";
        }
    }
    return out;
}

// Checks each report against what the line's own text says it is.
void CheckReport(void* context, const IniLineReport* report) {
    HookLog* log = static_cast<HookLog*>(context);
    FUZZ_CHECK(report->lineNumber >= 1 && report->lineNumber >= log->lastLineNumber);
    FUZZ_CHECK(report->lineNumber <= log->maxLineNumber);
    log->lastLineNumber = report->lineNumber;
    FUZZ_CHECK(report->length == strlen(report->text) && !HasLineEnd(report->text));

    const char* p = report->text;
    while (Space(*p)) {
        ++p;
    }
    int32_t kind = report->kind;
    const char* equals = strchr(p, '=');
    if (*p == '\0') {
        FUZZ_CHECK(kind == IniLineBlank);
    } else if (*p == ';') {
        FUZZ_CHECK(kind == IniLineComment);
    } else if (*p == '[') {
        const char* close = strchr(p, ']');
        const char* name = p + 1;
        while (close != nullptr && name < close && Space(*name)) {
            ++name;
        }
        FUZZ_CHECK(kind == (close == nullptr ? IniLineUnclosedHeader
                            : name == close  ? IniLineEmptyHeader
                                             : IniLineSectionHeader));
    } else if (equals == nullptr) {
        FUZZ_CHECK(kind == IniLineNoEquals);
    } else if (log->section == nullptr) {
        FUZZ_CHECK(kind == IniLineNoSection);
    } else if (equals == p) {
        FUZZ_CHECK(kind == IniLineEmptyKey);
    } else if (strspn(equals + 1, " \t\n\v\f\r") == strlen(equals + 1)) {
        FUZZ_CHECK(kind == IniLineEmptyValue);
    } else {
        FUZZ_CHECK(kind == IniLineEntryAdded || kind == IniLineEntryReplaced);
    }
    bool changesEntry = kind == IniLineEntryAdded || kind == IniLineEntryReplaced;
    FUZZ_CHECK((report->entry != nullptr) == changesEntry);
    if (changesEntry) {
        std::vector<ModelEntry>& entries = log->entries[report->section];
        const IniEntry* entry = report->entry;
        std::string value(entry->value, entry->valueLength);
        size_t at = 0;
        while (at < entries.size() && entries[at].entry != entry) {
            ++at;
        }
        FUZZ_CHECK((at == entries.size()) == (kind == IniLineEntryAdded));
        if (at == entries.size()) {
            entries.push_back({entry, entry->name, value});
        } else {
            FUZZ_CHECK(entries[at].name == entry->name);
            entries[at].value = value;
        }
    }
    if (kind == IniLineSectionHeader) {
        FUZZ_CHECK(report->section != nullptr);
    } else {
        FUZZ_CHECK(report->section == log->section);
    }
    log->section = report->section;
}

// Everything the reader holds, as one text, for comparing two parses; also checks that each
// section and entry looks like something a line could have produced.
std::string Describe(const IniReader* reader) {
    std::string out;
    FUZZ_CHECK(reader->sectionCount >= 0);
    for (int32_t s = 0; s < reader->sectionCount; ++s) {
        const IniSection* section = reader->sections[s];
        size_t nameLength = strlen(section->name);
        FUZZ_CHECK(nameLength > 0);
        FUZZ_CHECK(!Space(section->name[0]) && !Space(section->name[nameLength - 1]));
        FUZZ_CHECK(!HasLineEnd(section->name) && strchr(section->name, ']') == nullptr);
        for (int32_t other = 0; other < s; ++other) {
            FUZZ_CHECK(!SameName(reader->sections[other]->name, section->name));
        }
        out += "[" + std::string(section->name) + "]\n";
        FUZZ_CHECK(section->entryCount >= 0);
        for (int32_t e = 0; e < section->entryCount; ++e) {
            const IniEntry* entry = section->entries[e];
            FUZZ_CHECK(entry->name[0] != '\0' && !Space(entry->name[0]));
            FUZZ_CHECK(!HasLineEnd(entry->name) && strchr(entry->name, '=') == nullptr);
            FUZZ_CHECK(entry->valueLength == strlen(entry->value));
            FUZZ_CHECK(!HasLineEnd(entry->value));
            out += std::string(entry->name) + "=" + entry->value + "\n";
        }
    }
    return out;
}

// Up to limit names cut out of the input: the pieces between the bytes that delimit names.
std::vector<std::string> NamesFromInput(const uint8_t* data, size_t size, size_t limit) {
    std::vector<std::string> names;
    std::string current;
    for (size_t i = 0; i <= size && names.size() < limit; ++i) {
        char c = i < size ? static_cast<char>(data[i]) : '\0';
        if (c == '[' || c == ']' || c == '=' || c == '\r' || c == '\n' || c == '\0') {
            if (!current.empty()) {
                names.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    return names;
}

// The name with the letter case of every ASCII letter turned and whitespace around it.
std::string OtherSpelling(const char* name) {
    std::string out = " \t";
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        out += (c >= 'a' && c <= 'z')   ? static_cast<char>(c - 32)
               : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32)
                                        : c;
    }
    return out + " \v";
}

void CheckLookups(IniReader* reader, const uint8_t* data, size_t size, Random* random) {
    // Each section and entry by its own name and by another spelling, also asked in the next
    // section, so that the cached section changes between lookups.
    int32_t budget = 64;
    for (int32_t s = 0; s < reader->sectionCount && budget > 0; ++s) {
        const IniSection* section = reader->sections[s];
        const IniSection* next = reader->sections[(s + 1) % reader->sectionCount];
        std::string sectionName = section->name;
        std::string nextName = next->name;
        for (int32_t e = 0; e < section->entryCount && budget > 0; ++e, --budget) {
            std::string key = section->entries[e]->name;
            size_t extra = 1 + random->Next() % 512;
            std::string value = CheckLookup(reader, sectionName.c_str(), key.c_str(), extra);
            FUZZ_CHECK(CheckLookup(reader, OtherSpelling(sectionName.c_str()).c_str(),
                                   OtherSpelling(key.c_str()).c_str(), extra, false) == value);
            CheckLookup(reader, nextName.c_str(), key.c_str(), extra, false);
        }
    }
    // Names taken from anywhere in the input, as sections and as keys.
    std::vector<std::string> names = NamesFromInput(data, size, 8);
    for (const std::string& section : names) {
        for (const std::string& key : names) {
            CheckLookup(reader, section.c_str(), key.c_str(), 1 + random->Next() % 64, false);
        }
        CheckLookup(reader, section.c_str(), "", 8, false);
        CheckLookup(reader, "", section.c_str(), 8, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Random random{Seed(data, size)};

    Reader whole;
    int32_t status = whole->ReadFromMemory(text, size);
    FUZZ_CHECK(status == IniSuccess || status == IniUnsupportedEncoding);
    const std::string expected = Describe(whole.reader);
    if (status == IniUnsupportedEncoding) {
        FUZZ_CHECK(whole->sectionCount == 0);
    }

    // A reader that already holds sections, with one of them cached, is emptied by the next parse.
    Reader stepped;
    static const char kOld[] = "[old]\nkey=value\n";
    FUZZ_CHECK(stepped->ReadFromMemory(kOld, sizeof kOld - 1) == IniSuccess);
    char small[8];
    FUZZ_CHECK(stepped->GetStringIntoBuffer("old", "key", small, sizeof small) == 1);
    // The same through the line hook, which must change nothing about what is parsed.
    HookLog log = {0, 1, nullptr, {}};
    for (size_t i = 0; i < size; ++i) {
        log.maxLineNumber += data[i] == '\n' || data[i] == '\r';
    }
    stepped->SetLineHook(CheckReport, &log);
    SteppedInput input = {nullptr, 0, Random{random.Next() | 1u}, -1, false};
    FUZZ_CHECK(ParseStepped(stepped.reader, data, size, &input) == status);
    if (status == IniSuccess) {  // a refused byte-order mark leaves the parser unused
        FUZZ_CHECK(Describe(stepped.reader) == expected);
        FUZZ_CHECK(DescribeModel(stepped.reader, &log) == expected);
    }

    // A read failure partway: reported as such, and the reader stays well formed and usable.
    Reader failing;
    SteppedInput failingInput = {nullptr, 0, Random{random.Next() | 1u},
                                 static_cast<int32_t>(random.Next() % 8), false};
    int32_t failedStatus = ParseStepped(failing.reader, data, size, &failingInput);
    if (status == IniSuccess) {
        FUZZ_CHECK(failedStatus == (failingInput.failed ? IniReadFailed : IniSuccess));
        Describe(failing.reader);
        if (!failingInput.failed) {
            FUZZ_CHECK(Describe(failing.reader) == expected);
        }
    }
    CheckLookups(failing.reader, data, size, &random);

    CheckLookups(whole.reader, data, size, &random);
    return 0;
}
