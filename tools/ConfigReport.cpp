// ConfigReport: the report of logwell-config. See ConfigReport.h.
#include "ConfigReport.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "ReportText.h"
#include "kem/StringBase.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PathState.h"
#include "kem/osdep/ReadOnlyFile.h"
#include "kem/osdep/StringToInteger.h"
#include "kem/osdep/path.h"
#include "logwell/Diagnosis.h"
#include "logwell/LogFilePaths.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/IniReader.h"
#include "logwell/config/Options.h"

namespace logwell_config {

namespace {

using ox::kem::NarrowString;
using ox::kem::WideString;
using namespace ox::logwell;
namespace osdep = ox::kem::osdep;

constexpr const char* kAppDataVariable = osdep::kPublicAppDataDirVariable;
constexpr const char* kSharedVariable = osdep::kSharedDirVariable;
// The option loader delivers at most this many bytes of a value.
constexpr size_t kDeliveredValueBytes = 255;
// A read status of the report's own: the file is there but the engine passes it over (a link, or
// a file it does not trust).
constexpr int32_t kNotUsed = 1;

std::string Narrow(const WideString& path) {
    return osdep::PathWideToNarrow(path).CStr();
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
    int32_t LoadedInt(OptionIndex index, bool fromFile);
    uint64_t BlockLimit(bool fromFile);
    void ReportIntegerText(const OptionEntry& entry, const std::string& shown, int64_t line);
    void ReportBooleanText(const OptionEntry& entry, const std::string& shown, int64_t line);
    void ReportPaths();
    void ReportTrust();
    void ReportEnvironment();
    int64_t LineOf(const IniEntry* entry) const;
    const IniEntry* LogwellEntry(const char* key) const;
    std::string SectionName(const IniSection* section) const;

    const Arguments& arguments_;
    Findings& findings_;
    std::string iniPath_;
    std::string libraryIniPath_;
    IniReader* reader_ = nullptr;
    int32_t readStatus_ = 0;            // an IniStatus, or kNotUsed
    ConfigFileCheck configCheck_ = {};  // of the library's own file (not with --ini)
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
    if (arguments_.iniGiven) {
        // A candidate is judged by the library's rule as it stands (ReportTrust says what that
        // would mean in place), and read wherever it is, also through a link.
        osdep::ReadOnlyFile file;
        configCheck_ = OpenConfigFile(iniPath_.c_str(), file);
        readStatus_ = configCheck_.Usable() ? reader_->ReadFromOpenFile(file)
                                            : reader_->ReadFromFile(iniPath_.c_str());
    } else {
        // The library's own file, opened and judged exactly as the engine does.
        osdep::ReadOnlyFile file;
        configCheck_ = OpenConfigFile(iniPath_.c_str(), file);
        switch (configCheck_.open) {
            case osdep::ReadOnlyFile::Opened:
                readStatus_ = configCheck_.Usable() ? reader_->ReadFromOpenFile(file) : kNotUsed;
                break;
            case osdep::ReadOnlyFile::SymbolicLink:
                readStatus_ = kNotUsed;
                break;
            case osdep::ReadOnlyFile::NotOpened:
                readStatus_ = IniCannotOpenFile;
                break;
            case osdep::ReadOnlyFile::Absent:
            case osdep::ReadOnlyFile::NotRegular:
                readStatus_ = IniFileNotFound;
                break;
        }
    }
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

// An integer option as the file gives it (with fromFile false, its default). A value out of range
// counts as the default: the engine does not start with it anyway, which its own line reports.
int32_t Check::LoadedInt(OptionIndex index, bool fromFile) {
    OptionEntry entry = optionTable[index];
    LoadOption(entry, nullptr);
    if (fromFile) {
        try {
            LoadOption(entry, reader_);
        } catch (const ox::kem::exception::UnableToConvert&) {
        }
    }
    return entry.intValue;
}

// The blocks that can exist with the file's memory bound and block cache (or the defaults'), which
// the queue threshold is measured against.
uint64_t Check::BlockLimit(bool fromFile) {
    return EffectiveBlockLimit(LoadedInt(kOptionMaxAllocatedBytes, fromFile),
                               LoadedInt(kOptionBuffersToCache, fromFile));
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
        char phrase[600];
        FormatOutOfRange(phrase, sizeof phrase, entry.keyName, shown.c_str());
        findings_.Error(
            line, Format("%s (error 0x%08X, %s)", phrase, error.GetErrorCode(), error.what()));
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
        } else if (entry.valueKind == OptionKindBoolean) {
            ReportBooleanText(entry, shown, line);
        }
        EffectiveOption effect =
            ExplainOption(option, entry.intValue, entry.boolValue, BlockLimit(true));
        EffectiveOption usual =
            ExplainOption(option, defaults.intValue, defaults.boolValue, BlockLimit(false));
        if (entry.valueKind == OptionKindBoolean) {
            uses = effect.used != 0 ? "true" : "false";
            if (option == kOptionWriteLogHeaderFooter && effect.used != 0) {
                uses += " (unless the program switches it off before it starts the engine)";
            }
        } else if (entry.valueKind == OptionKindWord) {
            uses = effect.unit;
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
            findings_.Warn(
                line,
                entry.valueKind == OptionKindWord
                    ? Format("%s = %s: %s", entry.keyName, shown.c_str(), effect.adjustment)
                    : Format("%s = %d: %s", entry.keyName, entry.intValue, effect.adjustment));
        }
    }
    optionLines_.push_back(Format("  %-42s = %-12s  %-15s  uses: %s", entry.keyName, shown.c_str(),
                                  source.c_str(), uses.c_str()));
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

