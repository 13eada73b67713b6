// logwell-config: answers "why is my setting not taken?". For one application-data directory it
// reads "logwell.ini" with the library's own reader and option loading, and prints each of the
// thirteen options with the value the library would load, where it came from and what the engine
// makes of it, followed by everything the library passes over in silence: skipped lines, keys that
// are no option, options in the wrong section, values that read otherwise than they look, and
// values that stop the engine or that it changes. It also shows where the engine would log and
// lock, and whether this user can write there. It changes nothing on disk.
//
// A single-threaded command-line program. Exit status: 0 when the engine would accept the file, 1
// when it would refuse to start with it, 2 for a usage error.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "kem/StringBase.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/StringToInteger.h"
#include "kem/osdep/path.h"
#include "logwell/LogFilePaths.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/IniReader.h"
#include "logwell/config/Options.h"

namespace {

using ox::kem::NarrowString;
using ox::kem::WideString;
using namespace ox::logwell;
namespace osdep = ox::kem::osdep;

constexpr int kExitAccepted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr const char* kAppDataVariable = osdep::kPublicAppDataDirVariable;
constexpr const char* kSharedVariable = osdep::kSharedDirVariable;
// The option loader delivers at most this many bytes of a value.
constexpr size_t kDeliveredValueBytes = 255;

const char kUsage[] =
    "Usage: logwell-config [--dir DIR] [--ini FILE] [--exe NAME]\n"
    "\n"
    "Shows what the Logwell library reads from \"logwell.ini\", what the engine makes of each\n"
    "option, and everything in the file that the library ignores or reads differently than it\n"
    "looks.\n"
    "\n"
    "  --dir DIR   the public application-data directory (default: $OXPUBAPPDATADIR when it is\n"
    "              an absolute path, else /var/local/oxlabs/); the file is "
    "DIR/tracelogs/logwell.ini\n"
    "  --ini FILE  check FILE instead, for example before installing it\n"
    "  --exe NAME  the program whose log and lock-file paths are shown (default: this tool)\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 when the engine accepts the file, 1 when it would refuse to start with it,\n"
    "2 for a usage error.\n";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        return std::string();
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        return std::string(small, static_cast<size_t>(needed));
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

// Text in double quotes, with quotes, backslashes and control bytes escaped, cut after `limit`
// bytes with "..." so that a huge line stays readable.
std::string Quote(const char* text, size_t length, size_t limit = 72) {
    std::string out = "\"";
    for (size_t i = 0; i < length && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += Format("\\x%02X", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (length > limit) {
        out += "...";
    }
    return out;
}

std::string Quote(const std::string& text) {
    return Quote(text.data(), text.size());
}

std::string Narrow(const WideString& path) {
    return osdep::PathWideToNarrow(path).CStr();
}

// Edit distance without regard to letter case, for suggesting the option a typo meant.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = toupper(static_cast<unsigned char>(a[i - 1])) ==
                        toupper(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option key nearest to name, or null when none is near enough to be what was meant.
const char* NearestOption(const std::string& name) {
    const char* best = nullptr;
    size_t bestDistance = SIZE_MAX;
    for (const OptionEntry& entry : optionTable) {
        size_t distance = Distance(name, entry.keyName);
        if (distance < bestDistance) {
            best = entry.keyName;
            bestDistance = distance;
        }
    }
    size_t allowed = std::max<size_t>(2, strlen(best) / 3);
    return bestDistance <= allowed ? best : nullptr;
}

int OptionOf(const char* name) {
    for (int i = 0; i < static_cast<int>(kOptionCount); ++i) {
        if (IniNamesEqual(name, optionTable[i].keyName)) {
            return i;
        }
    }
    return -1;
}

// ---- Arguments ----

struct Arguments {
    bool help = false;
    bool dirGiven = false;
    std::string dir;
    bool iniGiven = false;
    std::string ini;
    bool exeGiven = false;
    std::string exe;
};

// Accepts "--name VALUE" and "--name=VALUE". Returns false with a message for a usage error.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            arguments->help = true;
            continue;
        }
        struct Valued {
            const char* name;
            bool* given;
            std::string* value;
        };
        const Valued valued[] = {
            {"--dir", &arguments->dirGiven, &arguments->dir},
            {"--ini", &arguments->iniGiven, &arguments->ini},
            {"--exe", &arguments->exeGiven, &arguments->exe},
        };
        bool matched = false;
        for (const Valued& option : valued) {
            std::string name = option.name;
            std::string value;
            if (argument == name) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return false;
                }
                value = argv[++i];
            } else if (argument.compare(0, name.size() + 1, name + "=") == 0) {
                value = argument.substr(name.size() + 1);
            } else {
                continue;
            }
            if (value.empty()) {
                *error = name + " needs a value that is not empty";
                return false;
            }
            if (*option.given) {
                *error = name + " is given twice";
                return false;
            }
            *option.given = true;
            *option.value = value;
            matched = true;
            break;
        }
        if (!matched) {
            *error = argument.compare(0, 1, "-") == 0 ? "unknown option " + Quote(argument)
                                                      : "unexpected argument " + Quote(argument);
            return false;
        }
    }
    return true;
}

