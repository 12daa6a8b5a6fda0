// The repository, moniker and notify site of a month index.
#include "server/aa/index/repository.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "search/base/com_ptr.h"
#include "server/aa/index/host_stream.h"
#include "server/aa/index/session_reader.h"
#include "server/aa/store/archive_store.h"

using namespace kshost;

namespace {

// Failure codes made inside the repository; codes that come up from the archive store are instead
// or'ed with 0x80870000 where they are met.
constexpr IndexLayerStatus kRepBadArgument = idx::Failure(idx::kClassRep, idx::kBadArgument);
constexpr IndexLayerStatus kRepNoMemory = idx::Failure(idx::kClassRep, idx::kNoMemory);
constexpr HRESULT kNullCompare = MakeHResult(0x8000F03Au);

// The bytes of one of the item's values: a first call learns the length, a second fills the buffer.
HRESULT ReadValue(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*), std::vector<uint8_t>* out)
{
    __tagVARLENDATA v{0, nullptr};
    HRESULT hr = (item->*getter)(&v);
    if (FAILED(hr)) return hr;
    // The spare byte keeps the buffer from being empty for a zero-length value. Adding 1u widens
    // the sum, so a length of 65535 gives 65536 bytes and does not wrap to 0. A 16-byte ID gets a
    // 17-byte buffer and is offered 16.
    out->assign(v.length + 1u, 0);
    v = {static_cast<uint16_t>(out->size() - 1), out->data()};
    hr = (item->*getter)(&v);
    if (FAILED(hr)) return hr;
    // Cuts off the spare byte and whatever the second call left unfilled.
    out->resize(v.length);
    return 0;
}

// Compares without the text's closing zero: "dummygroup" matches exactly 10 bytes, and a value
// stored with its zero (11 bytes) does not match. The length test comes first, so memcmp stays
// inside both buffers.
bool Equals(const std::vector<uint8_t>& bytes, const char* text)
{
    return bytes.size() == std::strlen(text) && std::memcmp(bytes.data(), text, bytes.size()) == 0;
}

}  // namespace

// ---- CMoniker -----------------------------------------------------------------------------------------

HRESULT CMoniker::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return kNoInterface;
}

ULONG CMoniker::Release()
{
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

HRESULT CMoniker::OpenStream(ULONG, ULONG mode, ULONG, IStream** out)
{
    if (out == nullptr) return kStgInvalidPointer;
    *out = nullptr;
    // The smart pointer owns the creation reference, so each failure return below frees the
    // stream; Detach hands that reference to the caller at the end.
    auto stream = ksift::ComPtr<CKSStream>::Adopt(new (std::nothrow) CKSStream());
    if (!stream) return kOutOfMemory;
    // Every file the engine names is index data: enciphered when the archive has a passphrase.
    stream->Seal(KSIndexKey());
    HRESULT hr = stream->Open(flags_, mode, path_.c_str());
    // Only a create without the convert bit is tried again. If no unique name can be made, hr
    // still holds the first open's failure.
    if (FAILED(hr) && (mode & (kStgmCreate | kStgmConvert)) == kStgmCreate) {
        // The engine makes every partial index under one name: a taken name gets a fresh one.
        std::string fresh = path_;
        if (stream->MakeUniqueName(&fresh) == 0) {
            // The moniker must follow the file really created, or a later Rename or DeleteStream
            // would act on the file that already had the name.
            path_ = fresh;
            hr = stream->Open(flags_, mode, path_.c_str());
        }
    }
    if (FAILED(hr)) return hr;
    *out = stream.Detach();
    return 0;
}

HRESULT CMoniker::DeleteStream()
{
    // The result is not looked at, so deleting a file that is already gone also answers 0.
    KtrioDelete(path_.c_str());
    return 0;
}

IndexLayerStatus CMoniker::Rename(const std::string& target)
{
    // The new file is on the disk before its name is: a crash leaves the old file or the whole new one.
    KTRIO_HANDLE file;
    // The handle is opened only to sync through it; nothing is read.
    if (_KtrioOpen(path_.c_str(), KTRIO_OPEN_READ, &file, 1) != 0) return 1;
    // The sync result is kept until the handle is closed, so both outcomes close it, and the
    // rename happens only after a good sync.
    const RESULT synced = KtrioSync(&file);
    KtrioClose(&file);
    if (synced != 0 || std::rename(path_.c_str(), target.c_str()) != 0) return 1;
    const auto slash = target.rfind('/');
    // The folder is the target up to and including its last slash: "a/b/N.idx" gives "a/b/", and a
    // bare name gives the current folder. The temporary string lives until the call returns.
    KtrioSyncFolder(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str());
    path_ = target.substr(0, 1023);
    return 0;
}

// ---- CNotifySite --------------------------------------------------------------------------------------

HRESULT CNotifySite::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return kNoInterface;
}

