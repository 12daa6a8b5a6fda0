// Field arrays: the tagged records that carry every request, reply, setting, directory entry, search
// filter and modification list of the server programs (and, in the Windows build, of the client engine).
//
// A field array is a vector of FIELD entries ended by an entry with a null tag, referred to by the address
// of its first entry (null is an empty array). The vector is one memory-manager block, locked for its whole
// life; tags, texts and byte values are field-allocator blocks (field_allocator.h). An array holds at most
// 5863 fields. A twin family (N_FIELD, routines prefixed N_) keeps arrays with 16-bit numeric tags, and
// object lists (FIELD_OBJECT) carry the entries of directory searches.
//
// Ownership: whoever holds the array pointer owns the array, its tags and every owned value (see the
// types below); handing the pointer on hands the ownership on. Copies are deep. Tags are compared without
// regard to case (UTF8StrCmp).
//
// Thread safety: arrays have no lock; an array belongs to one thread at a time, or to a structure whose
// own lock its users hold. Routines on different arrays may run on any threads at once.
//
// Results are 16-bit codes, 0 = success (result_codes.h: 0xAB01 no field-allocator memory, 0xAB03 unknown
// type, 0xAB04 too many fields, 0xAB05 too many objects, 0xAB07 field not found, 0xAB08 bad call, KTRMM_ERR_MEMORY
// memory-manager failure). No routine leaves an array unterminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/result_codes.h"
#include "server/base/types.h"

// Value types: what the value word holds, and whether the field owns it.
inline constexpr uint8_t FT_UNRESOLVED = 0;  // look the type up by tag in TypesAndNames
inline constexpr uint8_t FT_BYTES = 2;       // owned field-allocator block of `size` bytes
inline constexpr uint8_t FT_SB = 3;          // signed counterpart of FT_UB, in place
inline constexpr uint8_t FT_UB = 4;          // unsigned 8-bit number, in place (tags "_UB_")
inline constexpr uint8_t FT_SW = 5;          // signed counterpart of FT_UW, in place
inline constexpr uint8_t FT_UW = 6;          // unsigned 16-bit number, in place (tags "_UW_")
inline constexpr uint8_t FT_SD = 7;          // signed 32-bit number, in place
inline constexpr uint8_t FT_UD = 8;          // unsigned 32-bit number, in place (tags "_UD_")
inline constexpr uint8_t FT_FA = 9;          // owned nested field array (tags "_FA_", "_AA_")
inline constexpr uint8_t FT_SZ = 10;         // owned NUL-terminated UTF-8 text (tags "_SZ_")
inline constexpr uint8_t FT_B = 11;          // boolean: 0 or not 0, in place (tags "_B_")
inline constexpr uint8_t FT_MULTI = 12;      // owned nested field array of the values, each with the tag
inline constexpr uint8_t FT_DN = 13;         // owned distinguished-name text, as FT_SZ
inline constexpr uint8_t FT_MEMORY = 14;     // owned memory-manager block (MM_VOID)
inline constexpr uint8_t FT_NFA = 15;        // owned nested numeric-tag array (N_FIELD)
inline constexpr uint8_t FT_REF = 16;        // reference the array does not own (tags "_H_")

// Method codes: what the receiver does with a field. The array routines interpret only FM_IGNORE.
inline constexpr uint8_t FM_PLAIN = 0;              // plain value or filter text
inline constexpr uint8_t FM_IGNORE = 1;             // skipped by every consumer
inline constexpr uint8_t FM_DELETE_VALUES = 2;      // modification: delete these values
inline constexpr uint8_t FM_REMOVE_ATTRIBUTE = 3;   // modification: remove the attribute
inline constexpr uint8_t FM_EQUAL = 4;              // filter: attribute equals value
inline constexpr uint8_t FM_ADD_VALUES = 5;         // modification: add these values
inline constexpr uint8_t FM_REPLACE_VALUES = 6;     // modification: replace the values
inline constexpr uint8_t FM_GREATER_OR_EQUAL = 10;  // filter
inline constexpr uint8_t FM_LESS_OR_EQUAL = 12;     // filter
inline constexpr uint8_t FM_NOT_EQUAL = 14;         // filter
inline constexpr uint8_t FM_PRESENT = 15;           // filter: attribute present
inline constexpr uint8_t FM_ABSENT = 16;            // filter: attribute absent
inline constexpr uint8_t FM_CONTAINS = 17;          // filter: attribute contains value
inline constexpr uint8_t FM_BEGINS_WITH = 19;       // filter
inline constexpr uint8_t FM_ENDS_WITH = 20;         // filter
inline constexpr uint8_t FM_NOT = 40;               // filter: nested group (FT_FA), not
inline constexpr uint8_t FM_OR = 41;                // filter: nested group (FT_FA), or
inline constexpr uint8_t FM_AND = 42;               // filter: nested group (FT_FA), and

