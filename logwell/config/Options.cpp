// Options: the option table, its one-time loading from "logwell.ini", the header and footer switch
// and the configuration object. See Options.h for the threading contract.
#include "logwell/config/Options.h"

#include <atomic>
#include <new>

#include "kem/osdep/AtFork.h"
#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/StringToInteger.h"
#include "kem/osdep/path.h"
#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

using kem::NarrowString;
using kem::WideString;
using kem::osdep::CriticalSection;
using kem::osdep::CriticalSectionLock;

const char kOptionsSection[] = "Logwell";

namespace {

// The accepted values of "TraceLog_LineFormat", in the order of LineFormat.
const char* const kLineFormatWords[] = {"Classic", "ISO", "JSON", nullptr};

}  // namespace

// Texts empty, integers 0 and booleans true until loaded.
OptionEntry optionTable[kOptionCount] = {
    {WideString(), 0, true, OptionKindBoolean, "TraceLog_LogTagNames", "False"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogBufferFactory_BuffersToCache", "5"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogBufferFactory_PruningTimerSecs", "10"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogBufferFactory_InitialReserveCount", "128"},
    {WideString(), 0, true, OptionKindBoolean, "TraceLog_WriteLogHeaderFooter", "False"},
    {WideString(), 0, true, OptionKindInteger, "TraceLog_MaxAllocatedBytes", "512000"},
    {WideString(), 0, true, OptionKindInteger, "TraceLog_MaxFileSizeBytes", "65536"},
    {WideString(), 0, true, OptionKindBoolean, "TraceLog_FlushAfterEveryWrite", "False"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogThread_MaxMessagesPerYield", "50"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogThread_QueuedMessagesThreshold", "20"},
    {WideString(), 0, true, OptionKindInteger, "TraceLogThread_FlushTimerSecs", "10"},
    {WideString(), 0, true, OptionKindBoolean, "TraceLog_RotateByRename", "False"},
    {WideString(), 0, true, OptionKindInteger, "TraceLog_BackupCount", "1"},
    {WideString(), 0, true, OptionKindBoolean, "TraceLog_LogDroppedCount", "False"},
    {WideString(), 0, true, OptionKindWord, "TraceLog_LineFormat", "Classic", kLineFormatWords},
};

namespace {

// Written with release once loading has run to its end, read with acquire, so that a thread that
// sees it true also sees the loaded table.
std::atomic<bool> optionsLoaded(false);

// Guarded by OptionsMutex(): cleared at the first engine start.
bool headerFooterChangeable = true;

// The options lock, a leaf lock. It is made once and never destroyed, because a client's static
// destructor may reach it after the library's own exit handlers have run.
CriticalSection& OptionsMutex() {
    static CriticalSection* const mutex = new CriticalSection();
    // Held across fork, so that a child never finds it held by a thread it does not have.
    static kem::osdep::ForkHeldLock forkHold(*mutex);
    return *mutex;
}

// Builds the lock and the configuration object when the library is loaded, so that later calls
// find them made. Should that run out of memory, the first use tries again.
struct BuildAtLoad {
    BuildAtLoad() {
        try {
            OptionsMutex();
            Options::Instance();
        } catch (...) {
        }
    }
} buildAtLoad;

// The index of text among words (without regard to letter case), or -1.
int32_t WordIndex(const char* const* words, const WideString& text) {
    for (int32_t i = 0; words != nullptr && words[i] != nullptr; ++i) {
        if (kem::CompareNoCase(kem::osdep::NarrowToWide(words[i]), text) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

Options* Options::Instance() {
    // Placement into static storage: the object is never destroyed.
    alignas(Options) static unsigned char storage[sizeof(Options)];
    static Options* const instance = new (storage) Options();
    return instance;
}

void Options::DisableLogHeaderFooter() {
    ::ox::logwell::DisableLogHeaderFooter();
}

Options* LoadOptionsOnce(StatusRecord* status) {
    Options* options = Options::Instance();
    if (optionsLoaded.load(std::memory_order_acquire)) {
        return options;
    }
    CriticalSectionLock hold(OptionsMutex());
    if (!optionsLoaded.load(std::memory_order_relaxed)) {
        if (status != nullptr && status->code < 0) {
            return options;
        }
        LoadOptions(status);
        optionsLoaded.store(true, std::memory_order_release);
    }
    return options;
}

void LoadOptions(StatusRecord* status) {
    if (status != nullptr && status->code < 0) {
        return;
    }
    IniReaderHolder reader(IniReader::Create());
    if (reader.Get() != nullptr) {
        kem::osdep::ReadOnlyFile file;
        if (OpenConfigFile(ConfigFilePath().CStr(), file).Usable()) {
            // The outcome is not examined: a file that cannot be read leaves the reader empty.
            reader.Get()->ReadFromOpenFile(file);
        }
    }
    LoadOptionsFrom(reader.Get());
}

ConfigFileCheck OpenConfigFile(const char* path, kem::osdep::ReadOnlyFile& file) {
    ConfigFileCheck check = {};
    check.effectiveUser = kem::osdep::EffectiveUserId();
    check.open = file.Open(path, false);
    check.openError = file.Error();
    if (check.open == kem::osdep::ReadOnlyFile::Opened) {
        check.ownership = file.Ownership();
        check.trust = kem::osdep::JudgeFileTrust(check.ownership, check.effectiveUser);
        if (check.trust != kem::osdep::FileTrusted) {
            file.Close();
        }
    }
    return check;
}

void LoadOptionsFrom(IniReader* reader) {
    for (OptionEntry& entry : optionTable) {
        LoadOption(entry, reader);
    }
}

bool LoadOption(OptionEntry& entry, IniReader* reader) {
    // Values are delivered cut to 255 bytes.
    char buffer[256];
    int32_t found = reader != nullptr ? reader->GetStringIntoBuffer(kOptionsSection, entry.keyName,
                                                                    buffer, sizeof buffer)
                                      : 0;
    WideString text = kem::osdep::NarrowToWide(found == 1 ? buffer : entry.defaultText);
    entry.valueText.Swap(text);
    if (entry.valueKind == OptionKindInteger) {
        entry.intValue = kem::osdep::StringToInteger(entry.valueText);
    } else if (entry.valueKind == OptionKindWord) {
        entry.intValue = WordIndex(entry.words, entry.valueText);
    } else {
        entry.boolValue = kem::CompareNoCase(L"true", entry.valueText.CStr()) == 0;
    }
    return found == 1;
}

NarrowString ConfigFilePath() {
    WideString directory = kem::osdep::JoinPath(kem::osdep::GetPublicAppDataDir(), L"tracelogs");
    return kem::osdep::PathWideToNarrow(kem::osdep::JoinPath(directory, L"logwell.ini"));
}

void DisableLogHeaderFooter() {
    // Reached from clients through the configuration object: nothing may escape.
    try {
        CriticalSectionLock hold(OptionsMutex());
        if (headerFooterChangeable) {
            optionTable[kOptionWriteLogHeaderFooter].boolValue = false;
        }
    } catch (...) {
    }
}

void FreezeLogHeaderFooter() {
    CriticalSectionLock hold(OptionsMutex());
    headerFooterChangeable = false;
}

bool IsLogHeaderFooterEnabled() {
    CriticalSectionLock hold(OptionsMutex());
    return optionTable[kOptionWriteLogHeaderFooter].boolValue;
}

void ResetOptionsForTesting() {
    CriticalSectionLock hold(OptionsMutex());
    for (OptionEntry& entry : optionTable) {
        WideString empty;
        entry.valueText.Swap(empty);
        entry.intValue = 0;
        entry.boolValue = true;
    }
    headerFooterChangeable = true;
    optionsLoaded.store(false, std::memory_order_release);
}

}  // namespace logwell
}  // namespace ox