// ---- What the reader saw ----

struct LineRecord {
    int64_t line;
    int32_t kind;
    const IniSection* section;  // current after the line; sections outlive the parse
    // The entry a key line stored into, or null. Multi-line joining frees all but the first piece
    // of a run, so only the address of an entry that is still in a section may be followed.
    const IniEntry* entry;
    std::string entryName;  // as it was at the time
    std::string text;
};

struct LineLog {
    std::vector<LineRecord> lines;
    bool failed = false;
};

void RecordLine(void* context, const IniLineReport* report) {
    LineLog* log = static_cast<LineLog*>(context);
    try {
        log->lines.push_back({report->lineNumber, report->kind, report->section, report->entry,
                              report->entry != nullptr ? report->entry->name : "",
                              std::string(report->text, report->length)});
    } catch (...) {
        log->failed = true;  // reported once parsing is over; nothing may leave the reader
    }
}

// ---- Findings ----

struct Finding {
    int64_t line;  // 0 when the finding belongs to no one line
    bool error;    // the engine would not start
    std::string text;
};

class Findings {
  public:
    void Warn(int64_t line, const std::string& text) { items_.push_back({line, false, text}); }
    void Error(int64_t line, const std::string& text) { items_.push_back({line, true, text}); }
    bool HasErrors() const {
        return std::any_of(items_.begin(), items_.end(), [](const Finding& f) { return f.error; });
    }
    // In file order; findings without a line first.
    void Print() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        for (const Finding& finding : items_) {
            const char* kind = finding.error ? "error" : "warning";
            if (finding.line > 0) {
                printf("%s: line %lld: %s\n", kind, static_cast<long long>(finding.line),
                       finding.text.c_str());
            } else {
                printf("%s: %s\n", kind, finding.text.c_str());
            }
        }
    }
    size_t Count(bool errors) const {
        return static_cast<size_t>(std::count_if(
            items_.begin(), items_.end(), [&](const Finding& f) { return f.error == errors; }));
    }

  private:
    std::vector<Finding> items_;
};

// ---- The check ----

class Check {
  public:
    Check(const Arguments& arguments, Findings& findings)
        : arguments_(arguments), findings_(findings) {}
    ~Check() {
        if (reader_ != nullptr) {
            reader_->Destroy();
        }
    }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // Returns the exit status.
    int Run();

  private:
    bool ReadFile();
    void ReportLines();
    void ReportSections();
    void ReportLogwellEntries();
    void ReportOption(int index);
    void ReportIntegerText(const OptionEntry& entry, const std::string& shown, int64_t line);
    void ReportBooleanText(const OptionEntry& entry, const std::string& shown, int64_t line);
    void ReportPaths();
    void ReportEnvironment();
    int64_t LineOf(const IniEntry* entry) const;
    const IniEntry* LogwellEntry(const char* key) const;
    std::string SectionName(const IniSection* section) const;

