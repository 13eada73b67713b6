// Why a process cannot log: see Diagnosis.h.
#include "logwell/Diagnosis.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "kem/exception/Exception.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PathState.h"
#include "kem/osdep/ReadOnlyFile.h"
#include "logwell/GetInterface.h"
#include "logwell/LogFilePaths.h"
#include "logwell/LoggingBlock.h"
#include "logwell/MessageText.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

namespace {

using kem::NarrowString;
using kem::WideString;
namespace osdep = kem::osdep;

// Formats one finding. The text stays one line: a line feed or carriage return in a path is
// written as \n or \r, and a text too long for the record is cut between characters.
__attribute__((format(printf, 3, 4))) void Put(LogwellDiagnosis* out, uint32_t cause,
                                               const char* format, ...) {
    out->cause = cause;
    // Callers in this file pass a record they left uninitialised, so every field is set here
    // before Findings copies it.
    out->reserved = 0;
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer, or
    // a negative number on a format failure. The latter is taken as an empty text.
    const int total = vsnprintf(out->text, sizeof out->text, format, arguments);
    va_end(arguments);
    const size_t length = total > 0 ? static_cast<size_t>(total) : 0;
    // The length handed on is what the buffer really holds: with a cut text that is one less than
    // its size, because the terminator takes the last byte. The last argument is true exactly when
    // vsnprintf had to cut.
    FitMessageTextInPlace(out->text, sizeof out->text,
                          length < sizeof out->text ? length : sizeof out->text - 1,
                          length >= sizeof out->text);
}

// Sets the verdict and its phrase together. A phrase too long for the field is cut by vsnprintf,
// which still terminates it. DiagnoseLogDirectory and DiagnoseLogFile search these phrases for
// certain words to choose their advice, so a change of wording has to be made in both places.
__attribute__((format(printf, 3, 4))) void PutState(PathDescription* out, bool usable,
                                                    const char* format, ...) {
    out->usable = usable;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(out->state, sizeof out->state, format, arguments);
    va_end(arguments);
}

// The phrase for a path that stat could not examine.
void PutExaminationError(PathDescription* out, int error) {
    // ENOENT does not reach this point from the callers here: they handle a missing path first,
    // because what it means differs between a directory and a file.
    if (error == ENOTDIR) {
        PutState(out, false, "cannot exist (a part of its path is no directory)");
    } else if (error == ENAMETOOLONG) {
        PutState(out, false, "cannot exist (its name or path is too long)");
    } else {
        PutState(out, false, "cannot be examined (%s)", strerror(error));
    }
}

// The part of path up to and including its last slash, once trailing slashes are dropped: "/a/b/"
// gives "/a/", "/a" gives "/", and "a" gives an empty view. The root stays "/", so a loop that
// climbs must stop on a size of 1 or less. The result points into the caller's characters and
// lives no longer than they do.
std::string_view Parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The meaning of a status code of GetInterface, or null for a code without one.
const char* MeaningOf(int32_t code) {
    // Diagnose prints the bare status number when this gives null, so a new status code without a
    // case here still yields a finding, only without words.
    switch (code) {
        case kStatusUnableToConvert:
            return "an integer in logwell.ini is out of range";
        case kStatusStandardException:
            return "a standard exception, for example memory ran out";
        case kStatusAccessDenied:
            return "a directory on the way to the lock files cannot be made";
        case kStatusObjectAlreadyExists:
            return "something that is no directory stands where a lock-file directory belongs";
        case kStatusPathTooLong:
            return "a name or path of the trace log's files is too long to exist";
        case kStatusFileNotFound:
            return "a file or directory is missing";
        case kStatusSystemError:
            return "an operating-system error";
        case kStatusUnexpected:
            return "an unexpected failure";
        default:
            return nullptr;
    }
}

// Collects findings into the caller's records and counts them all.
class Findings {
  public:
    // The records stay the caller's. They may be null, in which case findings are only counted.
    Findings(LogwellDiagnosis* records, uint32_t capacity)
        : records_(records), capacity_(capacity) {}
    void Add(const LogwellDiagnosis& finding) {
        // Findings past the capacity are dropped but still counted: with room for 2 and 3
        // findings, the first two are stored and Count() gives 3, which tells the caller how much
        // room was needed.
        if (records_ != nullptr && count_ < capacity_) {
            records_[count_] = finding;
        }
        ++count_;
    }
    uint32_t Count() const { return count_; }

