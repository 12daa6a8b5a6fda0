// The system's directory schema tables and the other constant lists of the schema tool (schema_tables.cpp).
// Every table ends with an all-zero record; lists end with a null text.
#pragma once

#include <cstdint>

// One attribute type.
struct QPAttr {
    const char* name;
    uint32_t syntax;        // 1 distinguished name, 3 case-ignore string
    uint32_t singleValued;  // 1 single-valued, 0 multi-valued
    uint32_t syncImmediate; // 0: the definition carries X-ARX_NOT_SCHED_SYNC_IMMEDIATE
    const char* description;
    const char* oid;
    const char* guid;
    uint32_t classMask;     // the classes (class bits) whose optional attributes include this one
};

// One object class (the other-class table uses only the name and the bit).
struct QPClass {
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

extern const QPAttr pQPAttrs[];
extern const QPClass pQPClasses[];
extern const QPClass pQPOtherClasses[];
extern const char* const pQPSpecialAttr[];      // empty
extern const char* const ppszModuleSettings[];  // the file module's default settings
extern const char* const ppszInfoDisplay[];     // a policy's default information display list
