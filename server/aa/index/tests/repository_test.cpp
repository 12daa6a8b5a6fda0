// The repository host objects: stream names, the dummy item's text, compares, monikers and the notify site.
#include <gtest/gtest.h>

#include <filesystem>

#include "search/base/com_ptr.h"
#include "server/aa/index/host_stream.h"
#include "server/aa/index/repository.h"
#include "server/aa/index/tests/index_test_archive.h"

namespace {

using idxtest::TestArchive;

// Asks a CKSRep for what an index needs from its host: file monikers in the index folder, the text
// of an item as a stream, and comparisons of group and item keys. SetUp gives the repository a
// character converter and the folder of a private archive; without that Init the tests have
// nothing to ask. Items are described by group, item ID and info before their stream is requested.
// Monikers and streams come back with a reference that the test must release. TearDown releases
// the repository while converter and archive still exist, since members are destroyed after it.
class RepositoryTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(convert_);
        ASSERT_EQ(rep_->Init(convert_.Get(), archive_.IndexFolder().c_str()), 0);
    }
    void TearDown() override { rep_->Release(); }
    std::string MonikerPath(const char* name, const char* extension)
    {
        IKSMoniker* m = nullptr;
        EXPECT_EQ(rep_->GetKSMoniker(name, extension, 0, &m), 0);
        // Copied into a string before the release, because the moniker may be gone after it. The
        // cast relies on the repository handing out CMoniker objects.
        const std::string path = static_cast<CMoniker*>(m)->Path();
        m->Release();
        return path;
    }

    TestArchive archive_;
    ksift::ComPtr<IKSCharConvert> convert_ = ksift::ComPtr<IKSCharConvert>::Adopt(KSCreateIKSCharConvert217());
    CKSRep* rep_ = new CKSRep();
};

TEST_F(RepositoryTest, MonikersNameFilesOfTheFolder)
{
    const std::string folder = archive_.IndexFolder();
    EXPECT_EQ(MonikerPath("items", nullptr), folder + "/items.tmp");
    // A missing name and a missing extension each have their own default, "kstemp" and "tmp".
    EXPECT_EQ(MonikerPath(nullptr, nullptr), folder + "/kstemp.tmp");
    EXPECT_EQ(MonikerPath("tempidxf", "xwn"), folder + "/tempidxf.xwn");
    auto* slashed = new CKSRep();
    // A folder that already ends in a slash must not get a second one, or the path compared below
    // would contain "//".
    ASSERT_EQ(slashed->Init(convert_.Get(), (folder + "/").c_str()), 0);
    IKSMoniker* m = nullptr;
    ASSERT_EQ(slashed->GetKSMoniker("a", "b", 0, &m), 0);
    EXPECT_EQ(static_cast<CMoniker*>(m)->Path(), folder + "/a.b");
    m->Release();
    slashed->Release();
    // Asking for a moniker only forms a path; no file is created until a stream is opened.
    EXPECT_FALSE(std::filesystem::exists(folder + "/items.tmp"));
}

TEST_F(RepositoryTest, DummyItemReadsTheFixedTextWithoutTheArchive)
{
    auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
    ASSERT_EQ(item->Init(rep_, convert_.Get(), nullptr), 0);
    // Lengths leave out the terminating zero: 10 for "dummygroup", 9 for "dummyitem".
    __tagVARLENDATA group{10, reinterpret_cast<uint8_t*>(const_cast<char*>("dummygroup"))};
    __tagVARLENDATA id{9, reinterpret_cast<uint8_t*>(const_cast<char*>("dummyitem"))};
    item->SetGroupID(&group);
    item->SetItemID(&id);
    IStorage* storage = nullptr;
    IStream* stream = nullptr;
    ASSERT_EQ(rep_->GetContentStream(item.Get(), nullptr, &storage, &stream), 0);
    char text[32] = {};
    ULONG got = 0;
    // 32 bytes are asked for and 24 delivered, yet the status is 0: a short read is no failure,
    // and `got` has to be looked at.
    EXPECT_EQ(stream->Read(text, sizeof text, &got), 0);
    // The text has 23 letters and its terminating zero is part of the stream, hence 24. The
    // comparison below names the length so that this zero is compared too.
    EXPECT_EQ(got, 24u);
    EXPECT_EQ(std::string(text, got), std::string("dummyxgroupxitemxstream", 24));
    stream->Release();
}

