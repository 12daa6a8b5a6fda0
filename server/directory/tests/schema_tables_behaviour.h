// The schema table routines (extend, check, remove) held to one behaviour on both back-ends, through the
// pool against the private directory server: small tables of two attribute types, two classes and one
// existing class, the reports of the handle's callback and the stop rule.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_schema.h"

namespace dirtest {

// The handle's callback for the table routines: records each of their reports and answers `answer`.
struct SchemaReports {
    using Report = std::tuple<uint16_t, bool, std::string, std::string>;  // code, error set, attribute, class
    std::vector<Report> reports;
    uint32_t answer = 0;

    static uint32_t Record(uintptr_t value, uint16_t code, void* data)
    {
        // The pool's own codes (its monitor's among them) carry other data.
        if (code < DIR_CB_ATTRIBUTE_MISSING || code > DIR_CB_OPTIONAL_NOT_REMOVED) return 0;
        auto* self = reinterpret_cast<SchemaReports*>(value);
        const auto* r = static_cast<const DirSchemaReport*>(data);
        self->reports.emplace_back(code, r->code != 0, r->attribute ? r->attribute : "",
                                   r->className ? r->className : "");
        return self->answer;
    }
    // Listens on the connection's handle from now on, with nothing recorded yet.
    void Listen(DirConnection* conn, uint32_t answerWith)
    {
        reports.clear();
        answer = answerWith;
        ASSERT_EQ(DirSetCallback(conn->dir, &SchemaReports::Record, reinterpret_cast<uintptr_t>(this)), 0);
    }
};

namespace schema_tables {

inline constexpr const char* kText = "qpTableText";
inline constexpr const char* kRef = "qpTableRef";
inline constexpr const char* kSecond = "qpTableSecond";
inline constexpr const char* kBase = "qpTableBase";
inline constexpr const char* kLeaf = "qpTableLeaf";
inline constexpr const char* kExisting = "Organizational Unit";

inline constexpr const char* kContainment[] = {"Organizational Unit", nullptr};
inline constexpr const char* kMandatory[] = {"cn", nullptr};

// qpTableText is optional on the base class and the existing class, qpTableRef on the leaf class, and the
// second table's qpTableSecond on the base class.
inline const DirSchemaAttrRecord kAttributes[] = {
    {kText, 3, 1, 0, "a table text", nullptr, nullptr, 0x1 | 0x4},
    {kRef, 1, 0, 1, nullptr, "1.3.6.1.4.1.32473.1.17.31", nullptr, 0x2},
    {},
};
inline const DirSchemaAttrRecord kSecondAttributes[] = {{kSecond, 3, 0, 1, nullptr, nullptr, nullptr, 0x1}, {}};
inline const DirSchemaClassRecord kClasses[] = {
    {kBase, "top", kContainment, "cn", kMandatory, 1, 1, "a table class", nullptr, nullptr, 0x1},
    {kLeaf, kBase, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, 0x2},
    {},
};
inline const DirSchemaClassRecord kExistingClasses[] = {
    {kExisting, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0x4},
    {},
};

inline RESULT Check(DirConnection* conn, int* needed, const DirSchemaAttrRecord* attributes = kAttributes,
                    int continueOnError = 1)
{
    return DirSchemaCheck(conn, attributes, kSecondAttributes, kClasses, kExistingClasses, 1, continueOnError,
                          needed);
}

inline RESULT Extend(DirConnection* conn, const DirSchemaAttrRecord* attributes = kAttributes,
                     int continueOnError = 1)
{
    return DirSchemaExtend(conn, attributes, kSecondAttributes, kClasses, kExistingClasses, continueOnError);
}

inline RESULT Remove(DirConnection* conn)
{
    return DirSchemaRemove(conn, kAttributes, kClasses, kExistingClasses, 1);
}

}  // namespace schema_tables

// Extend, check and remove with the small tables; the schema identity of `conn` may change the schema.
inline void ExpectSchemaTables(DirConnection* conn)
{
    using namespace schema_tables;
    using Report = SchemaReports::Report;
    SchemaReports log;
    int needed = -1;
    // The second table's attributes are there already; the routines only add them to the classes.
    ASSERT_EQ(DirSchemaDefineAttribute(conn, kSecond, 3, 0, 1, nullptr, nullptr, nullptr), 0);

    // Nothing there yet: the check finds it missing and, told to stop, ends at the first finding.
    log.Listen(conn, 0);
    ASSERT_EQ(Check(conn, &needed), 0);
    EXPECT_EQ(needed, 1);
    EXPECT_EQ(log.reports, (std::vector<Report>{{DIR_CB_ATTRIBUTE_MISSING, false, kText, ""},
                                                {DIR_CB_ATTRIBUTE_MISSING, false, kRef, ""},
                                                {DIR_CB_CLASS_MISSING, false, "", kBase},
                                                {DIR_CB_CLASS_MISSING, false, "", kLeaf},
                                                {DIR_CB_OPTIONAL_MISSING, false, kText, kExisting}}));
    struct StopCase {
        const DirSchemaAttrRecord* attributes;
        uint32_t answer;
        int continueOnError;
        RESULT result;
        uint16_t reported;
    };
    const DirSchemaAttrRecord none[] = {{}};
    for (const StopCase& c : {StopCase{kAttributes, 1, 1, DIR_ERR_CHECK_ATTRIBUTE, DIR_CB_ATTRIBUTE_MISSING},
                              StopCase{kAttributes, 0, 0, DIR_ERR_CHECK_ATTRIBUTE, DIR_CB_ATTRIBUTE_MISSING},
                              StopCase{none, 1, 1, DIR_ERR_CHECK_CLASS, DIR_CB_CLASS_MISSING}}) {
        SCOPED_TRACE(c.answer * 10 + c.continueOnError);
        log.Listen(conn, c.answer);
        needed = -1;
        EXPECT_EQ(Check(conn, &needed, c.attributes, c.continueOnError), c.result);
        EXPECT_EQ(needed, 1);
        ASSERT_EQ(log.reports.size(), 1u);
        EXPECT_EQ(std::get<0>(log.reports[0]), c.reported);
    }

    // Extended, nothing is missing and nothing differs; a second extension changes nothing.
    log.Listen(conn, 1);
    ASSERT_EQ(Extend(conn), 0);
    ASSERT_EQ(Extend(conn), 0);
    ASSERT_EQ(Check(conn, &needed), 0);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(log.reports, std::vector<Report>{});
    for (const auto& [className, attribute] : {std::pair{kBase, kText}, std::pair{kBase, kSecond},
                                               std::pair{kLeaf, kRef}, std::pair{kExisting, kText}}) {
        int present = -1, optional = -1;
        EXPECT_EQ(DirSchemaClassHasAttribute(conn, className, attribute, &present, &optional), 0);
        EXPECT_EQ(std::make_pair(present, optional), std::make_pair(1, 1)) << className << " " << attribute;
    }

    // One optional attribute gone: the check says an extension is needed, and a stop there is no error.
    ASSERT_EQ(DirSchemaRemoveClassAttribute(conn, kText, kExisting), 0);
    for (uint32_t answer : {0u, 1u}) {
        log.Listen(conn, answer);
        EXPECT_EQ(Check(conn, &needed), 0);
        EXPECT_EQ(needed, 1);
        EXPECT_EQ(log.reports, (std::vector<Report>{{DIR_CB_OPTIONAL_MISSING, false, kText, kExisting}}));
    }
    ASSERT_EQ(Extend(conn), 0);
    ASSERT_EQ(Check(conn, &needed), 0);
    EXPECT_EQ(needed, 0);

    // A definition that differs from the table, compared: the callback's stop is 0xA715.
    const DirSchemaAttrRecord multiText[] = {{kText, 3, 0, 0, nullptr, nullptr, nullptr, 0x1 | 0x4}, {}};
    log.Listen(conn, 1);
    EXPECT_EQ(Check(conn, &needed, multiText), DIR_ERR_CHECK_DIFFERENT);
    EXPECT_EQ(log.reports, (std::vector<Report>{{DIR_CB_ATTRIBUTE_WRONG, false, kText, ""}}));

    // Removal takes away what the extension added (the second table's attribute goes with its class).
    log.Listen(conn, 1);
    ASSERT_EQ(Remove(conn), 0);
    EXPECT_EQ(log.reports, std::vector<Report>{});
    for (const char* attribute : {kText, kRef}) {
        int exists = -1;
        EXPECT_EQ(DirSchemaCheckAttribute(conn, attribute, 3, 0, &exists, nullptr), 0);
        EXPECT_EQ(exists, 0) << attribute;
    }
    for (const char* className : {kBase, kLeaf}) {
        int exists = -1;
        EXPECT_EQ(DirSchemaCheckClass(conn, className, 0, 0, nullptr, nullptr, nullptr, nullptr, &exists, nullptr), 0);
        EXPECT_EQ(exists, 0) << className;
    }
    int present = -1;
    EXPECT_EQ(DirSchemaClassHasAttribute(conn, kExisting, kText, &present, nullptr), 0);
    EXPECT_EQ(present, 0);
    ASSERT_EQ(DirSchemaRemoveAttribute(conn, kSecond), 0);
    // A failing step with nobody to go on: the removal stops with the step's error.
    log.Listen(conn, 1);
    EXPECT_NE(Remove(conn), 0);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0], (Report{DIR_CB_CLASS_NOT_REMOVED, true, "", kLeaf}));
}