// The method code carried as one letter in the client/server request form; any other letter gives 0.
constexpr uint8_t FieldMethodFromLetter(char letter)
{
    struct Letter {
        char letter;
        uint8_t method;
    };
    constexpr Letter kLetters[] = {
        {'2', FM_DELETE_VALUES},
        {'3', FM_REMOVE_ATTRIBUTE},
        {'G', FM_EQUAL},
        {'1', FM_ADD_VALUES},
        {'F', FM_REPLACE_VALUES},
        {'E', FM_GREATER_OR_EQUAL},
        {'D', FM_LESS_OR_EQUAL},
        {'C', FM_NOT_EQUAL},
        {'B', FM_PRESENT},
        {'A', FM_ABSENT},
        {'9', FM_CONTAINS},
        {'8', FM_BEGINS_WITH},
        {'7', FM_ENDS_WITH},
        {'6', FM_NOT},
        {'5', FM_OR},
        {'4', FM_AND},
    };
    for (const Letter& entry : kLetters)
        if (entry.letter == letter) return entry.method;
    return FM_PLAIN;
}

// Most fields an array (or object list) can hold; its vector then has one more entry for the terminator.
inline constexpr uint16_t FIELD_MAX_FIELDS = 5863;
// Tag of a placeholder left by BlankField (compared without regard to case).
inline constexpr const char* FIELD_BLANK_TAG = "F_BLANK";
// Tag of a placeholder left by N_BlankField.
inline constexpr uint16_t N_FIELD_BLANK_TAG = 0xFFFF;

// One field. The value word is pointer-sized: numbers of types 3-8 and 11 are held in place (compared on
// their low 32 bits), every other type holds a pointer or handle at full width.
struct FIELD {
    char* tag;            // own copy; null ends the array
    uint16_t size;        // bytes of an FT_BYTES value; for texts 0 or length + 1; else carried along
    uint8_t method;       // FM_ code
    uint8_t flags;        // group number (e.g. the directory server of a setting); never interpreted here
    uintptr_t value;      // number in place, or pointer, by type
    uint8_t type;         // FT_ code
    MM_VOID arrayHandle;  // first entry only: the memory-manager handle of the vector
};

// A field of a numeric-tag array: tag 0 ends the array, 0xFFFF marks a placeholder.
struct N_FIELD {
    uint16_t tag;
    uint16_t size;
    uint8_t method;
    uint8_t flags;
    uintptr_t value;      // FT_FA/FT_MULTI values are named arrays, FT_NFA values numeric ones
    uint8_t type;         // never 0: numeric tags have no type table
    MM_VOID arrayHandle;  // first entry only
};

// One entry of an object list: a null class ends the list.
struct FIELD_OBJECT {
    char* objectClass;   // own copy ("*" when the directory layer does not know the class)
    char* objectName;    // own copy: the entry's distinguished name
    FIELD* fields;       // owned field array
    MM_VOID listHandle;  // first entry only
};

// One entry of TypesAndNames.
struct FIELD_TYPE_NAME {
    uint32_t type;
    const char* tag;
};
// The types of the generic settings tags, matched case-sensitively; ended by an entry with a null tag.
extern const FIELD_TYPE_NAME TypesAndNames[];

// The type of `tag` from TypesAndNames, or 0 when unknown (or listed with type 0).
uint8_t FieldType(const char* tag);

// ---- Building ------------------------------------------------------------------------------------------

// Appends a field with a new copy of `tag`; creates the array when *array is null and may move it (the
// pointer is updated). Type 0 is resolved from TypesAndNames. On success the array owns `value` (per type:
// a field-allocator block, a field array, a memory block); on failure the caller still does and the array
// is unchanged (its vector may have grown). 0xAB08 null array address or tag; 0xAB03 unknown type;
// 0xAB04 the array is full; KTRMM_ERR_MEMORY no vector; 0xAB01 no tag copy.
RESULT AddField(FIELD** array, const char* tag, uint16_t size, uint8_t method, uint8_t flags, uintptr_t value,
                uint8_t type);
