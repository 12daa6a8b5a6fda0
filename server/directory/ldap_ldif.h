// LDIF (RFC 2849) applied to an LDAP server by the LDAP back-end: the reader (physical lines, records,
// logical lines with continuations, attribute lines with plain, base64 and "file://" values) and the apply,
// which sends each record as one add or modify on the request's session and reports failed records to the
// application callback. A "file://" value reads a local file by its absolute path: an LDIF is an
// administrator's file and may name any file the process can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/base/files.h"
#include "server/directory/directory.h"

// What the application callback receives with code 19 (failed add) or 20 (failed modify).
struct DirLdifFailure {
    uint32_t code;              // the directory layer's code of the LDAP failure
    const char* attribute;      // the current attribute name, or null
    const char* dn;             // the record's DN, or "Unknown"
};
inline constexpr uint16_t DIR_CB_LDIF_ADD_FAILED = 19;
inline constexpr uint16_t DIR_CB_LDIF_MODIFY_FAILED = 20;

// Non-zero: ldif_parse_line prints why it refused a line on standard output.
extern int ldif_debug;

// Applies the LDIF file at `path` on the request's session. `callback` (may be null) hears of each failed
// record; the apply goes on after a failed record only when `continueFlag` is set, the callback answered 0
// and the failure was 68 (entry exists) or 20 (value exists). Results: 0 when every record was applied;
// the code of the first LDAP failure; 0xA701 null request or path; 0xAD01 no session; 0xAD02 Active
// Directory; the file layer's code when the file cannot be opened; 0xAD13 a line that cannot be parsed (or
// a DN longer than 271 characters); 0xAD27 an unknown change type. "<schemaDn>" in a type or a plain value
// is replaced by the server's subschema entry DN.
RESULT DirLDAPApplyLdif(DirRequest* request, DirAppCallback callback, uintptr_t callbackValue, const char* path,
                        int continueFlag);

// Reads one physical line into `buffer` (`size` bytes, at least 4), stored with one "\n" and a NUL;
// *length includes the "\n". A line longer than size - 3 bytes is cut there (*cut set, when given) and
// the rest comes with the next call. 0x8205 with the line when it ended the file.
RESULT DirLDIFReadLine(KTRIO_HANDLE* file, char* buffer, size_t size, size_t* length, bool* cut = nullptr);
// Reads one record (its physical lines, record-number line dropped) into `record`; *lines counts the
// lines read. 0, 0x8205 for the file's last record, 0xAD04 when no record was left.
RESULT DirLDIFReadRecord(KTRIO_HANDLE* file, uint32_t* lines, std::string& record);
// The next logical line of a record (continuations joined, comments and "-" lines skipped), worked in
// place from *cursor; null at the end of the record.
char* DirLDIFNextLine(char** cursor);
// Splits one logical line into a new type and value (malloc'd, the value NUL-terminated after its
// length). 0, or -1 when the line cannot be parsed.
int ldif_parse_line(const char* line, char** type, char** value, int* length);
// The value separator of the line is "::".
bool DirLDIFIsBase64(const char* line);
// Reads the file a "file://" URL names ("file:///abs/path" or "file://localhost/abs/path"; "%xx" decoded)
// into a new malloc'd block. 0, or -1 on any failure.
int DirLDIFReadFileUrl(const char* url, char** content, int* length);
// "add" 0, "delete" 1, "replace" 2, "modify" -1 (case-insensitive); others 0xAD27.
RESULT DirLDIFChangeOp(const char* word, int* op);
// One modification of a record: its operation (0 add, 1 delete, 2 replace), whether its values came in
// base64, the attribute type and the values.
struct DirLdifModification {
    int op = 0;
    bool binary = false;
    std::string type;
    std::vector<std::string> values;
};
// One record as the apply sends it: an add of the entry `dn`, or a modify of it.
struct DirLdifChange {
    std::string dn;
    bool isAdd = true;
    std::string attribute;  // the attribute of the last add/delete/replace line
    std::vector<DirLdifModification> mods;
};
// Reads the logical lines of one record (worked in place) into *change; *op carries the change
// operation over from one record to the next. "<schemaDn>" becomes `schemaDn` (null: left alone). 0,
// 0xAD13 for a line that cannot be parsed or a DN longer than 271 characters, 0xAD27 for an unknown change
// type.
RESULT DirLDIFParseRecord(char* record, const char* schemaDn, int* op, DirLdifChange* change);
// Replaces the placeholder "<schemaDn>" in `text` by `replacement`, keeping what follows it.
void DirLDIFSubstitute(const char* replacement, std::string& text);
