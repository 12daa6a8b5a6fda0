// Test helpers for the character converter: the generated conversion-table file (its path comes
// from the build) and converters loaded from it or from small tables built in the test.
#pragma once

#include "search/base/com_ptr.h"
#include "search/convert/table_file.h"
#include "search/tests/test_host.h"
#include "search/tools/table_file_writer.h"

#include <string>

namespace kstest {

// The bytes of the generated kschr215.dat (read once).
const Bytes& GeneratedTables();

// A converter initialised with `tables` and the archive agent's budget (or `budget`); fails the
// test when Init does not succeed.
ksift::ComPtr<IKSCharConvert> MakeConverter(HostState& host, const Bytes& tables, ULONG budget = 0x30000);

// A table with `sets` empty records in families 0 and 1 and one empty record in each map
// family: a base for small hand-made tables.
kschr::TableContents EmptyTable(int sets);

// UTF-8 to UTF-16 (BMP) for readable test data.
std::u16string Utf16(const std::string& utf8);

}  // namespace kstest