    const Arguments& arguments_;
    Findings& findings_;
    std::string iniPath_;
    std::string libraryIniPath_;
    IniReader* reader_ = nullptr;
    int32_t readStatus_ = 0;
    LineLog log_;
    const IniSection* logwell_ = nullptr;
    std::unordered_map<const IniEntry*, int64_t> firstLine_;     // first and last line that stored
    std::unordered_map<const IniEntry*, int64_t> lastLine_;      // into an entry
    std::unordered_map<const IniSection*, int64_t> headerLine_;  // first header of a section
    std::vector<std::string> optionLines_;
};

// The line that last stored into the entry (for a joined multi-line value, into its first piece);
// 0 for none.
int64_t Check::LineOf(const IniEntry* entry) const {
    auto found = lastLine_.find(entry);
    return found != lastLine_.end() ? found->second : 0;
}

// The entry of section [Logwell] that the option loader finds for key, or null.
const IniEntry* Check::LogwellEntry(const char* key) const {
    for (int32_t e = 0; logwell_ != nullptr && e < logwell_->entryCount; ++e) {
        if (IniNamesEqual(logwell_->entries[e]->name, key)) {
            return logwell_->entries[e];
        }
    }
    return nullptr;
}

std::string Check::SectionName(const IniSection* section) const {
    return section != nullptr ? Format("[%s]", section->name) : "(none yet)";
}

bool Check::ReadFile() {
    reader_ = IniReader::Create();
    if (reader_ == nullptr) {
        fprintf(stderr, "logwell-config: out of memory\n");
        return false;
    }
    reader_->SetLineHook(RecordLine, &log_);
    readStatus_ = reader_->ReadFromFile(iniPath_.c_str());
    reader_->SetLineHook(nullptr, nullptr);
    if (log_.failed) {
        fprintf(stderr, "logwell-config: out of memory\n");
        return false;
    }
    for (int32_t i = 0; i < reader_->sectionCount; ++i) {
        if (IniNamesEqual(reader_->sections[i]->name, kOptionsSection)) {
            logwell_ = reader_->sections[i];
            break;
        }
    }
    for (const LineRecord& record : log_.lines) {
        if (record.kind == IniLineSectionHeader) {
            headerLine_.emplace(record.section, record.line);
        }
        if (record.entry != nullptr) {
            firstLine_.emplace(record.entry, record.line);
            lastLine_[record.entry] = record.line;
        }
    }
    return true;
}

// Why the reader skipped a line, by IniLineKind; headers also say which section stays current.
struct SkipReason {
    int32_t kind;
    const char* reason;
    bool namesSection;
};
const SkipReason kSkipReasons[] = {
    {IniLineNoEquals, "it holds no '='", false},
    {IniLineNoSection, "it comes before the first section header", false},
    {IniLineEmptyKey, "there is no key before the '='", false},
    {IniLineEmptyValue,
     "the value after '=' is empty (the key keeps any earlier value, an option its default; "
     "write \"\" for an empty text)",
     false},
    {IniLineUnclosedHeader, "the section header has no ']'", true},
    {IniLineEmptyHeader, "the section header names no section", true},
};

void Check::ReportLines() {
    for (const LineRecord& record : log_.lines) {
        for (const SkipReason& skip : kSkipReasons) {
            if (skip.kind == record.kind) {
                std::string stays = skip.namesSection
                                        ? " (the section stays " + SectionName(record.section) + ")"
                                        : "";
                findings_.Warn(record.line, Format("skipped, %s%s: %s", skip.reason, stays.c_str(),
                                                   Quote(record.text).c_str()));
            }
        }
        if (record.kind != IniLineEntryReplaced || record.section != logwell_) {
            continue;
        }
        // Only the entry's address is used, as a key: the entry may be a piece freed by joining.
        findings_.Warn(record.line, Format("%s is set again (first on line %lld): this later value "
                                           "replaces the earlier one",
                                           record.entryName.c_str(),
                                           static_cast<long long>(firstLine_[record.entry])));
    }
}

