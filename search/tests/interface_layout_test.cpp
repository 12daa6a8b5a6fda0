// The binary layout shared with the host: every operation sits at the table position its
// interface lists (an operation out of order would call the wrong code across the boundary).
// The slot is read from the member-function pointer as the Itanium C++ ABI encodes it for
// virtual functions (1 + byte offset in the table).
#include "search/base/vn_unknown.h"
#include "search/index/index_stream.h"
#include "search/io/buffered_istm.h"
#include "search/ksift.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Turns a pointer to a virtual member function into its table position. With 8-byte pointers the
// fourth operation lies at byte 24 and is encoded as 25, and (25 - 1) / 8 gives slot 3.
template <class F>
std::size_t Slot(F f)
{
    // Mirrors the two words of such a pointer. The adjustment of the object address is not read,
    // as it does not affect the slot.
    struct Encoded {
        std::uintptr_t pointer;
        std::ptrdiff_t adjust;
    };
    // Stops the build where member-function pointers have another size, for then the two words
    // could not be read this way.
    static_assert(sizeof(F) == sizeof(Encoded));
    Encoded e{};
    // A member-function pointer cannot be cast to an integer, so its bytes are copied.
    std::memcpy(&e, &f, sizeof e);
    // A virtual function is told by the odd value, because 1 is added to an offset that is a
    // multiple of the pointer size. For an ordinary function the word holds a code address. The
    // expectation does not stop the test, so the number returned then has no meaning.
    EXPECT_EQ(e.pointer % 2, 1u) << "not a virtual function";
    return (e.pointer - 1) / sizeof(void*);
}

// Checks that `slots` are 0, 1, 2, ...
void ExpectInOrder(const char* name, const std::vector<std::size_t>& slots)
{
    SCOPED_TRACE(name);
    // If the operations at 4 and 5 trade places, the list yields 5, 4 and both are reported. One
    // inserted in the middle moves all later ones up by one. An operation appended to an interface
    // has to be appended to its list here as well to be covered.
    for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], i) << "operation " << i;
}

// Expands to three entries of the surrounding list, so the operations written after it start at
// slot 3. An alias of the interface works as the argument too.
#define KS_IUNKNOWN(I) Slot(&I::QueryInterface), Slot(&I::AddRef), Slot(&I::Release)

}  // namespace

// The lists are written in table order, which is what is being tested; sorting them by name or by
// topic would break the test.
TEST(KsInterfaceLayout, HostCallbacks)
{
    // Twelve operations: nine after the three common ones, with IsStreamExcluded at slot 11.
    ExpectInOrder("IKSRepository",
                  {KS_IUNKNOWN(IKSRepository), Slot(&IKSRepository::GetKSMoniker),
                   Slot(&IKSRepository::GetCharConvert), Slot(&IKSRepository::GetContentStream),
                   Slot(&IKSRepository::GetTitleStream), Slot(&IKSRepository::CreateHitDataItem),
                   Slot(&IKSRepository::DataItemAdded), Slot(&IKSRepository::CompareGroup),
                   Slot(&IKSRepository::CompareItem), Slot(&IKSRepository::IsStreamExcluded)});
    // GetKSMoniker has slot 3 here, the same place as in IKSRepository.
    ExpectInOrder("IOGetMon", {KS_IUNKNOWN(IOGetMon), Slot(&IOGetMon::GetKSMoniker)});
    ExpectInOrder("IKSMoniker",
                  {KS_IUNKNOWN(IKSMoniker), Slot(&IKSMoniker::OpenStream), Slot(&IKSMoniker::DeleteStream)});
    ExpectInOrder("IKSNotifySite", {KS_IUNKNOWN(IKSNotifySite), Slot(&IKSNotifySite::UpdateStatus),
                                    Slot(&IKSNotifySite::MakeLogEntry)});
}

// Codes 16 and 21 pass addresses in the two values, so they must hold a pointer.
TEST(KsInterfaceLayout, NotifySiteValuesHoldAddresses)
{
    using UpdateStatus = HRESULT (IKSNotifySite::*)(ULONG, ULONG_PTR, ULONG_PTR);
    // Compares the whole signature during the build. Narrowing one of the two values to ULONG,
    // which can be smaller than a pointer, would stop compilation instead of cutting off addresses
    // at run time.
    static_assert(std::is_same_v<decltype(&IKSNotifySite::UpdateStatus), UpdateStatus>);
    static_assert(sizeof(ULONG_PTR) == sizeof(void*));
    int marker = 0;
    const auto address = reinterpret_cast<ULONG_PTR>(&marker);
    // Casting an address to the integer type and back must give the same pointer, which holds only
    // if no bits are lost.
    EXPECT_EQ(reinterpret_cast<int*>(address), &marker);
}