// As AddField, but reuses the first "F_BLANK" placeholder (freeing it) when there is one; type 0 is kept
// as 0 there (it must still be resolvable, else 0xAB03).
RESULT AddToUnusedField(FIELD** array, const char* tag, uint16_t size, uint8_t method, uint8_t flags,
                        uintptr_t value, uint8_t type);
// Appends a deep copy of `field` (tag, size, method, flags, type and value). Errors as AddField and the
// copy; on failure nothing is left behind. May normalise the size of a text `field` (see CopyField).
RESULT AppendCopyField(FIELD** array, FIELD* field);

// ---- Freeing -------------------------------------------------------------------------------------------

// Frees every owned value (nested arrays too), every tag and the vector, and clears *array. Null array
// address or array: nothing. Returns 0.
RESULT FreeFields(FIELD** array);
// Frees the tags and the vector but not the values (after they were handed on); clears *array. Returns 0.
RESULT MemFreeFields(FIELD** array);
// Frees the value by type and the tag and clears both (numbers and references too; a memory handle only
// when its free succeeds); size unchanged. Inside an array this ends the array at this entry.
// Null field: nothing. Returns 0.
RESULT FreeField(FIELD* field);
// Frees the value by type (an owned pointer is cleared; a memory handle only when its free succeeds) and
// sets the size to 0; the tag stays. Returns 0.
RESULT FreeFieldValue(FIELD* field);
// Turns the field into an "F_BLANK" placeholder: FreeField, then method 1, type 10; size unchanged.
// 0xAB01 when the tag copy fails (the field is then unchanged). Null field: 0xAB08.
RESULT BlankField(FIELD* field);
// FreeField, then moves every following entry (with the terminator) one place down; the vector's handle
// stays in the first entry. Null field: nothing. Returns 0.
RESULT RemoveField(FIELD* field);

// ---- Finding and counting ------------------------------------------------------------------------------

// The first field whose tag equals `tag` without regard to case, or null. *multiValued (may be null) is
// set to 1 when that field has type 12, else 0.
FIELD* LocateField(const char* tag, FIELD* array, int* multiValued);
// As LocateField without the flag.
FIELD* LocateFieldExact(const char* tag, FIELD* array);
// 1 when field, its tag and `tag` are not null and equal without regard to case, else 0.
int IsField(const FIELD* field, const char* tag);
// Entries before the terminator (0 for null).
uint16_t CountFields(const FIELD* array);
// Entries whose method is not 1.
uint16_t CountUsedFields(const FIELD* array);
// Entries with a non-zero value word and method not 1, and with `tag` (any case) unless it is null.
uint16_t CountValidFields(const char* tag, const FIELD* array);

// ---- Copying -------------------------------------------------------------------------------------------

// A new zero-filled vector for CountFields(source) + 1 entries into *newArray (its handle recorded, no
// fields in it yet); the caller fills it and owns it. 0xAB08 null address; KTRMM_ERR_MEMORY no vector.
RESULT CloneFields(const FIELD* source, FIELD** newArray);
// Deep copy of `source` into *newArray (null source: an empty, null copy). The caller owns the copy.
// On failure *newArray is null and nothing is left behind. May normalise text sizes in `source`.
RESULT CopyFieldArray(FIELD** newArray, FIELD* source);
// As CopyFieldArray; with `copyBlanks` 0 the "F_BLANK" placeholders are left out.
RESULT CopyFieldArrayBlanks(FIELD** newArray, FIELD* source, int copyBlanks);
// Copies type (type 0 resolved), flags, method, a new tag copy and a deep copy of the value into
// `destination`, whose previous contents are overwritten, not freed. A text `source` first has its size
// normalised to its length + 1 (0 when it has no value or the length does not fit in 16 bits); the copy
// always holds the whole text and its NUL. On failure `destination` holds no owned value or tag.
// 0xAB08 null field; 0xAB01, KTRMM_ERR_MEMORY no memory.
RESULT CopyField(FIELD* source, FIELD* destination);
// Copies type (type 0 resolved), size and a deep copy of the value; tag, method and flags of `destination`
// stay, its old value is overwritten, not freed. A text `source` of size 0 gets its length + 1; the copy's
// size is its length + 1. On failure `destination` is untouched. Errors as CopyField.
RESULT CopyFieldValue(FIELD* source, FIELD* destination);
// Copies the value of the first field tagged `tag` in `source` into *destination: replaces the value, size
// and type of the destination's field with that tag (its old value freed), else appends a field (method 0,
// flags 0). 0xAB07 null source or no such field; 0xAB08 null destination address or tag; else as AddField.
RESULT CopySingleField(const char* tag, FIELD* source, FIELD** destination);
// Allocates `length` + 1 zero-filled bytes (length 0: the text's length) into *pointer and copies the
// bytes, so the copy is always NUL-terminated; the caller frees it with MemFree_t. A null `bytes` leaves
// *pointer alone and returns 0. 0xAB08 null pointer address; 0xAB01 no memory.
RESULT CopyValue(char** pointer, const void* bytes, uint16_t length);