void Check::ReportSections() {
    if (readStatus_ == IniSuccess && logwell_ == nullptr) {
        findings_.Warn(0, Format("the file has no section [%s]: every option takes its default",
                                 kOptionsSection));
    }
    for (int32_t i = 0; i < reader_->sectionCount; ++i) {
        const IniSection* section = reader_->sections[i];
        if (section == logwell_) {
            continue;
        }
        auto header = headerLine_.find(section);
        int64_t line = header != headerLine_.end() ? header->second : 0;
        std::string keys;
        for (int32_t e = 0; e < section->entryCount; ++e) {
            if (OptionOf(section->entries[e]->name) >= 0) {
                keys += keys.empty() ? "" : ", ";
                keys += section->entries[e]->name;
            }
        }
        bool nearName = Distance(section->name, kOptionsSection) <= 2;
        if (!keys.empty()) {
            findings_.Warn(line, Format("section [%s] holds option keys (%s), but the library "
                                        "reads options from section [%s] only%s",
                                        section->name, keys.c_str(), kOptionsSection,
                                        nearName ? "; did you mean [Logwell]?" : ""));
        } else if (nearName) {
            findings_.Warn(line, Format("section [%s] is ignored; did you mean [%s]?",
                                        section->name, kOptionsSection));
        }
    }
}

void Check::ReportLogwellEntries() {
    if (logwell_ == nullptr) {
        return;
    }
    bool seen[kOptionCount] = {};
    for (int32_t e = 0; e < logwell_->entryCount; ++e) {
        const IniEntry* entry = logwell_->entries[e];
        int option = OptionOf(entry->name);
        int64_t line = LineOf(entry);
        if (option < 0) {
            const char* nearest = NearestOption(entry->name);
            findings_.Warn(
                line, Format("%s is no option and is ignored%s%s%s", entry->name,
                             nearest != nullptr ? "; did you mean " : "",
                             nearest != nullptr ? nearest : "", nearest != nullptr ? "?" : ""));
        } else if (seen[option]) {
            // Only a joined multi-line value can give an option a second entry.
            findings_.Warn(line, Format("%s is given a second time (as a multi-line value); the "
                                        "library takes the first",
                                        optionTable[option].keyName));
        }
        if (option >= 0) {
            seen[option] = true;
        }
    }
}

// The index of the first character that the lenient conversion does not take, or the length when
// it takes the whole text. The conversion itself decides, so nothing here reads numbers: the
// shortest prefix to which an appended digit makes no difference ends with that character.
uint32_t ConversionStop(const WideString& text) {
    std::wstring probe;
    for (uint32_t prefix = 1; prefix <= text.Length(); ++prefix) {
        probe.assign(text.CStr(), prefix);
        probe += L'1';
        try {
            int32_t withDigit =
                osdep::StringToInteger(probe.c_str(), static_cast<uint32_t>(probe.size()));
            if (withDigit == osdep::StringToInteger(text.CStr(), prefix)) {
                return prefix - 1;
            }
        } catch (const ox::kem::exception::UnableToConvert&) {
            // The appended digit made the number too long: the conversion took it.
        }
    }
    return text.Length();
}

void Check::ReportIntegerText(const OptionEntry& entry, const std::string& shown, int64_t line) {
    const WideString& text = entry.valueText;
    uint32_t stop = ConversionStop(text);
    bool ignoredText = false;
    for (uint32_t i = stop; i < text.Length(); ++i) {
        ignoredText = ignoredText || iswspace(static_cast<wint_t>(text.CStr()[i])) == 0;
    }
    bool digits = false;
    for (uint32_t i = 0; i < stop; ++i) {
        digits = digits || (text.CStr()[i] >= L'0' && text.CStr()[i] <= L'9');
    }
    if (ignoredText) {
        std::string rest = Narrow(text.Substring(stop));
        findings_.Warn(line,
                       Format("%s = %s reads as %d: the conversion takes a whole decimal "
                              "number only and ignores %s",
                              entry.keyName, shown.c_str(), entry.intValue, Quote(rest).c_str()));
    } else if (!digits) {
        findings_.Warn(
            line, Format("%s = %s holds no digit and reads as 0", entry.keyName, shown.c_str()));
    }
}