// The attribute record keeps its field order, with the title at pointer width.
TEST(KsInterfaceLayout, IndexAttributes)
{
    using A = tag_INDEX_ATTRIBUTES;
    // Offsets are checked from the start of the record. The indexer tests fill it by position, so
    // a moved field could still compile there and receive another field's value.
    EXPECT_EQ(offsetof(A, titleLength), 0u);
    // The title pointer follows at the first place its alignment allows, so there may be padding
    // after the length: offset 8 with 8-byte pointers, 4 with 4-byte ones.
    EXPECT_EQ(offsetof(A, title), alignof(void*));
    // With 8-byte pointers this is 8 + 8 = 16, which puts wordOptions at 16, indexFlags at 20,
    // builderLevel at 24, baseCount at 28 and ownDeletedCount at 36. The distances from here on do
    // not depend on the pointer size.
    const std::size_t afterTitle = alignof(void*) + sizeof(void*);
    EXPECT_EQ(offsetof(A, wordOptions), afterTitle);
    EXPECT_EQ(offsetof(A, wordFlags), afterTitle + 2);
    EXPECT_EQ(offsetof(A, indexFlags), afterTitle + 4);
    EXPECT_EQ(offsetof(A, builderLevel), afterTitle + 8);
    EXPECT_EQ(offsetof(A, builderParam), afterTitle + 9);
    // The three fields from builderLevel on lie at successive bytes, 8, 9 and 10, and baseCount
    // then starts at 12.
    EXPECT_EQ(offsetof(A, wordChunk), afterTitle + 10);
    EXPECT_EQ(offsetof(A, baseCount), afterTitle + 12);
    EXPECT_EQ(offsetof(A, mainDeletedCount), afterTitle + 16);
    EXPECT_EQ(offsetof(A, ownDeletedCount), afterTitle + 20);
}

// The same operation name has another place in each interface: Stat is at slot 12 in IStream, 17
// in IStorage and 9 in ILockBytes. A list must therefore name its own interface in every entry.
TEST(KsInterfaceLayout, StructuredStorage)
{
    // Fourteen operations, Read at slot 3 to Clone at slot 13.
    ExpectInOrder("IStream", {KS_IUNKNOWN(IStream), Slot(&IStream::Read), Slot(&IStream::Write),
                              Slot(&IStream::Seek), Slot(&IStream::SetSize), Slot(&IStream::CopyTo),
                              Slot(&IStream::Commit), Slot(&IStream::Revert), Slot(&IStream::LockRegion),
                              Slot(&IStream::UnlockRegion), Slot(&IStream::Stat), Slot(&IStream::Clone)});
    ExpectInOrder("IStorage",
                  {KS_IUNKNOWN(IStorage), Slot(&IStorage::CreateStream), Slot(&IStorage::OpenStream),
                   Slot(&IStorage::CreateStorage), Slot(&IStorage::OpenStorage), Slot(&IStorage::CopyTo),
                   Slot(&IStorage::MoveElementTo), Slot(&IStorage::Commit), Slot(&IStorage::Revert),
                   Slot(&IStorage::EnumElements), Slot(&IStorage::DestroyElement),
                   Slot(&IStorage::RenameElement), Slot(&IStorage::SetElementTimes),
                   Slot(&IStorage::SetClass), Slot(&IStorage::SetStateBits), Slot(&IStorage::Stat)});
    // Next, Skip, Reset and Clone at slots 3 to 6 are the pattern that the engine's item and group
    // enumerators follow as well.
    ExpectInOrder("IEnumSTATSTG",
                  {KS_IUNKNOWN(IEnumSTATSTG), Slot(&IEnumSTATSTG::Next), Slot(&IEnumSTATSTG::Skip),
                   Slot(&IEnumSTATSTG::Reset), Slot(&IEnumSTATSTG::Clone)});
    ExpectInOrder("ILockBytes",
                  {KS_IUNKNOWN(ILockBytes), Slot(&ILockBytes::ReadAt), Slot(&ILockBytes::WriteAt),
                   Slot(&ILockBytes::Flush), Slot(&ILockBytes::SetSize), Slot(&ILockBytes::LockRegion),
                   Slot(&ILockBytes::UnlockRegion), Slot(&ILockBytes::Stat)});
    ExpectInOrder("IClassFactory", {KS_IUNKNOWN(IClassFactory), Slot(&IClassFactory::CreateInstance),
                                    Slot(&IClassFactory::LockServer)});
}

