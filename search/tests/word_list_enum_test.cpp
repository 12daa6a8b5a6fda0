// The word-list enumerator over indexes of known words: records come numbered from 1 with their
// hit counts, one per Next whatever is asked, Skip passes over exactly the records asked, and an
// empty list ends at once.
#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/ksift.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kstest {
namespace {

using Listed = std::pair<std::uint32_t, std::uint32_t>;  // record number, hit count

// Every record from where the enumerator stands, asking for `n` at a time.
std::vector<Listed> Walk(IKSEnumWordList* e, ULONG n)
{
    std::vector<Listed> out;
    for (;;) {
        // Next takes the address of a record pointer, and the record itself belongs to the caller.
        // A fresh zeroed record each time keeps values of the previous one from passing for new
        // ones.
        KS_ENUMWORDLIST_INFO info{};
        KS_ENUMWORDLIST_INFO* p = &info;
        ULONG fetched = 0;
        const HRESULT hr = e->Next(n, &p, &fetched);
        // 0x00040000 means a record was delivered. Any other result leaves the loop, so an error
        // cannot make it run forever; only 1 with nothing fetched counts as a proper end.
        if (hr != 0x00040000) {
            EXPECT_EQ(hr, 1);
            EXPECT_EQ(fetched, 0u);
            return out;
        }
        EXPECT_EQ(fetched, 1u);
        // The index holds the two words "w" and "z", and every record repeats that total.
        EXPECT_EQ(info.wordCount, 2u);
        out.push_back({info.recordNumber, info.secondNumber});
    }
}

TEST(WordListEnum, RecordsInOrderOnePerNext)
{
    // The object count is global to the process, so it is noted before the test creates anything
    // and only the difference at the end matters.
    const LONG baseline = IVNUnknown::m_cObjRef;
    HostState host;
    // "w" in items 1 and 3, "z" in items 2, 4 and 5.
    MemoryStream* stream = MakeStream(host, DocumentIndex(5, {1, 3}));
    {
        // The inner block destroys the enumerator before the stream is released and the counts are
        // compared; otherwise the enumerator itself would still be counted.
        auto e = ksift::ComPtr<IKSEnumWordList>::Adopt(KSCreateIKSEnumWordList217());
        ASSERT_TRUE(e);
        ASSERT_EQ(e->Init(stream, nullptr, 0, nullptr), 0);
        struct Case {
            ULONG n, skip;
            std::vector<Listed> records;
        };
        // "w" is in 2 items and "z" in 3, hence the pairs {1, 2} and {2, 3}. Asking for 5 at a
        // time gives the same list, because Walk checks that one record comes per call. Skipping 2
        // still succeeds, since exactly two records were there to pass over.
        const Case cases[] = {
            {1, 0, {{1, 2}, {2, 3}}},
            {5, 0, {{1, 2}, {2, 3}}},
            {1, 1, {{2, 3}}},
            {1, 2, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "n " << c.n << ", skip " << c.skip);
            // All cases share one enumerator, and the walk before left it at the end, so each case
            // has to go back to the start first.
            ASSERT_EQ(e->Reset(), 0x00040000);
            EXPECT_EQ(e->Skip(c.skip), 0);
            EXPECT_EQ(Walk(e.Get(), c.n), c.records);
        }
        // The last walk left the enumerator at the end, so there is no record left to skip and the
        // answer is 1 instead of 0.
        EXPECT_EQ(e->Skip(1), 1);
        IKSEnumWordList* clone = nullptr;
        EXPECT_EQ(e->Clone(&clone), static_cast<HRESULT>(0x8000F038u));
        // The address of the pointer is valid but the pointer in it is null; this is refused with
        // the same code as a null stream in Init.
        KS_ENUMWORDLIST_INFO* none = nullptr;
        EXPECT_EQ(e->Next(1, &none, nullptr), static_cast<HRESULT>(0x8000F03Au));
        EXPECT_EQ(e->Init(nullptr, nullptr, 0, nullptr), static_cast<HRESULT>(0x8000F03Au));
    }
    stream->Release();
    EXPECT_EQ(host.LiveStreams(), 0);
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST(WordListEnum, AnEmptyListEndsAtOnce)
{
    HostState host;
    Bytes empty;
    ASSERT_EQ(MakeIndex({}, {}, &empty), KS_INDEX_OK);
    MemoryStream* stream = MakeStream(host, empty);
    {
        auto e = ksift::ComPtr<IKSEnumWordList>::Adopt(KSCreateIKSEnumWordList217());
        ASSERT_EQ(e->Init(stream, nullptr, 0, nullptr), 0);
        KS_ENUMWORDLIST_INFO info{};
        KS_ENUMWORDLIST_INFO* p = &info;
        // Starts at 3 so that the check below proves that Next itself writes the 0.
        ULONG fetched = 3;
        EXPECT_EQ(e->Next(1, &p, &fetched), 1);
        EXPECT_EQ(fetched, 0u);
    }
    stream->Release();
}

TEST(WordListEnum, ADamagedIndexGivesAnErrorNotARecord)
{
    HostState host;
    Bytes damaged = DocumentIndex(5, {1, 3});
    // Only the first 40 bytes of a valid index are kept. Init has to notice this, and Next on the
    // same enumerator must then fail as well instead of reporting an empty list.
    damaged.resize(40);
    MemoryStream* stream = MakeStream(host, damaged);
    {
        auto e = ksift::ComPtr<IKSEnumWordList>::Adopt(KSCreateIKSEnumWordList217());
        EXPECT_EQ(e->Init(stream, nullptr, 0, nullptr), static_cast<HRESULT>(0x8004F050u));
        KS_ENUMWORDLIST_INFO info{};
        KS_ENUMWORDLIST_INFO* p = &info;
        EXPECT_TRUE(FAILED(e->Next(1, &p, nullptr)));
    }
    stream->Release();
    EXPECT_EQ(host.LiveStreams(), 0);
}

}  // namespace
}  // namespace kstest
