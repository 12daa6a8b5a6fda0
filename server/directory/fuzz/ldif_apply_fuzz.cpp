// Fuzzes what the LDIF apply does with a file before anything is sent: physical lines, records, logical
// lines with continuations, type and value (plain and base64) and the record's changes. Values naming a
// local file ("file://") are left out: they read the file system, not the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/base/files.h"
#include "server/directory/ldap_ldif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > 0x20000 || text.find(":<") != std::string_view::npos) return 0;
    static const std::string path = "/tmp/qp_ldif_fuzz_" + std::to_string(::getpid()) + ".ldif";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    } else {
        return 0;
    }
    KTRIO_HANDLE file{};
    if (_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &file, 1) != 0) return 0;
    int op = 0;
    uint32_t lines = 0;
    std::string record;
    RESULT rc = DirLDIFReadRecord(&file, &lines, record);
    for (int records = 0; (rc == 0 || rc == KTRIO_ERR_EOF) && records < 10000; ++records) {
        DirLdifChange change;
        if (DirLDIFParseRecord(record.data(), records % 2 ? "cn=schema" : nullptr, &op, &change) != 0) break;
        for (const DirLdifModification& mod : change.mods)
            if (mod.op < -1 || mod.op > 2) std::abort();
        if (rc == KTRIO_ERR_EOF) break;
        rc = DirLDIFReadRecord(&file, &lines, record);
    }
    KtrioClose(&file);
    return 0;
}