TEST(KsInterfaceLayout, EngineInterfaces)
{
    // Twenty-three operations, ending with RepairIdxEx at slot 22. From slot 15 on, each operation
    // is followed directly by its Ex form, so CheckIdx is at 15 and CheckIdxEx at 16.
    ExpectInOrder("IKSIndexer", {KS_IUNKNOWN(IKSIndexer),
                                 Slot(&IKSIndexer::Init),
                                 Slot(&IKSIndexer::GetIndexID),
                                 Slot(&IKSIndexer::GetIndexAttributes),
                                 Slot(&IKSIndexer::Generate),
                                 Slot(&IKSIndexer::Squeeze),
                                 Slot(&IKSIndexer::SetIndexAttributes),
                                 Slot(&IKSIndexer::EnumItem),
                                 Slot(&IKSIndexer::AddDataItem),
                                 Slot(&IKSIndexer::DeleteDataItem),
                                 Slot(&IKSIndexer::MatchDataItem),
                                 Slot(&IKSIndexer::EnumGroup),
                                 Slot(&IKSIndexer::DeleteGroup),
                                 Slot(&IKSIndexer::CheckIdx),
                                 Slot(&IKSIndexer::CheckIdxEx),
                                 Slot(&IKSIndexer::CheckSqueeze),
                                 Slot(&IKSIndexer::CheckSqueezeEx),
                                 Slot(&IKSIndexer::CheckMerge),
                                 Slot(&IKSIndexer::CheckMergeEx),
                                 Slot(&IKSIndexer::RepairIdx),
                                 Slot(&IKSIndexer::RepairIdxEx)});
    using D = IKSDataItem;
    // The ID and info operations are grouped, four setters at slots 6 to 9 and four getters at 10
    // to 13. DetectFormat follows at 14, and from there getter and setter alternate: getters have
    // odd slots and setters even ones, from GetRelevance at 15 to SetTopics at 44.
    ExpectInOrder("IKSDataItem", {KS_IUNKNOWN(D),
                                  Slot(&D::Init),
                                  Slot(&D::GetContentWordStream),
                                  Slot(&D::GetTitleWordStream),
                                  Slot(&D::SetGroupID),
                                  Slot(&D::SetItemID),
                                  Slot(&D::SetGroupInfo),
                                  Slot(&D::SetItemInfo),
                                  Slot(&D::GetGroupID),
                                  Slot(&D::GetItemID),
                                  Slot(&D::GetGroupInfo),
                                  Slot(&D::GetItemInfo),
                                  Slot(&D::DetectFormat),
                                  Slot(&D::GetRelevance),
                                  Slot(&D::SetRelevance),
                                  Slot(&D::GetCreateTime),
                                  Slot(&D::SetCreateTime),
                                  Slot(&D::GetUpdateTime),
                                  Slot(&D::SetUpdateTime),
                                  Slot(&D::GetIndexTime),
                                  Slot(&D::SetIndexTime),
                                  Slot(&D::GetSize),
                                  Slot(&D::SetSize),
                                  Slot(&D::GetLanguage),
                                  Slot(&D::SetLanguage),
                                  Slot(&D::GetBaseCodePage),
                                  Slot(&D::SetBaseCodePage),
                                  Slot(&D::GetDocumentFormat),
                                  Slot(&D::SetDocumentFormat),
                                  Slot(&D::GetIndexNumber),
                                  Slot(&D::SetIndexNumber),
                                  Slot(&D::GetItemNumber),
                                  Slot(&D::SetItemNumber),
                                  Slot(&D::GetUrl),
                                  Slot(&D::SetUrl),
                                  Slot(&D::GetTitle),
                                  Slot(&D::SetTitle),
                                  Slot(&D::GetSummary),
                                  Slot(&D::SetSummary),
                                  Slot(&D::GetAuthor),
                                  Slot(&D::SetAuthor),
                                  Slot(&D::GetTopics),
                                  Slot(&D::SetTopics)});
    using C = IKSCharConvert;
    // The conversions come in pairs, to Unicode first and from Unicode second, at slots 4 to 9.
    // The case operations after them put upper before lower, first for a character and then for a
    // string.
    ExpectInOrder(
        "IKSCharConvert",
        {KS_IUNKNOWN(C), Slot(&C::Init), Slot(&C::FAST_SingleByteChrToUnicode),
         Slot(&C::FAST_UnicodeToSingleByteChr), Slot(&C::MultiByteChrToUnicode),
         Slot(&C::UnicodeToMultiByteChr), Slot(&C::MultiByteStrToUnicode), Slot(&C::UnicodeToMultiByteStr),
         Slot(&C::UppercaseUnicodeChr), Slot(&C::LowercaseUnicodeChr), Slot(&C::UppercaseUnicodeStr),
         Slot(&C::LowercaseUnicodeStr), Slot(&C::UnicodeBaseChr), Slot(&C::UnicodeChrAttrib),
         Slot(&C::IsDBCSLeadByte), Slot(&C::ChrSetChrSize)});
    // There is no Init here, so slot 3 is already a detecting operation.
    ExpectInOrder("IKSDetect", {KS_IUNKNOWN(IKSDetect), Slot(&IKSDetect::DetectChrBuffLang),
                                Slot(&IKSDetect::DetectUCBuffLang), Slot(&IKSDetect::DetectJapaneseEncoding),
                                Slot(&IKSDetect::DetectStreamType), Slot(&IKSDetect::MapLangCodeToInt)});
    ExpectInOrder("IKSWordStream", {KS_IUNKNOWN(IKSWordStream), Slot(&IKSWordStream::Init),
                                    Slot(&IKSWordStream::GetNextWord), Slot(&IKSWordStream::ChangeSettings)});
    using Q = IKSQuery;
    // Init is at slot 9 here and not at 3 as in IKSIndexer, IKSDataItem or IKSRetrieve. The order
    // looks irregular but is the one to keep.
    ExpectInOrder("IKSQuery", {KS_IUNKNOWN(Q), Slot(&Q::AddContent), Slot(&Q::ClearContent),
                               Slot(&Q::CloseContext), Slot(&Q::GetNextContent), Slot(&Q::GetTitle),
                               Slot(&Q::GetQueryInfo), Slot(&Q::Init), Slot(&Q::InitContext),
                               Slot(&Q::RewindContent), Slot(&Q::SetLanguage), Slot(&Q::SetTitle)});
    ExpectInOrder("IKSSyntax", {KS_IUNKNOWN(IKSSyntax), Slot(&IKSSyntax::InitContext),
                                Slot(&IKSSyntax::CloseContext), Slot(&IKSSyntax::Parse)});
    // The first three operations after the common ones match IKSIndexer, but slot 6 is EnumHits
    // here and Generate there, so the two tables are not interchangeable.
    ExpectInOrder("IKSRetrieve",
                  {KS_IUNKNOWN(IKSRetrieve), Slot(&IKSRetrieve::Init), Slot(&IKSRetrieve::GetIndexID),
                   Slot(&IKSRetrieve::GetIndexAttributes), Slot(&IKSRetrieve::EnumHits)});
    ExpectInOrder("IEnumKSDataItem",
                  {KS_IUNKNOWN(IEnumKSDataItem), Slot(&IEnumKSDataItem::Next), Slot(&IEnumKSDataItem::Skip),
                   Slot(&IEnumKSDataItem::Reset), Slot(&IEnumKSDataItem::Clone)});
    ExpectInOrder("IVNQXEnumItems",
                  {KS_IUNKNOWN(IVNQXEnumItems), Slot(&IVNQXEnumItems::Next), Slot(&IVNQXEnumItems::Skip),
                   Slot(&IVNQXEnumItems::Reset), Slot(&IVNQXEnumItems::Clone)});
    ExpectInOrder("IVNQXEnumGroups",
                  {KS_IUNKNOWN(IVNQXEnumGroups), Slot(&IVNQXEnumGroups::Next), Slot(&IVNQXEnumGroups::Skip),
                   Slot(&IVNQXEnumGroups::Reset), Slot(&IVNQXEnumGroups::Clone)});
    // Init takes slot 3, which moves Next to Clone up by one, to slots 4 to 7, compared with the
    // other enumerators.
    ExpectInOrder("IKSEnumWordList", {KS_IUNKNOWN(IKSEnumWordList), Slot(&IKSEnumWordList::Init),
                                      Slot(&IKSEnumWordList::Next), Slot(&IKSEnumWordList::Skip),
                                      Slot(&IKSEnumWordList::Reset), Slot(&IKSEnumWordList::Clone)});
    ExpectInOrder("IKSLangCodes",
                  {KS_IUNKNOWN(IKSLangCodes), Slot(&IKSLangCodes::GetString), Slot(&IKSLangCodes::FreeString),
                   Slot(&IKSLangCodes::UnlockString), Slot(&IKSLangCodes::LockString)});
}

