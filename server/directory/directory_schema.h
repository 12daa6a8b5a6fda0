// The front routines of schema definition: one attribute type or class defined, removed or changed, and
// checks of what the directory has, on a pooled connection of either back-end. Each checks its arguments
// (0xA701 when a required one is missing), calls the schema operation of the connection's back-end and on
// success records the time as the connection's last use; the back-ends' codes pass through unchanged. A
// handle of a type that has no schema operations answers 0. Lists are null-ended arrays of names (null:
// not given).
//
// The identity that may change the schema: over LDAP the pool settings F_SZ_SCHEMA_USER and
// F_SZ_SCHEMA_PASSWORD (else the connection's own), on the direct-access back-end the identity its
// sessions are logged in as; the directory's access rules decide.
//
// The routines of whole schema tables (DirSchemaExtend, DirSchemaRemove, DirSchemaCheck) run the single
// steps over an application's tables of attribute types and classes and report each problem to the
// application callback of the connection's handle (codes and record below).
#pragma once

#include <cstdint>

#include "server/directory/directory.h"

// Syntax 1 distinguished name or 3 case-insensitive text (the direct-access back-end takes no other). The
// description (LDAP only) and object identifier may be null; the schema GUID is taken by neither back-end.
RESULT DirSchemaDefineAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued,
                                int syncImmediate, const char* description, const char* oid, const char* guid);
RESULT DirSchemaRemoveAttribute(DirConnection* conn, const char* name);
RESULT DirSchemaDefineClass(DirConnection* conn, const char* className, int container, int effective,
                            const char* superClass, const char* const* containment, const char* naming,
                            const char* const* mandatory, const char* const* optional, const char* description,
                            const char* oid, const char* guid);
// Adds the attribute to the class's optional attributes, or removes it from them.
RESULT DirSchemaAddClassAttribute(DirConnection* conn, const char* attribute, const char* className);
RESULT DirSchemaRemoveClassAttribute(DirConnection* conn, const char* attribute, const char* className);
RESULT DirSchemaRemoveClass(DirConnection* conn, const char* className);
// *exists 0 when there is no such definition; *matches (optional) when it has the syntax and the
// single-valued flag asked for.
RESULT DirSchemaCheckAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued,
                               int* exists, int* matches);
// *matches (optional; needs the superclass) when flags, superclass, naming attribute (when given) and the
// containment classes (when given) agree and the mandatory attributes are the same set.
RESULT DirSchemaCheckClass(DirConnection* conn, const char* className, int container, int effective,
                           const char* superClass, const char* const* containment, const char* naming,
                           const char* const* mandatory, int* exists, int* matches);
// *present when the class takes the attribute, *optional (optional) when only as an optional one.
RESULT DirSchemaClassHasAttribute(DirConnection* conn, const char* className, const char* attribute, int* present,
                                  int* optional);
// LDAP only (0xA712 on the direct-access back-end): writes back, or drops, the schema a batch cached.
RESULT DirSchemaSave(DirConnection* conn);
RESULT DirSchemaEnd(DirConnection* conn);

// One attribute type of a schema table. A table ends with a record whose name is null.
struct DirSchemaAttrRecord {
    const char* name;
    uint32_t syntax;        // 1 distinguished name, 3 case-ignore string
    uint32_t singleValued;  // 1 single-valued, 0 multi-valued
    uint32_t syncImmediate; // 0: the definition carries X-ARX_NOT_SCHED_SYNC_IMMEDIATE
    const char* description;
    const char* oid;
    const char* guid;
    uint32_t classMask;     // the classes (class bits) whose optional attributes include this one
};

// One object class of a schema table; a table of existing classes uses only the name and the bit. A table
// ends with a record whose name is null. An attribute belongs to a class when its mask meets the class's bit.
struct DirSchemaClassRecord {
    const char* name;
    const char* superClass;
    const char* const* containment;  // null: inherited
    const char* naming;              // null: inherited
    const char* const* mandatory;    // null: inherited
    uint32_t container;              // 0: the definition carries X-ARX_NOT_CONTAINER
    uint32_t effective;              // 0: abstract
    const char* description;
    const char* oid;
    const char* guid;
    uint32_t classBit;
};