TEST_F(RepositoryTest, StoredConversationIsTheItemsText)
{
    const idxtest::Stored s = archive_.Store(idxtest::MonthTime(200608), "hello quokka");
    auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
    ASSERT_EQ(item->Init(rep_, convert_.Get(), nullptr), 0);
    __tagVARLENDATA group{static_cast<uint16_t>(s.file.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(s.file.data()))};
    // The item ID is the 16 raw bytes, not the 38-character text form.
    __tagVARLENDATA id{16, reinterpret_cast<uint8_t*>(const_cast<Guid*>(&s.item))};
    __tagVARLENDATA info{static_cast<uint16_t>(s.summary.size()),
                         reinterpret_cast<uint8_t*>(const_cast<char*>(s.summary.data()))};
    item->SetGroupID(&group);
    item->SetItemID(&id);
    item->SetItemInfo(&info);
    IStorage* storage = nullptr;
    IStream* stream = nullptr;
    ASSERT_EQ(rep_->GetContentStream(item.Get(), nullptr, &storage, &stream), 0);
    std::string text(4096, '\0');
    ULONG got = 0;
    EXPECT_EQ(stream->Read(text.data(), 4096, &got), 0);
    // The words are looked for inside the stream's text instead of being compared with all of it,
    // as a record carries more than its message.
    EXPECT_NE(text.substr(0, got).find("hello quokka"), std::string::npos);
    stream->Release();
    EXPECT_EQ(rep_->TakeUnreadable(), 0u);
}

TEST_F(RepositoryTest, ComparesTitlesAndFormats)
{
    __tagVARLENDATA abc{3, reinterpret_cast<uint8_t*>(const_cast<char*>("abc"))};
    __tagVARLENDATA abd{3, reinterpret_cast<uint8_t*>(const_cast<char*>("abd"))};
    __tagVARLENDATA e1{0, nullptr}, e2{0, nullptr};
    // The answer is 1 for different and 0 for equal, not an order: strcmp would give a negative
    // value for "abc" against "abd".
    EXPECT_EQ(rep_->CompareGroup(&abc, &abd), 1);
    EXPECT_EQ(rep_->CompareItem(&abc, &abc), 0);
    // Two empty values with null data are equal, whereas a null descriptor, as in the next check,
    // is an error.
    EXPECT_EQ(rep_->CompareGroup(&e1, &e2), 0);
    EXPECT_EQ(rep_->CompareGroup(nullptr, &e2), MakeHResult(0x8000F03Au));
    IStream* stream = nullptr;
    EXPECT_EQ(rep_->GetTitleStream(nullptr, nullptr, &stream), 1);
    EXPECT_EQ(rep_->GetTitleStream(nullptr, nullptr, nullptr), MakeHResult(0x8087F0AEu));
    ULONG excluded = 0x40000000u, plain = 7;
    EXPECT_EQ(rep_->IsStreamExcluded(nullptr, &excluded, nullptr), 1);
    EXPECT_EQ(rep_->IsStreamExcluded(nullptr, &plain, nullptr), 0);
}

TEST_F(RepositoryTest, CreateOverATakenNameOpensAFreshFileAndRenameReplaces)
{
    const std::string taken = archive_.IndexPath("tempidxf.idx");
    WriteWhole(taken, "earlier partial index");
    IKSMoniker* m = nullptr;
    ASSERT_EQ(rep_->GetKSMoniker("tempidxf", "idx", 0, &m), 0);
    IStream* stream = nullptr;
    // 0x1002 is STGM_CREATE with STGM_READWRITE. As the name is taken, the moniker moves to
    // another name in the same folder, and the checks below see the earlier file untouched.
    ASSERT_EQ(m->OpenStream(0, 0x1002, 0, &stream), 0);
    auto* moniker = static_cast<CMoniker*>(m);
    EXPECT_NE(moniker->Path(), taken);
    EXPECT_EQ(moniker->Path().substr(0, archive_.IndexFolder().size()), archive_.IndexFolder());
    EXPECT_EQ(ReadWhole(taken), "earlier partial index");
    ASSERT_EQ(stream->Write("new", 3, nullptr), 0);
    stream->Release();
    ASSERT_EQ(moniker->Rename(taken), 0);
    // A rename updates the moniker's own path too, so it goes on naming the file it created.
    EXPECT_EQ(moniker->Path(), taken);
    EXPECT_EQ(ReadWhole(taken), "new");
    // The target's folder does not exist, so the move fails, reported as 1.
    EXPECT_EQ(moniker->Rename(archive_.IndexPath("missing/x")), 1);
    m->Release();
}

TEST(NotifySite, OnlyStatus21Stops)
{
    auto* site = new CNotifySite();
    // The third argument ends up in the low 16 bits of the failure: 0x1234 gives 0x80041234. The
    // second argument, 7, leaves no trace.
    EXPECT_EQ(site->UpdateStatus(21, 7, 0x1234), MakeHResult(0x80041234u));
    EXPECT_EQ(site->UpdateStatus(16, 7, 0x1234), 0);
    site->Release();
}

}  // namespace