// The base's own table: the three IUnknown operations, the two destructors, then the internal ones.
TEST(KsInterfaceLayout, EngineBaseAndBufferedStream)
{
    EXPECT_EQ(Slot(&IVNUnknown::QueryInterface), 0u);
    EXPECT_EQ(Slot(&IVNUnknown::AddRef), 1u);
    EXPECT_EQ(Slot(&IVNUnknown::Release), 2u);
    // C++ does not allow the address of a destructor to be taken, so slots 3 and 4 cannot be asked
    // for directly. That the internal operations start at 5 is what shows the two entries are
    // there; without a virtual destructor they would start at 3.
    EXPECT_EQ(Slot(&IVNUnknown::InternalQueryInterface), 5u);
    EXPECT_EQ(Slot(&IVNUnknown::InternalAddRef), 6u);
    EXPECT_EQ(Slot(&IVNUnknown::InternalRelease), 7u);

    using B = CKS_BufferedIStm;
    // These operations do not start at slot 0, so ExpectInOrder does not fit and the numbers are
    // compared with a written list. The order of the entries must match `expected` one to one:
    // Allocate is 14, Init 19 and CopyFrom 29.
    const std::vector<std::size_t> slots = {Slot(&B::Allocate),  Slot(&B::RealGetStreamSize),
                                            Slot(&B::OpenItNow), Slot(&B::Init),
                                            Slot(&B::Cleanup),   Slot(&B::Open),
                                            Slot(&B::Close),     Slot(&B::Reopen),
                                            Slot(&B::Create),    Slot(&B::ReCreate),
                                            Slot(&B::Reset),     Slot(&B::Flush),
                                            Slot(&B::PutByte),   Slot(&B::CopyFrom)};
    // The first number equals the count of operations in the IStream list. The jump from 16 to 19
    // fixes the place of the destructor between OpenItNow and Init.
    const std::vector<std::size_t> expected = {14, 15, 16, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    EXPECT_EQ(slots, expected);  // slots 17 and 18: the two destructors
}

// The index stream wrappers: the two destructors first, then their operations in order.
TEST(KsInterfaceLayout, IndexStreamWrappers)
{
    // These tables have no IUnknown operations at all: the destructors take slots 0 and 1, and
    // Init follows at 2. One list serves both classes, so an operation added to one in the middle
    // has to be added to the other at the same place.
    const std::vector<std::size_t> expected = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<std::size_t> reader = {Slot(&IOBufR::Init),          Slot(&IOBufR::Cleanup),
                                             Slot(&IOBufR::Clone),         Slot(&IOBufR::Read),
                                             Slot(&IOBufR::Seek),          Slot(&IOBufR::Reset),
                                             Slot(&IOBufR::GetByte),       Slot(&IOBufR::GetAbsPos),
                                             Slot(&IOBufR::GetStreamSize), Slot(&IOBufR::GetKSStream)};
    EXPECT_EQ(reader, expected);
    // The writer is asked for the same ten names in the same order as the reader, from Init at 2
    // to GetKSStream at 11.
    const std::vector<std::size_t> writer = {
        Slot(&IOBuf::Init),          Slot(&IOBuf::Cleanup),    Slot(&IOBuf::Clone),   Slot(&IOBuf::Read),
        Slot(&IOBuf::Seek),          Slot(&IOBuf::Reset),      Slot(&IOBuf::GetByte), Slot(&IOBuf::GetAbsPos),
        Slot(&IOBuf::GetStreamSize), Slot(&IOBuf::GetKSStream)};
    EXPECT_EQ(writer, expected);
}