void Check::ReportBooleanText(const OptionEntry& entry, const std::string& shown, int64_t line) {
    if (entry.boolValue) {
        return;
    }
    for (const wchar_t* plainFalse : {L"false", L"0", L"no", L"off"}) {
        if (ox::kem::CompareNoCase(plainFalse, entry.valueText.CStr()) == 0) {
            return;
        }
    }
    findings_.Warn(line, Format("%s = %s reads as false: only \"true\", in any letter case and "
                                "with nothing around it, switches it on",
                                entry.keyName, shown.c_str()));
}

void Check::ReportOption(int index) {
    const OptionIndex option = static_cast<OptionIndex>(index);
    OptionEntry entry = optionTable[index];
    OptionEntry defaults = optionTable[index];
    LoadOption(defaults, nullptr);
    const int64_t line = LineOf(LogwellEntry(entry.keyName));

    // The bytes the loader takes, shown as they are (the wide text may hold '?' for bytes that
    // the locale does not convert), and one more to tell whether the value was cut.
    char delivered[kDeliveredValueBytes + 2];
    bool fromFile = reader_->GetStringIntoBuffer(kOptionsSection, entry.keyName, delivered,
                                                 sizeof delivered) == 1;
    if (fromFile && strlen(delivered) > kDeliveredValueBytes) {
        delivered[kDeliveredValueBytes] = '\0';
        findings_.Warn(line, Format("the value of %s is longer than %zu bytes: only its first %zu "
                                    "bytes are read",
                                    entry.keyName, kDeliveredValueBytes, kDeliveredValueBytes));
    }
    const std::string shown = fromFile ? Quote(delivered, strlen(delivered))
                                       : Quote(entry.defaultText, strlen(entry.defaultText));

    bool converted = true;
    try {
        LoadOption(entry, reader_);
    } catch (const ox::kem::exception::UnableToConvert& error) {
        converted = false;
        findings_.Error(line,
                        Format("%s = %s is out of range (a whole number from -2147483648 to "
                               "2147483647 is needed): the engine does not start (error "
                               "0x%08X, %s)",
                               entry.keyName, shown.c_str(), error.GetErrorCode(), error.what()));
    }

    std::string source = !fromFile  ? "default"
                         : line > 0 ? Format("file, line %lld", static_cast<long long>(line))
                                    : "file";
    std::string uses;
    if (!converted) {
        uses = "nothing: the engine does not start";
    } else {
        if (entry.valueKind == OptionKindInteger) {
            ReportIntegerText(entry, shown, line);
        } else {
            ReportBooleanText(entry, shown, line);
        }
        EffectiveOption effect = ExplainOption(option, entry.intValue, entry.boolValue);
        EffectiveOption usual = ExplainOption(option, defaults.intValue, defaults.boolValue);
        if (entry.valueKind == OptionKindBoolean) {
            uses = effect.used != 0 ? "true" : "false";
            if (option == kOptionWriteLogHeaderFooter && effect.used != 0) {
                uses += " (unless the program switches it off before it starts the engine)";
            }
        } else {
            uses = Format("%lld %s", static_cast<long long>(effect.used), effect.unit);
        }
        if (effect.adjustment != nullptr) {
            uses += Format(" (%s)", effect.adjustment);
        }
        if (effect.preventsStart) {
            findings_.Error(line,
                            Format("%s = %d: %s", entry.keyName, entry.intValue,
                                   effect.adjustment != nullptr ? effect.adjustment
                                                                : "the engine does not start"));
        } else if (effect.adjustment != nullptr &&
                   (usual.adjustment == nullptr ||
                    strcmp(effect.adjustment, usual.adjustment) != 0)) {
            findings_.Warn(line,
                           Format("%s = %d: %s", entry.keyName, entry.intValue, effect.adjustment));
        }
    }
    optionLines_.push_back(Format("  %-42s = %-12s  %-15s  uses: %s", entry.keyName, shown.c_str(),
                                  source.c_str(), uses.c_str()));
}

