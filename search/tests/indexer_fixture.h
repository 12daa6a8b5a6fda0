// The host side of the tests that drive the real indexer object: a converter and a detector, the document
// library over a memory host, real data items made from documents, and new index files taken out of the
// host. The engine's live-object count at set-up is kept to check that a test leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/ksift.h"
#include "search/tests/char_tables.h"
#include "search/tests/test_library.h"

namespace kstest {

class IndexerFixture : public ::testing::Test {
  public:
    // Items are made with `itemFormat` as their document format (253: found by detection).
    explicit IndexerFixture(ULONG itemFormat) : itemFormat_(itemFormat) {}

    void SetUp() override
    {
        library.convert = convert.Get();
        library.detect = detect.Get();
        baseline = IVNUnknown::m_cObjRef;
    }

    // A data item for `d` in group `d.group`.
    ksift::ComPtr<IKSDataItem> Item(const Document& d)
    {
        auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
        EXPECT_EQ(item->Init(&library, convert.Get(), detect.Get()), S_OK);
        const std::string info = "i" + d.item, groupText = "g";
        __tagVARLENDATA group = Blob(d.group), id = Blob(d.item), itemInfo = Blob(info), groupInfo = Blob(groupText);
        item->SetGroupID(&group);
        item->SetGroupInfo(&groupInfo);
        item->SetItemID(&id);
        item->SetItemInfo(&itemInfo);
        item->SetDocumentFormat(itemFormat_);
        return item;
    }

    // Takes the new index out of the host's files.
    Bytes Take(IKSMoniker* moniker)
    {
        const std::string name = static_cast<MemoryMoniker*>(moniker)->Name();
        moniker->Release();
        Bytes bytes;
        if (const Bytes* b = host.File(name)) bytes = *b;
        host.files.erase(name);
        return bytes;
    }

    HostState tableHost;
    HostState host;
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables());
    ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());
    Library library{host};
    LONG baseline = 0;

  private:
    ULONG itemFormat_;
};

}  // namespace kstest