// ---- Text and comparison -------------------------------------------------------------------------------

// SingleValuetoStringRadix with radix 10.
RESULT SingleValuetoString(const FIELD* field, char** text);
// A new text of the field's value in *text (free it with MemFree_t): numbers in `radix` (10, 16, 17, 95 as
// the number writers take them), booleans "TRUE"/"FALSE", texts and bytes copied, memory handles as
// unsigned numbers at full width, other types an empty text. 0xAB08 null field or text address; 0xAB01
// no memory; the number writer's error (then *text is untouched).
RESULT SingleValuetoStringRadix(const FIELD* field, uint16_t radix, char** text);
// 1 when tags are equal without regard to case, types are equal and the values are equal (texts without
// regard to case, bytes by content, numbers on their low 32 bits, others by value word); else 0.
int CompareFields(const FIELD* a, const FIELD* b);

// ---- Object lists --------------------------------------------------------------------------------------

// Appends an entry with own copies of `objectClass` and `objectName` (may be null) and takes over `fields`
// on success (on failure the caller keeps it). Creates the list when *list is null. 0xAB08 null list
// address or class; 0xAB05 the list holds 5863 entries; KTRMM_ERR_MEMORY no vector; 0xAB01 no text copy.
RESULT F_AddObject(FIELD_OBJECT** list, const char* objectClass, const char* objectName, FIELD* fields);
// Frees every entry's field array, name and class and the vector; clears *list. Returns 0.
RESULT FreeObjects(FIELD_OBJECT** list);
// Entries before the one with a null class (0 for null).
uint16_t CountObjects(const FIELD_OBJECT* list);

// ---- Numeric-tag arrays --------------------------------------------------------------------------------
// As the named routines, with these differences: tags are numbers (0 ends, 0xFFFF is a placeholder) and
// compared as numbers; there are no tag copies; type 0 is never resolved. N_AddField and
// N_AddToUnusedField refuse type 0 with 0xAB03 and tag 0 (the terminator) with 0xAB08.

RESULT N_AddField(N_FIELD** array, uint16_t tag, uint16_t size, uint8_t method, uint8_t flags,
                  uintptr_t value, uint8_t type);
RESULT N_AddToUnusedField(N_FIELD** array, uint16_t tag, uint16_t size, uint8_t method, uint8_t flags,
                          uintptr_t value, uint8_t type);
RESULT N_AppendCopyField(N_FIELD** array, N_FIELD* field);
RESULT N_FreeFields(N_FIELD** array);
RESULT N_MemFreeFields(N_FIELD** array);
RESULT N_FreeField(N_FIELD* field);
RESULT N_FreeFieldValue(N_FIELD* field);
RESULT N_BlankField(N_FIELD* field);
RESULT N_RemoveField(N_FIELD* field);
N_FIELD* N_LocateField(uint16_t tag, N_FIELD* array, int* multiValued);
int N_IsField(const N_FIELD* field, uint16_t tag);
uint16_t N_CountFields(const N_FIELD* array);
uint16_t N_CountUsedFields(const N_FIELD* array);
// Entries with a non-zero value word and method not 1, and with `tag` unless it is 0.
uint16_t N_CountValidFields(uint16_t tag, const N_FIELD* array);
RESULT N_CloneFields(const N_FIELD* source, N_FIELD** newArray);
RESULT N_CopyFieldArray(N_FIELD** newArray, N_FIELD* source);
RESULT N_CopyFieldArrayBlanks(N_FIELD** newArray, N_FIELD* source, int copyBlanks);
RESULT N_CopyField(N_FIELD* source, N_FIELD* destination);
RESULT N_CopyFieldValue(N_FIELD* source, N_FIELD* destination);
int N_CompareFields(const N_FIELD* a, const N_FIELD* b);