ULONG CNotifySite::Release()
{
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

HRESULT CNotifySite::UpdateStatus(ULONG code, ULONG_PTR, ULONG_PTR value2)
{
    // With code 21 and value2 0x10 the answer is 0x80040010, a failure because the top bit is set.
    return code == 21 ? MakeHResult(0x80040000u | static_cast<uint32_t>(value2)) : 0;
}

// ---- CKSRep -------------------------------------------------------------------------------------------

CKSRep::~CKSRep()
{
    // Null when Init never took a conversion object.
    if (convert_ != nullptr) convert_->Release();
}

IndexLayerStatus CKSRep::Init(IKSCharConvert* convert, const char* folder)
{
    if (convert == nullptr || folder == nullptr) return kRepBadArgument;
    // The new reference is taken before the old one is dropped, so a second Init with the same
    // object cannot destroy it in between.
    convert->AddRef();
    if (convert_ != nullptr) convert_->Release();
    convert_ = convert;
    folder_ = folder;
    // The store is fetched only to learn whether it is open; the pointer is not kept. On failure
    // the conversion object and folder stay held, and the destructor releases the object.
    ArchiveStore* store = nullptr;
    if (const RESULT rc = ArcStoreGet(&store); rc != 0) return static_cast<IndexLayerStatus>(0x80870000u | rc);
    return 0;
}

HRESULT CKSRep::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return kNoInterface;
}

ULONG CKSRep::Release()
{
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

HRESULT CKSRep::GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out)
{
    if (out == nullptr) return kRepBadArgument;
    std::string path = folder_;
    // The empty test keeps back() off an empty string. Folders given with or without a closing
    // slash lead to the same path.
    if (path.empty() || path.back() != '/') path += '/';
    path += std::string(name != nullptr ? name : "kstemp") + "." + (extension != nullptr ? extension : "tmp");
    *out = new (std::nothrow) CMoniker(std::move(path), flags);
    return *out != nullptr ? 0 : kRepNoMemory;
}

HRESULT CKSRep::GetCharConvert(IKSCharConvert** out)
{
    if (out == nullptr) return kRepBadArgument;
    *out = convert_;
    // The caller's pointer is already null here, so a failure never leaves it unset.
    if (convert_ == nullptr) return kMissing;
    convert_->AddRef();
    return 0;
}

HRESULT CKSRep::GetContentStream(IKSDataItem* item, ULONG*, IStorage** storage, IStream** stream)
{
    if (item == nullptr || storage == nullptr || stream == nullptr) return kRepBadArgument;
    *stream = nullptr;
    std::vector<uint8_t> group, id, info;
    // A getter that fails ends the call before the store is touched, and the item is not counted
    // as unreadable.
    for (auto [getter, value] : {std::pair{&IKSDataItem::GetGroupID, &group}, std::pair{&IKSDataItem::GetItemID, &id},
                                 std::pair{&IKSDataItem::GetItemInfo, &info}})
        if (const HRESULT hr = ReadValue(item, getter, value); FAILED(hr)) return hr;
    // Tested before the item info is used as a summary, because the dummy's text comes from a
    // constant and not from the archive.
    if (Equals(group, kDummyGroup) && Equals(id, kDummyItem)) {
        static_assert(sizeof kDummyText == 24);
        *stream = new (std::nothrow) CKSIStrmBuff(reinterpret_cast<uint8_t*>(const_cast<char*>(kDummyText)),
                                                  sizeof kDummyText, false);
        return *stream != nullptr ? 0 : kRepNoMemory;
    }
    const std::string_view summary(reinterpret_cast<const char*>(info.data()), info.size());
    // The text goes into a member because the stream is given a pointer to it and outlives this
    // call. The next call overwrites the same buffer, so an earlier stream must be finished by
    // then.
    if (const RESULT rc = IdxReadSession(summary, &content_); rc != 0) {
        // TakeUnreadable collects this count. The read's own code is returned whatever the
        // flagging answers: 0x170F becomes 0x8087170F.
        ++unreadable_;
        IdxFlagNotIndexed(summary);
        return static_cast<HRESULT>(0x80870000u | rc);
    }
    *stream = new (std::nothrow) CKSIStrmBuff(content_.data(), static_cast<uint32_t>(content_.size()), false);
    return *stream != nullptr ? 0 : kRepNoMemory;
}

HRESULT CKSRep::GetTitleStream(IKSDataItem*, ULONG*, IStream** stream)
{
    if (stream == nullptr) return kRepBadArgument;
    *stream = nullptr;
    // 1 is a success code in COM terms, so a missing title does not look like a failure.
    return 1;
}

HRESULT CKSRep::CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID,
                                  __tagVARLENDATA* itemInfo, IKSDataItem** out)
{
    if (groupID == nullptr || groupInfo == nullptr || itemID == nullptr || itemInfo == nullptr || out == nullptr)
        return kRepBadArgument;
    *out = nullptr;
    IKSDataItem* item = KSCreateIKSDataItem217();
    if (item == nullptr) return kRepNoMemory;
    // The item is bound to this repository and its conversion object before any value is set. If
    // that fails, the creation reference is dropped and the caller keeps the null set above.
    const HRESULT hr = item->Init(this, convert_, nullptr);
    if (FAILED(hr)) {
        item->Release();
        return hr;
    }
    item->SetGroupID(groupID);
    item->SetGroupInfo(groupInfo);
    item->SetItemID(itemID);
    item->SetItemInfo(itemInfo);
    *out = item;
    return hr;
}

HRESULT CKSRep::CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    if (a == nullptr || b == nullptr) return kNullCompare;
    // Two empty values are equal without their data pointers being touched, as these may be null.
    // 1 means only different; it gives no order.
    return a->length == b->length && (a->length == 0 || std::memcmp(a->data, b->data, a->length) == 0) ? 0 : 1;
}

HRESULT CKSRep::CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    return CompareGroup(a, b);
}

HRESULT CKSRep::IsStreamExcluded(IStream*, ULONG* format, IKSDataItem*)
{
    // A null format word excludes nothing.
    return format != nullptr && (*format & 0x40000000u) ? 1 : 0;
}