  private:
    LogwellDiagnosis* records_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

// logwell.ini: its trust, and with a refused start the option that refused it. True when a
// finding about an option was added.
bool DiagnoseConfiguration(const char* path, int32_t engineStatus, Findings& findings) {
    osdep::ReadOnlyFile file;
    const ConfigFileCheck check = OpenConfigFile(path, file);
    IniReaderHolder reader(IniReader::Create());
    int32_t readStatus = 0;
    // The file is parsed only when the check lets it count. Otherwise readStatus stays 0, and
    // DiagnoseConfigFile reports from the check alone.
    if (check.Usable() && reader.Get() != nullptr) {
        readStatus = reader.Get()->ReadFromOpenFile(file);
    }
    LogwellDiagnosis finding;
    if (DiagnoseConfigFile(path, check, readStatus, &finding)) {
        findings.Add(finding);
    }
    // After a successful start no option can be to blame, and a file that was not read cannot have
    // supplied a bad one.
    if (engineStatus == kStatusSuccess || !check.Usable() || reader.Get() == nullptr) {
        return false;
    }
    // The same loading as the engine's, on copies of the entries, to find the value that stops
    // the start.
    for (uint32_t i = 0; i < kOptionCount; ++i) {
        // LoadOption writes the value into the entry it is given. With a copy, the options this
        // process runs with stay as they are.
        OptionEntry entry = optionTable[i];
        char delivered[256];
        const bool fromFile = reader.Get()->GetStringIntoBuffer(kOptionsSection, entry.keyName,
                                                                delivered, sizeof delivered) == 1;
        // An option the file does not set cannot be the one to fix in the file, so it is passed
        // over.
        if (!fromFile) {
            continue;
        }
        char quoted[300];
        // The quoting is done before the load, since the handler below needs it. The buffer holds
        // the worst case: 72 bytes that each become four characters make 288, and two quotes,
        // three dots and the terminator bring that to 294 of the 300.
        QuoteText(quoted, sizeof quoted, delivered, strlen(delivered), 72);
        try {
            // Two kinds of value stop a start: one that does not convert, which raises here, and
            // one that converts but is refused, which ExplainOption reports below. The search ends
            // at the first of either, in the order of the table.
            LoadOption(entry, reader.Get());
        } catch (const kem::exception::UnableToConvert&) {
            char phrase[600];
            FormatOutOfRange(phrase, sizeof phrase, entry.keyName, quoted);
            Put(&finding, kCauseOptionOutOfRange,
                "%s, and nothing is logged; fix it in %s (logwell-config shows every option)",
                phrase, path);
            findings.Add(finding);
            return true;
        } catch (...) {
            // Any other failure says nothing certain about this option, so the search goes on with
            // the next one.
            continue;
        }
        const EffectiveOption effect =
            ExplainOption(static_cast<OptionIndex>(i), entry.intValue, entry.boolValue);
        if (effect.preventsStart) {
            Put(&finding, kCauseOptionOutOfRange,
                "%s = %d: %s, and nothing is logged; fix it in %s (logwell-config shows every "
                "option)",
                entry.keyName, entry.intValue,
                effect.adjustment != nullptr ? effect.adjustment : "the engine does not start",
                path);
            findings.Add(finding);
            return true;
        }
    }
    return false;
}

// The lock files' directory and the log's lock file, for a start that failed on them.
bool DiagnoseLocking(const LogFilePaths& paths, Findings& findings) {
    // This string must outlive lockDirectory, which is a view into it.
    const NarrowString lockFile = osdep::PathWideToNarrow(paths.lockFile);
    const std::string_view lockDirectory = Parent(lockFile.CStr());
    if (lockDirectory.empty()) {
        return false;
    }
    // Parent leaves the slash at the end. It is taken off so that messages name the directory
    // plainly and the comparison of existing with directory below works.
    const std::string directory(lockDirectory.substr(0, lockDirectory.size() - 1));
    // The deepest part of the chain that is there.
    std::string existing = directory;
    osdep::PathState state = osdep::ExaminePath(existing.c_str(), true);
    // Climbs one level for each missing part. With /a/b/c wanted and only /a there, existing goes
    // from /a/b/c to /a/b to /a, and the state that remains describes /a, the place where the next
    // directory would have to be made.
    while (state.error == ENOENT) {
        const std::string_view parent = Parent(existing);
        // Only the root, or nothing, is left above: there is no directory worth naming, and
        // Diagnose falls back to its general finding.
        if (parent.size() <= 1) {
            return false;
        }
        existing.assign(parent.substr(0, parent.size() - 1));
        state = osdep::ExaminePath(existing.c_str(), true);
    }
    LogwellDiagnosis finding;
    const char* fix = "point OXKEMTMPSHAREDFILEDIR at a directory of this user's";
    // From here on, state describes existing, which may lie above the wanted directory. The
    // branches go from the broadest obstacle to the narrowest, and each relies on those before it
    // having been ruled out.
    if (state.error != 0) {
        PathDescription description = {};
        PutExaminationError(&description, state.error);
        Put(&finding, kCauseLockDirectory,
            "the lock-file directory %s %s: the engine does not start; %s", directory.c_str(),
            description.state, fix);
    } else if (!state.isDirectory) {
        Put(&finding, kCauseLockDirectory,
            "%s is no directory, so the lock-file directory %s cannot be made: the engine does "
            "not start; remove it, or %s",
            existing.c_str(), directory.c_str(), fix);
    } else if (!state.writable && existing != directory) {
        Put(&finding, kCauseLockDirectory,
            "the lock-file directory %s does not exist, and this user cannot create it in %s: "
            "the engine does not start; create it as root (install -d -m 1777 %s), or %s",
            directory.c_str(), existing.c_str(), directory.c_str(), fix);
    } else if (!state.writable) {
        Put(&finding, kCauseLockDirectory,
            "the lock-file directory %s exists; this user cannot write there: the engine does "
            "not start; let every user write there (chmod 1777 %s, as its owner or root), or %s",
            directory.c_str(), directory.c_str(), fix);
    } else {
        // The directory itself is in order, so only the lock file can be at fault. One that does
        // not exist yet counts as usable, and then false leaves the failure to the general
        // finding.
        const PathDescription file = DescribeFile(lockFile.CStr());
        if (file.usable) {
            return false;
        }
        Put(&finding, kCauseLockDirectory,
            "the lock file %s %s: the engine cannot take the log's lock and does not start; "
            "remove it (its owner or root can), and the engine makes a new one",
            lockFile.CStr(), file.state);
    }
    findings.Add(finding);
    return true;
}

void DiagnoseDrops(const char* configPath, Findings& findings) {
    LogwellDiagnosis finding;
    try {
        // The message quotes the bound in force, so the options have to be loaded first. If that
        // raises, there is no number to quote and no finding is made.
        LoadOptionsOnce(nullptr);
    } catch (...) {
        return;
    }
    const int32_t bound = OptionInt(kOptionMaxAllocatedBytes);
    // The blocks cached from the start exist whatever the bound.
    const uint64_t bounded = EffectiveMaxBlocks(bound);
    // The message names the larger of the two counts: with a bound worth 10 blocks and 64 cached,
    // 64 messages could wait before one was dropped.
    const uint64_t cached = EffectiveBuffersToCache(OptionInt(kOptionBuffersToCache));
    Put(&finding, kCauseMessagesDropped,
        "messages were dropped: more were waiting for the writer at once than the memory bound "
        "holds (TraceLog_MaxAllocatedBytes = %d: %llu messages of %zu bytes); the log marks each "
        "loss with an overflow line; raise TraceLog_MaxAllocatedBytes in %s, or log less at once",
        bound, static_cast<unsigned long long>(bounded > cached ? bounded : cached),
        kLoggingBlockSize, configPath);
    findings.Add(finding);
}

}  // namespace

// The cases run from missing through unexaminable and wrong kind to unwritable, so each phrase
// names the first obstacle. The error is kept beside the phrase, since callers choose their advice
// by both; it is 0 when the path could be examined, even if the directory is unusable.
PathDescription DescribeDirectory(const char* path) {
    PathDescription out = {};
    const osdep::PathState state = osdep::ExaminePath(path, true);
    out.error = state.error;
    if (state.error == ENOENT) {
        PutState(&out, false, "does not exist");
    } else if (state.error != 0) {
        PutExaminationError(&out, state.error);
    } else if (!state.isDirectory) {
        PutState(&out, false, "exists but is no directory");
    } else if (!state.writable) {
        PutState(&out, false, "exists; this user cannot write there");
    } else {
        PutState(&out, true, "exists; this user can write there");
    }
    return out;
}

// Unlike a directory, a missing file counts as usable here, because the engine makes its files
// itself. Callers that see usable therefore must not conclude that the file exists.
PathDescription DescribeFile(const char* path) {
    PathDescription out = {};
    const osdep::PathState state = osdep::ExaminePath(path, false);
    out.error = state.error;
    if (state.error == ENOENT) {
        PutState(&out, true, "not created yet");
    } else if (state.error != 0) {
        // Tested before the regular-file case, so that a link gets a phrase of its own;
        // DiagnoseLogFile looks for its words.
        PutExaminationError(&out, state.error);
    } else if (state.isLink) {
        PutState(&out, false, "is a symbolic link, which the engine refuses to open");
    } else if (!state.isRegular) {
        PutState(&out, false, "exists but is no regular file");
    } else if (!state.writable) {
        PutState(&out, false, "exists; this user cannot write it (owner user %u, mode %04o)",
                 state.owner, state.mode);
    } else {
        PutState(&out, true, "exists, %lld bytes; this user can write it",
                 static_cast<long long>(state.size));
    }
    return out;
}

// Works like snprintf: it returns the length of the full quoted text without the terminator, even
// when out was too small, so a result of capacity or more means a cut. The limit counts bytes of
// the input, not of the output. For example a"b becomes "a\"b" and returns 6; with a capacity of
// 4, only the first three characters and the terminator are stored.
size_t QuoteText(char* out, size_t capacity, const char* text, size_t length, size_t limit) {
    size_t total = 0;
    const auto append = [&](const char* piece, size_t count) {
        for (size_t i = 0; i < count; ++i, ++total) {
            // One byte is kept free for the terminator, and total advances even when nothing is
            // stored. A capacity of 0 therefore writes nothing and still measures the text.
            if (total + 1 < capacity) {
                out[total] = piece[i];
            }
        }
    };
    append("\"", 1);
    for (size_t i = 0; i < length && i < limit; ++i) {
        // Through unsigned char, bytes of 0x80 and above are not negative, so they miss the
        // control-character test below and pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
            append(escaped, 2);
        } else if (c == '\t' || c == '\n' || c == '\r') {
            escaped[0] = '\\';
            escaped[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
            append(escaped, 2);
        } else if (c < 0x20 || c == 0x7F) {
            // Four characters and a terminator, five of the eight bytes: 0x1B becomes \x1B.
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            append(escaped, 4);
        } else {
            append(text + i, 1);
        }
    }
    append("\"", 1);
    // The dots stand outside the closing quote, so they cannot be taken for part of the value.
    if (length > limit) {
        append("...", 3);
    }
    if (capacity > 0) {
        // When the text was cut, the terminator goes into the last byte instead of behind the
        // text.
        out[total < capacity ? total : capacity - 1] = '\0';
    }
    return total;
}

// Returns false and leaves out untouched when the directory can be used. Otherwise the advice
// depends on what stands in the way: create what is missing, open up what is not writable, or
// choose another place.
bool DiagnoseLogDirectory(const char* directory, LogwellDiagnosis* out) {
    const PathDescription description = DescribeDirectory(directory);
    if (description.usable) {
        return false;
    }
    const char* what =
        "the engine does not create it, and logs nothing for this user until it "
        "exists and is writable";
    if (description.error == ENOENT) {
        // This case has to come before the others: a missing directory also has a nonzero error,
        // and the last branch would advise moving the logs instead of creating it.
        Put(out, kCauseLogDirectoryMissing,
            "the trace log directory %s %s: %s; create it: install -d -m 1777 %s (or mkdir -p %s "
            "for this user alone)",
            directory, description.state, what, directory, directory);
    } else if (description.error == 0 && strstr(description.state, "no directory") == nullptr) {
        // With error 0 and the "no directory" phrase excluded, the one unusable state left is a
        // directory this user cannot write, which a change of mode can cure.
        Put(out, kCauseLogDirectoryUnusable,
            "the trace log directory %s %s: %s; let every user write there (chmod 1777 %s, as its "
            "owner or root), or point OXPUBAPPDATADIR at a directory whose tracelogs this user can "
            "write",
            directory, description.state, what, directory);
    } else {
        Put(out, kCauseLogDirectoryUnusable,
            "the trace log directory %s %s: %s; point OXPUBAPPDATADIR at a directory that holds a "
            "tracelogs directory",
            directory, description.state, what);
    }
    return true;
}

// A log that does not exist yet is no finding, so this says nothing about whether its directory
// allows one to be made. Diagnose asks DiagnoseLogDirectory first for that reason.
bool DiagnoseLogFile(const char* path, LogwellDiagnosis* out) {
    const PathDescription description = DescribeFile(path);
    if (description.usable) {
        return false;
    }
    const char* fix;
    if (description.error == ENAMETOOLONG) {
        // Tested ahead of the general error case, because another directory alone would not cure a
        // name that is too long.
        fix = "give the program a shorter name, or the log a shorter directory";
    } else if (description.error != 0) {
        fix = "point OXPUBAPPDATADIR at a directory that holds a tracelogs directory";
    } else if (strstr(description.state, "symbolic link") != nullptr) {
        fix = "remove the link, and the engine makes the log itself";
    } else if (strstr(description.state, "cannot write") != nullptr) {
        // Chosen by the words of DescribeFile's phrase for a file without write permission. The
        // last branch is left for things that are no regular file.
        fix =
            "let this user write it (chmod a+w, as its owner or root), or remove it, and the "
            "engine makes a new one";
    } else {
        fix = "remove what stands there, and the engine makes the log itself";
    }
    Put(out, kCauseLogFileUnusable, "the trace log %s %s: nothing is logged; %s", path,
        description.state, fix);
    return true;
}

bool DiagnoseTooLongPath(const LogFilePaths& paths, int32_t backups, LogwellDiagnosis* out) {
    const TooLongPath tooLong = FindTooLongPath(paths, backups);
    if (tooLong.path.IsEmpty()) {
        return false;
    }
    // This exception is never thrown. It is built only to borrow its error code and text, so that
    // the message quotes the same ones as a real failure.
    const kem::exception::PathTooLong error(tooLong.path.CStr());
    Put(out, kCauseLogFileUnusable,
        "%s cannot exist: its %s has %zu bytes, more than the %zu a %s takes; the engine does not "
        "start (error 0x%08X, %s), and nothing is logged; give the program a shorter name, or "
        "the log a shorter directory",
        tooLong.path.CStr(), tooLong.name ? "name" : "path", tooLong.length, tooLong.limit,
        tooLong.name ? "file system" : "path", error.GetErrorCode(), error.what());
    return true;
}

bool DiagnoseConfigFile(const char* path, const ConfigFileCheck& check, int32_t readStatus,
                        LogwellDiagnosis* out) {
    // The tests follow the order in which the file is used: opened, trusted, read. The first step
    // that failed is the finding, and readStatus means something only when the earlier ones
    // passed.
    if (check.open == osdep::ReadOnlyFile::SymbolicLink) {
        Put(out, kCauseConfigLink,
            "the configuration file %s is a symbolic link, which the library does not follow: "
            "every option takes its default; put the file itself at %s",
            path, path);
        return true;
    }
    if (check.open == osdep::ReadOnlyFile::NotOpened) {
        Put(out, kCauseConfigUnreadable,
            "the configuration file %s exists but this user cannot open it (%s): every option "
            "takes its default; let this user read it (chmod a+r %s)",
            path, strerror(check.openError), path);
        return true;
    }
    // Any other way of not being opened is no finding.
    if (check.open != osdep::ReadOnlyFile::Opened) {
        return false;
    }
    if (!check.Usable()) {
        // Root's ownership makes the file count for the programs of every user.
        char fix[2 * 4096 + 64] = "";
        // Both remedies can be needed at once. A file with another owner and mode 0666 gets "run
        // as root: chown root F && chmod o-w F"; if only the mode is wrong, the text is "run:
        // chmod o-w F".
        if (check.trust == osdep::FileOwnedByOtherUser) {
            snprintf(fix, sizeof fix, "run as root: chown root %s", path);
        }
        // 0002 is the write permission for others: 0666 has it, 0644 does not.
        if ((check.ownership.mode & 0002) != 0) {
            const size_t used = strlen(fix);
            snprintf(fix + used, sizeof fix - used, "%schmod o-w %s", used == 0 ? "run: " : " && ",
                     path);
        }
        Put(out, kCauseConfigNotTrusted,
            "the configuration file %s is not used: it is owned by user %u with mode %04o, and "
            "the library reads it only when root or the program's own user (here user %u) owns it "
            "and no other user may write it; every option takes its default. To use it, %s",
            path, check.ownership.owner, check.ownership.mode, check.effectiveUser, fix);
        return true;
    }
    if (readStatus == IniUnsupportedEncoding) {
        Put(out, kCauseConfigEncoding,
            "the configuration file %s starts with a UTF-16 or UTF-32 byte-order mark: the library "
            "reads nothing from it and every option takes its default; save it as UTF-8 or ASCII",
            path);
        return true;
    }
    return false;
}

// The value has to arrive quoted already, as QuoteText makes it. The sentence ends without a full
// stop because DiagnoseConfiguration continues it with its advice.
void FormatOutOfRange(char* out, size_t capacity, const char* key, const char* quotedValue) {
    snprintf(out, capacity,
             "%s = %s is out of range (a whole number from -2147483648 to 2147483647 is needed): "
             "the engine does not start",
             key, quotedValue);
}

// Goes from the most specific cause of a failed start to the most general, then looks at the
// directory and the log whatever the status. explained records whether a finding accounts for the
// status, so that the later, vaguer ones are left out. The result is the number of findings, which
// may exceed capacity.
uint32_t Diagnose(const WideString& program, int32_t engineStatus, uint32_t flags,
                  LogwellDiagnosis* records, uint32_t capacity) noexcept {
    Findings findings(records, capacity);
    try {
        const NarrowString configPath = ConfigFilePath();
        LogwellDiagnosis finding;
        bool explained = DiagnoseConfiguration(configPath.CStr(), engineStatus, findings);
        const LogFilePaths paths = GetLogFilePaths(program);
        // Without a program name the log's own path is not judged.
        const bool tooLong = !program.IsEmpty() && DiagnoseTooLongPath(paths, 1, &finding);
        if (tooLong) {
            findings.Add(finding);
            // The long path is reported in any case, but it explains the failure only when the
            // status is the one for long paths; with another status the search for the cause goes
            // on.
            explained = explained || engineStatus == kStatusPathTooLong;
        }
        if (engineStatus != kStatusSuccess && !explained) {
            // The lock files are examined only for the statuses that a failure on them can give.
            // The && keeps DiagnoseLocking from adding a finding for any other status.
            explained =
                (engineStatus == kStatusAccessDenied ||
                 engineStatus == kStatusObjectAlreadyExists ||
                 engineStatus == kStatusFileNotFound || engineStatus == kStatusSystemError) &&
                DiagnoseLocking(paths, findings);
        }
        // The last resort, so that a failed start never goes without an explanation of its status.
        if (engineStatus != kStatusSuccess && !explained) {
            const char* meaning = MeaningOf(engineStatus);
            Put(&finding, kCauseEngineNotStarted,
                "the engine did not start (status 0x%08X%s%s): nothing is logged; logwell-config "
                "shows what the library makes of %s and of the paths",
                static_cast<uint32_t>(engineStatus), meaning != nullptr ? ": " : "",
                meaning != nullptr ? meaning : "", configPath.CStr());
            findings.Add(finding);
        }
        const NarrowString directory = osdep::PathWideToNarrow(paths.directory);
        if (DiagnoseLogDirectory(directory.CStr(), &finding)) {
            // The log is examined only when its directory is in order, since otherwise both
            // findings would have the same cause; one already reported as too long is skipped as
            // well. The narrow path is a temporary that lasts until the call has returned.
            findings.Add(finding);
        } else if (!program.IsEmpty() && !tooLong &&
                   DiagnoseLogFile(osdep::PathWideToNarrow(paths.log).CStr(), &finding)) {
            findings.Add(finding);
        }
        // The finding about drops describes the bound of a running engine, so it needs a
        // successful start as well as the caller's flag.
        if ((flags & kDiagnoseDrops) != 0 && engineStatus == kStatusSuccess) {
            DiagnoseDrops(configPath.CStr(), findings);
        }
    } catch (...) {
        // Memory or the locale failed: what was found so far stands.
    }
    return findings.Count();
}

Diagnostics* Diagnostics::Instance() noexcept {
    // Placement into static storage: the object is never destroyed.
    alignas(Diagnostics) static unsigned char storage[sizeof(Diagnostics)];
    // The language runs this initialisation once, even when several threads arrive together. Only
    // the pointer is a static object, so nothing is torn down at exit, and destructors that run
    // then can still use the instance.
    static Diagnostics* const instance = new (storage) Diagnostics();
    return instance;
}

uint32_t Diagnostics::Diagnose(int32_t engineStatus, uint32_t flags, LogwellDiagnosis* records,
                               uint32_t capacity) {
    WideString program;
    try {
        program = osdep::GetExeName();
    } catch (...) {
        // Without the program's name the log file itself is not looked at.
    }
    // The qualified name is needed: inside this member, a plain Diagnose would find the member
    // itself and not the function of the namespace.
    return ::ox::logwell::Diagnose(program, engineStatus, flags, records, capacity);
}

}  // namespace logwell
}  // namespace ox