// Codes of the application callback for the table routines; the data is a DirSchemaReport.
inline constexpr uint16_t DIR_CB_ATTRIBUTE_MISSING = 7;
inline constexpr uint16_t DIR_CB_CLASS_MISSING = 8;
inline constexpr uint16_t DIR_CB_ATTRIBUTE_WRONG = 9;
inline constexpr uint16_t DIR_CB_CLASS_WRONG = 10;
inline constexpr uint16_t DIR_CB_OPTIONAL_MISSING = 11;
inline constexpr uint16_t DIR_CB_OPTIONAL_IS_MANDATORY = 12;
inline constexpr uint16_t DIR_CB_ATTRIBUTE_NOT_DEFINED = 13;
inline constexpr uint16_t DIR_CB_CLASS_NOT_DEFINED = 14;
inline constexpr uint16_t DIR_CB_OPTIONAL_NOT_ADDED = 15;
inline constexpr uint16_t DIR_CB_ATTRIBUTE_NOT_REMOVED = 16;
inline constexpr uint16_t DIR_CB_CLASS_NOT_REMOVED = 17;
inline constexpr uint16_t DIR_CB_OPTIONAL_NOT_REMOVED = 18;

// What the callback receives: the step's code (0 for a check's finding), the attribute's name or null and
// the class's name or null.
struct DirSchemaReport {
    uint32_t code;
    const char* attribute;
    const char* className;
};

// The table routines' stop rule: after a failed step the callback hears of it; the work stops with the
// step's code when the callback answers non-zero or `continueOnError` is 0. Only the attribute table is
// required (0xA701); the other tables may be null (empty). Over LDAP the work runs in one schema batch.
//
// Extend: defines the attribute types the directory lacks (code 13), the classes with a superclass that it
// lacks (code 14; with the attributes of their bit as optional ones), then adds the missing optional
// attributes of each class's bit to the classes, to the existing classes, and the second table's to the
// classes (code 15); a class that could not be defined is passed over there. 0xAD02 at once, before any
// change, on an Active Directory server.
RESULT DirSchemaExtend(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                       const DirSchemaAttrRecord* secondAttributes, const DirSchemaClassRecord* classes,
                       const DirSchemaClassRecord* existingClasses, int continueOnError);
// The class step of Extend alone: defines the classes with a superclass that the directory lacks, each
// with the attributes of its bit as optional ones (code 14). Both tables are required (0xA701); the
// attribute types must exist already.
RESULT DirSchemaDefineClasses(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                              const DirSchemaClassRecord* classes, int continueOnError);
// Remove: deletes the classes in reverse order (code 17), takes the attributes of each existing class's
// bit out of its optional ones (code 18), then deletes the attribute types (code 16).
RESULT DirSchemaRemove(DirConnection* conn, const DirSchemaAttrRecord* attributes, const DirSchemaClassRecord* classes,
                       const DirSchemaClassRecord* existingClasses, int continueOnError);
// Check: *needed (required) is set to 1 when an attribute type (code 7), a class (code 8) or an optional
// attribute of a class (code 11) is missing. With `compare` a definition that differs is reported too
// (codes 9 and 10, and 12 for an attribute that is mandatory where the table has it optional). A stop
// ends the check with 0xA713 (missing attribute), 0xA714 (missing class), 0xA715 (a definition that
// differs) or 0 (missing optional attribute). A back-end error ends it with that error. An existing class
// that the directory does not have is passed over: it gets nothing, so it needs nothing.
RESULT DirSchemaCheck(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                      const DirSchemaAttrRecord* secondAttributes, const DirSchemaClassRecord* classes,
                      const DirSchemaClassRecord* existingClasses, int compare, int continueOnError, int* needed);