// The state of a directory for a program of this user: whether it is there and can take files.
std::string DirectoryState(const std::string& path, bool* usable) {
    struct stat info;
    *usable = false;
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "does not exist"
                               : Format("cannot be examined (%s)", strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return "exists but is no directory";
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        return "exists; this user cannot write there";
    }
    *usable = true;
    return "exists; this user can write there";
}

// The state of a file the engine opens for writing without following a symbolic link.
std::string FileState(const std::string& path, bool* usable) {
    struct stat info;
    *usable = true;
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "not created yet"
                               : Format("cannot be examined (%s)", strerror(errno));
    }
    *usable = false;
    if (S_ISLNK(info.st_mode)) {
        return "is a symbolic link, which the engine refuses to open";
    }
    if (!S_ISREG(info.st_mode)) {
        return "exists but is no regular file";
    }
    if (access(path.c_str(), W_OK) != 0) {
        return "exists; this user cannot write it";
    }
    *usable = true;
    return Format("exists, %lld bytes; this user can write it",
                  static_cast<long long>(info.st_size));
}

void Check::ReportPaths() {
    WideString exe = arguments_.exeGiven
                         ? osdep::GetFileName(osdep::PathNarrowToWide(arguments_.exe.c_str()))
                         : osdep::GetExeName();
    // The trace log directory is the one that holds the library's configuration file.
    const LogFilePaths paths = GetLogFilePaths(exe);
    const WideString& logDirectory = paths.directory;
    std::string logPath = Narrow(paths.log);
    std::string backupPath = Narrow(paths.backup);
    std::string lockPath = Narrow(paths.lockFile);

    bool directoryUsable = false;
    std::string directory = Narrow(logDirectory);
    std::string directoryState = DirectoryState(directory, &directoryUsable);
    bool logUsable = true;
    std::string logState = FileState(logPath, &logUsable);
    bool backupUsable = true;
    std::string backupState = FileState(backupPath, &backupUsable);

    printf("\nPaths for program %s:\n", Quote(Narrow(exe)).c_str());
    printf("  trace log directory: %s (%s)\n", directory.c_str(), directoryState.c_str());
    printf("  trace log:           %s (%s)\n", logPath.c_str(), logState.c_str());
    printf("  backup:              %s (%s)\n", backupPath.c_str(), backupState.c_str());
    printf("  lock file:           %s\n", lockPath.c_str());

    if (!directoryUsable) {
        findings_.Warn(0, Format("the trace log directory %s %s: the engine does not create it, "
                                 "and logs nothing for this user until it exists and is writable",
                                 directory.c_str(), directoryState.c_str()));
    }
    if (!logUsable) {
        findings_.Warn(
            0, Format("the trace log %s %s: nothing is logged", logPath.c_str(), logState.c_str()));
    }
    if (!backupUsable) {
        findings_.Warn(0, Format("the backup %s %s: rotation cannot keep a copy of the log",
                                 backupPath.c_str(), backupState.c_str()));
    }
}

void Check::ReportEnvironment() {
    for (const char* variable : {kAppDataVariable, kSharedVariable}) {
        if (variable == kAppDataVariable && arguments_.dirGiven) {
            continue;
        }
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0' && value[0] != '/') {
            findings_.Warn(0, Format("%s=%s is no absolute path: the library ignores it", variable,
                                     Quote(value, strlen(value)).c_str()));
        }
    }
}