    std::string directory = Narrow(logDirectory);
    const PathDescription backup = DescribeFile(backupPath.c_str());

    printf("\nPaths for program %s:\n", Quote(Narrow(exe)).c_str());
    printf("  trace log directory: %s (%s)\n", directory.c_str(),
           DescribeDirectory(directory.c_str()).state);
    printf("  trace log:           %s (%s)\n", logPath.c_str(),
           DescribeFile(logPath.c_str()).state);
    printf("  backup:              %s (%s)\n", backupPath.c_str(), backup.state);
    printf("  lock file:           %s\n", lockPath.c_str());

    // The words a program's helper prints for the same findings.
    LogwellDiagnosis finding;
    const bool tooLong = DiagnoseTooLongPath(
        paths, EffectiveBackupCount(LoadedInt(kOptionBackupCount, true)), &finding);
    if (tooLong) {
        findings_.Error(0, finding.text);
    }
    if (DiagnoseLogDirectory(directory.c_str(), &finding)) {
        findings_.Warn(0, finding.text);
    } else if (!tooLong && DiagnoseLogFile(logPath.c_str(), &finding)) {
        findings_.Warn(0, finding.text);
    }
    if (!backup.usable) {
        findings_.Warn(0, Format("the backup %s %s: rotation cannot keep a copy of the log",
                                 backupPath.c_str(), backup.state));
    }
}

// Why the engine would pass over the configuration file, and what makes it count: for the
// library's own file as it reads it, for a file given with --ini as it would judge it in place.
void Check::ReportTrust() {
    LogwellDiagnosis finding;
    if (DiagnoseConfigFile(iniPath_.c_str(), configCheck_, readStatus_, &finding)) {
        findings_.Warn(0, arguments_.iniGiven ? Format("once in place of %s, %s",
                                                       libraryIniPath_.c_str(), finding.text)
                                              : std::string(finding.text));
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
            NarrowString cwd;
            const int error = osdep::GetWorkingDirectory(cwd);
            if (error != 0) {
                fprintf(stderr, "logwell-config: cannot make %s absolute: %s\n", dir.c_str(),
                        strerror(error));
                return kExitUsage;
            }
            dir = std::string(cwd.CStr()) + "/" + dir;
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
    ReportTrust();
    switch (readStatus_) {
        case kNotUsed:
            printf("  not used: every option takes its default\n");
            break;
        case IniSuccess:
            printf("  read; %d section%s\n", reader_->sectionCount,
                   reader_->sectionCount == 1 ? "" : "s");
            if (!arguments_.iniGiven && configCheck_.ownership.owner != 0) {
                // Not a fault, but the file counts for this user's programs only.
                printf(
                    "  (owned by user %u: programs of other users, root's among them, pass it "
                    "over; chown root %s makes it count for every user)\n",
                    configCheck_.ownership.owner, iniPath_.c_str());
            }
            break;
        case IniFileNotFound:
            printf("  not found (or no regular file): every option takes its default\n");
            break;
        case IniCannotOpenFile:
        case IniUnsupportedEncoding:
            break;  // ReportTrust said why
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

int RunConfigReport(const Arguments& arguments) {
    Findings findings;
    Check check(arguments, findings);
    return check.Run();
}

}  // namespace logwell_config
