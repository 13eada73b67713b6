// IniStorage: the INI reader's memory of sections and entries, for the reader's own files. Every
// name, value, entry, section and list comes from malloc/realloc and goes back with free; nothing
// raises. Names are compared with IniNamesEqual; the reader's sections and each section's entries
// are found through an IniNameIndex, so that a lookup takes one step however many there are.
#ifndef LOGWELL_CONFIG_INISTORAGE_H
#define LOGWELL_CONFIG_INISTORAGE_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

// A NUL-terminated copy of length bytes, or null when memory runs out.
char* CopyIniText(const char* text, size_t length);

// Frees an entry with its name and value.
void FreeIniEntry(IniEntry* entry);

// Frees every section of the reader and leaves it without sections and without a cached section.
void FreeIniSections(IniReader* reader);

// The section or entry of that name, or null. Where two entries have equal names (multi-line
// joining can make that), the earlier one.
IniSection* FindIniSection(const IniReader* reader, const char* name);
IniEntry* FindIniEntry(const IniSection* section, const char* name);

// Indexes the section's entries afresh, after entries were renamed or removed.
void ReindexIniEntries(IniSection* section);

// Makes the section of that name current, adding it at the end when it is new.
int32_t OpenIniSection(IniReader* reader, const char* name, IniSection** current);

// Stores the value under key in section: a repeated key keeps its place and first spelling and
// takes the new value. report->kind becomes IniLineEntryAdded or IniLineEntryReplaced and
// report->entry the entry that took the value. Nothing changes when memory runs out.
int32_t StoreIniEntry(IniSection* section, const char* key, const char* value, size_t valueLength,
                      IniLineReport* report);

}  // namespace logwell
}  // namespace ox

#endif