int Check::Run() {
    if (arguments_.exeGiven &&
        osdep::GetFileName(osdep::PathNarrowToWide(arguments_.exe.c_str())).IsEmpty()) {
        fprintf(stderr, "logwell-config: --exe needs a program name, not a directory\n");
        return kExitUsage;
    }
    if (arguments_.dirGiven) {
        std::string dir = arguments_.dir;
        if (dir[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr) {
                fprintf(stderr, "logwell-config: cannot make %s absolute: %s\n", dir.c_str(),
                        strerror(errno));
                return kExitUsage;
            }
            dir = std::string(cwd) + "/" + dir;
        }
        // The library finds the directory through the variable, so the paths below are its own.
        setenv(kAppDataVariable, dir.c_str(), 1);
    }
    libraryIniPath_ = ConfigFilePath().CStr();
    iniPath_ = arguments_.iniGiven ? arguments_.ini : libraryIniPath_;
    if (!ReadFile()) {
        return kExitRefused;
    }
    if (arguments_.iniGiven &&
        (readStatus_ == IniFileNotFound || readStatus_ == IniCannotOpenFile)) {
        fprintf(stderr, "logwell-config: %s %s\n", iniPath_.c_str(),
                readStatus_ == IniFileNotFound ? "does not exist or is no regular file"
                                               : "cannot be opened by this user");
        return kExitUsage;
    }

    const char* variable = getenv(kAppDataVariable);
    const char* origin = arguments_.dirGiven                         ? "from --dir"
                         : variable != nullptr && variable[0] == '/' ? "from OXPUBAPPDATADIR"
                                                                     : "the default";
    printf("Application data directory: %s (%s)\n", Narrow(osdep::GetPublicAppDataDir()).c_str(),
           origin);
    printf("Configuration file: %s\n", iniPath_.c_str());
    if (arguments_.iniGiven) {
        printf("  (checked in place of %s, which the library reads)\n", libraryIniPath_.c_str());
    }
    switch (readStatus_) {
        case IniSuccess:
            printf("  read; %d section%s\n", reader_->sectionCount,
                   reader_->sectionCount == 1 ? "" : "s");
            break;
        case IniFileNotFound:
            printf("  not found (or no regular file): every option takes its default\n");
            break;
        case IniCannotOpenFile:
            findings_.Warn(0,
                           "the configuration file exists but this user cannot open it; a "
                           "program that cannot open it either takes every default");
            break;
        case IniUnsupportedEncoding:
            findings_.Warn(0,
                           "the configuration file starts with a UTF-16 or UTF-32 byte-order "
                           "mark: the library reads nothing from it and every option takes its "
                           "default; save it as UTF-8 or ASCII");
            break;
        default:
            findings_.Warn(0, Format("reading the configuration file failed (status %d): the "
                                     "library uses the lines read before the failure, without "
                                     "joining multi-line values",
                                     readStatus_));
            break;
    }

    ReportEnvironment();
    ReportLines();
    ReportSections();
    ReportLogwellEntries();
    for (int i = 0; i < static_cast<int>(kOptionCount); ++i) {
        ReportOption(i);
    }
    printf("\nOptions (section [%s]):\n", kOptionsSection);
    for (const std::string& line : optionLines_) {
        printf("%s\n", line.c_str());
    }
    ReportPaths();

    printf("\n");
    findings_.Print();
    size_t errors = findings_.Count(true);
    size_t warnings = findings_.Count(false);
    if (errors > 0) {
        printf(
            "Result: the engine would refuse to start with this configuration (%zu error%s, "
            "%zu warning%s).\n",
            errors, errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
        return kExitRefused;
    }
    printf("Result: the engine accepts this configuration (%zu warning%s).\n", warnings,
           warnings == 1 ? "" : "s");
    return kExitAccepted;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, &arguments, &error)) {
        fprintf(stderr, "logwell-config: %s\nTry 'logwell-config --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (arguments.help) {
        fputs(kUsage, stdout);
        return kExitAccepted;
    }
    try {
        Findings findings;
        Check check(arguments, findings);
        int status = check.Run();
        fflush(stdout);
        return status;
    } catch (const std::exception& failure) {
        fflush(stdout);
        fprintf(stderr, "logwell-config: %s\n", failure.what());
        return kExitRefused;
    }
}