// A step that fails: the callback's non-zero answer, or a zero continue flag, stops the extension with the
// step's error; with both allowing it the extension goes on past it.
inline void ExpectSchemaExtensionStops(DirConnection* conn)
{
    using namespace schema_tables;
    using Report = SchemaReports::Report;
    constexpr const char* kBad = "qpTableBad";
    // No back-end takes syntax 99; the good attribute after it is defined only when the work goes on.
    const DirSchemaAttrRecord attributes[] = {{kBad, 99, 1, 1, nullptr, nullptr, nullptr, 0},
                                              {kText, 3, 1, 0, nullptr, nullptr, nullptr, 0},
                                              {}};
    const DirSchemaClassRecord noClasses[] = {{}};
    SchemaReports log;
    struct Case {
        uint32_t answer;
        int continueOnError;
        bool goesOn;
    };
    for (const Case& c : {Case{1, 1, false}, Case{0, 0, false}, Case{0, 1, true}}) {
        SCOPED_TRACE(c.answer * 10 + c.continueOnError);
        log.Listen(conn, c.answer);
        const RESULT rc = DirSchemaExtend(conn, attributes, nullptr, noClasses, nullptr, c.continueOnError);
        ASSERT_EQ(log.reports.size(), 1u) << testing::PrintToString(log.reports) << rc;
        EXPECT_EQ(log.reports[0], (Report{DIR_CB_ATTRIBUTE_NOT_DEFINED, true, kBad, ""}));
        int exists = -1;
        EXPECT_EQ(DirSchemaCheckAttribute(conn, kText, 3, 1, &exists, nullptr), 0);
        EXPECT_EQ(exists, c.goesOn ? 1 : 0);
        if (c.goesOn) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_NE(rc, 0);
        }
    }
    EXPECT_EQ(DirSchemaRemoveAttribute(conn, kText), 0);
    // Missing arguments.
    int needed = -1;
    EXPECT_EQ(DirSchemaExtend(conn, nullptr, nullptr, nullptr, nullptr, 1), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(DirSchemaCheck(conn, attributes, nullptr, nullptr, nullptr, 1, 1, nullptr), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(DirSchemaRemove(nullptr, attributes, nullptr, nullptr, 1), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(DirSchemaCheck(nullptr, attributes, nullptr, nullptr, nullptr, 1, 1, &needed), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(needed, 0);
}

}  // namespace dirtest
