// CQueryParser: turns a query text into a parse table (parse_table.h) or a result code and the
// position at which it failed. Created by KSCreateIKSQueryParser or by the query object. Used by
// one thread at a time. Query texts are outside input: tokens are at most 511 characters, groups
// nest at most 64 deep, and nothing recurses along the input beyond that.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/include/ks_export.h"
#include "search/include/ks_interfaces.h"


// Index information bits given to ParseQuery.
enum : ULONG {
    KSIB_GRANULARITY = 0x000F,  // the index's granularity code (8 = document)
    KSIB_TEXT = 0x0100,         // the index holds the content text
    KSIB_FIELDS = 0x0200,       // it holds summary fields
    KSIB_FIELDS_COMPLETE = 0x0400,
};

// Parse flags given to ParseQuery.
enum : ULONG {
    KSPF_DEFAULT_OR = 0x1,    // words side by side are joined by OR
    KSPF_SCAN_TO_END = 0x2,   // verify by scanning, and scan to the end of each document
};

// The conversion record given to ParseQuery in conversion mode: the keywords of the text are
// rewritten in `target`'s strings; the output (dmeMemAlloc, freed with dmeMemDealloc and the
// handle) goes to *out and its handle to *handle.
struct KSConversionRecord {
    ULONG flags;  // bit 0 conversion mode, bit 1 the extra zero characters (not built)
    void** handle;
    unsigned short** out;
    IKSLangCodes* target;
    ULONG capacity;  // characters
    ULONG length;    // characters
    ULONG complete;  // the source is converted up to here
};

class CQueryParser : public IUnknown {
  public:
    CQueryParser();
    virtual ~CQueryParser();
    CQueryParser(const CQueryParser&) = delete;
    CQueryParser& operator=(const CQueryParser&) = delete;

    // Always 0x8004F038: the parser answers no interface.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // At zero the parser deletes itself.
    ULONG Release() override;
    // Holds `convert` (one reference) for the classes of characters from 128 up and the
    // breaking of ideographic runs. Null: 0x8083F03A.
    virtual HRESULT Init(IKSCharConvert* convert);
    // Parses `text`. 0 and, in *table, a parse table the caller frees with KSFreeParseTable; or a
    // 0x8083F0cc code and, in *errorPos (when given), the failing token's position in characters.
    // `langContext` and `conversion` are the keyword layer's (null: the built-in keywords).
    virtual HRESULT ParseQuery(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits,
                               ULONG parseFlags, void* langContext, void* conversion);

  private:
    static HRESULT StoreConversion(const struct KSConversion& converted, KSConversionRecord& record);
    LONG m_refs = 1;
    ksift::ComPtr<IKSCharConvert> m_convert;
};

extern "C" {
// A new parser with one reference, or null.
KS_EXPORT CQueryParser* KSCreateIKSQueryParser();
}
