// The data object, format enumerator and drop source of a contact drag.
#include "client/win32/imclient/contact_drag.h"

#include <cstring>

#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/text_codepage.h"
#include "client/win32/imclient/vcard.h"

namespace qpcl {
namespace {

// Serves a drag of contacts out of a contact tree to OLE. The data object holds only a pointer to
// the tree, and GetData reads the selection anew on each call, so the bytes show the rows selected
// at that moment and not those at the start of the drag. The offered formats stand in two places,
// OfferedFormats for the enumerator and IsOffered for GetData and QueryGetData, and these must
// change together. The drop source holds no data and only tells OLE when the drag ends.
constexpr UINT kBlockFlags = GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT;

// A new block holding `size` bytes of `bytes` (then zeros); null when it cannot be allocated.
HGLOBAL BlockOf(const void* bytes, size_t size, size_t blockSize)
{
    // The copy below is not clamped, so `size` must not exceed `blockSize`. Zeroed memory matters
    // to the contact marker, which passes no bytes at all.
    HGLOBAL block = GlobalAlloc(kBlockFlags, blockSize);
    if (block == nullptr) return nullptr;
    if (void* target = GlobalLock(block)) {
        // `bytes` may be null when `size` is 0.
        if (size != 0) std::memcpy(target, bytes, size);
        GlobalUnlock(block);
    }
    return block;
}

// The rows are borrowed from the tree, in the order SelectedRows gives them; a null tree gives an
// empty list.
std::vector<CContactTreeItem*> SelectedContactRows(CContactTreeWnd* tree)
{
    std::vector<CContactTreeItem*> contacts;
    if (tree == nullptr) return contacts;
    for (CContactTreeItem* row : tree->SelectedRows())
        if (row->IsContact()) contacts.push_back(row);
    return contacts;
}

// The order is a preference: a target that takes the first format it knows meets the contact
// marker before plain text.
std::vector<FORMATETC> OfferedFormats()
{
    const ContactDragFormats& f = GetContactDragFormats();
    std::vector<FORMATETC> formats;
    for (UINT number : {f.contact, f.userIds, f.vCard, static_cast<UINT>(CF_TEXT)})
        formats.push_back(HGlobalFormat(number));
    return formats;
}

// The narrow CLIPFORMAT compares correctly with the UINT fields because registered format numbers
// fit in 16 bits.
bool IsOffered(CLIPFORMAT format)
{
    const ContactDragFormats& f = GetContactDragFormats();
    return format == f.contact || format == f.userIds || format == f.vCard || format == CF_TEXT;
}

}  // namespace

const ContactDragFormats& GetContactDragFormats()
{
    // The names are the contract with other processes: a target that registers a different
    // spelling gets a different number and no longer recognises the drag.
    static const ContactDragFormats formats{RegisterClipboardFormatW(L"VardenQuillpostContact"),
                                            RegisterClipboardFormatW(L"VardenQuillpostUserID"),
                                            RegisterClipboardFormatW(L"+//ISBN 1-887687-00-9::versit::PDI//vCard")};
    return formats;
}

qpcom::ComPtr<IContactDragSource> OwnContactDragSource(IDataObject* data)
{
    qpcom::ComPtr<IContactDragSource> source;
    // The result needs no check, since a refused query leaves `source` null.
    if (data != nullptr) data->QueryInterface(__uuidof(IContactDragSource), reinterpret_cast<void**>(source.Out()));
    return source;
}

std::wstring UserIdPayload(const std::vector<CContactTreeItem*>& rows)
{
    // Contacts "ann" and "bob" give ann, zero, bob, zero, zero: 9 characters, 18 bytes in the
    // block. With no contact row the payload is the single closing zero.
    std::wstring payload;
    for (const CContactTreeItem* row : rows) {
        if (!row->IsContact()) continue;
        payload += row->userId.Text();
        payload += L'\0';
    }
    payload += L'\0';
    return payload;
}

std::string NamesPayload(const std::vector<CContactTreeItem*>& rows)
{
    std::wstring names;
    for (const CContactTreeItem* row : rows) {
        if (!row->IsContact()) continue;
        // The test looks at the text so far, so there is no leading comma, and an empty first name
        // leaves no comma behind it either.
        if (!names.empty()) names += L",";
        names += GetContactDisplayName(row->contact.Get()).Text();
    }
    return WideToCodePage(names, CP_ACP);
}

CContactDataObject::~CContactDataObject()
{
    // DragImage hands out this same handle, so its callers must not destroy it or keep it beyond
    // the object's life.
    if (image_ != nullptr) ImageList_Destroy(image_);
}

STDMETHODIMP CContactDataObject::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    *medium = STGMEDIUM{};
    // Both tests look at single bits, so a request for several media, such as TYMED_HGLOBAL with
    // TYMED_ISTREAM, is still served with a memory block. The medium was cleared first, so a
    // failure leaves the caller nothing to free.
    if ((format->dwAspect & DVASPECT_CONTENT) == 0) return DV_E_FORMATETC;
    if (!IsOffered(format->cfFormat) || (format->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
    return qpcom::Guarded([&]() -> HRESULT {
        const ContactDragFormats& f = GetContactDragFormats();
        const std::vector<CContactTreeItem*> rows = SelectedContactRows(source_);
        HGLOBAL block = nullptr;
        if (format->cfFormat == f.contact) {
            // The marker is five zero bytes; it is the presence of the format that counts.
            block = BlockOf(nullptr, 0, 5);
        } else if (format->cfFormat == f.userIds) {
            const std::wstring ids = UserIdPayload(rows);
            // The size comes from the string's own length, which counts the zeros inside it; a
            // length taken up to the first zero would keep only the first ID.
            block = BlockOf(ids.data(), ids.size() * sizeof(wchar_t), ids.size() * sizeof(wchar_t));
        } else if (format->cfFormat == f.vCard) {
            std::vector<IQPContact*> contacts;
            for (CContactTreeItem* row : rows) contacts.push_back(row->contact.Get());
            block = VCardTextToGlobal(BuildVCardText(contacts));
        } else {
            const std::string names = NamesPayload(rows);
            // One byte more than the text takes in the terminator that CF_TEXT requires.
            block = BlockOf(names.c_str(), names.size() + 1, names.size() + 1);
        }
        if (block == nullptr) return STG_E_MEDIUMFULL;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no release object, ownership of the block passes to the receiver, whose
        // ReleaseStgMedium frees it.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    });
}

// Answers from the format alone, without looking at the selection or building a block.
STDMETHODIMP CContactDataObject::QueryGetData(FORMATETC* format)
{
    if (format == nullptr) return E_INVALIDARG;
    if ((format->dwAspect & DVASPECT_CONTENT) == 0) return DV_E_FORMATETC;
    if ((format->tymed & TYMED_HGLOBAL) == 0) return S_FALSE;
    return IsOffered(format->cfFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CContactDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out)
{
    if (out == nullptr) return E_INVALIDARG;
    // The data does not depend on a target device, so the caller can treat all devices alike.
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP CContactDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // SetData refuses everything, so there are no formats to list for the other direction.
    if (direction != DATADIR_GET) return E_FAIL;
    return qpcom::Guarded([&]() -> HRESULT {
        CContactFormatEnum* formats = CContactFormatEnum::Create(OfferedFormats(), 0);
        if (formats == nullptr) return E_OUTOFMEMORY;
        *out = formats;
        return S_OK;
    });
}

STDMETHODIMP CContactDataObject::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection)
{
    // The holder is made on the first DAdvise and then kept; until then DUnadvise and EnumDAdvise
    // have nothing to ask and return E_FAIL.
    if (!advise_ && FAILED(CreateDataAdviseHolder(advise_.Out()))) return E_OUTOFMEMORY;
    return advise_->Advise(this, format, flags, sink, connection);
}

STDMETHODIMP CContactDataObject::DUnadvise(DWORD connection)
{
    return advise_ ? advise_->Unadvise(connection) : E_FAIL;
}

STDMETHODIMP CContactDataObject::EnumDAdvise(IEnumSTATDATA** out)
{
    return advise_ ? advise_->EnumAdvise(out) : E_FAIL;
}

STDMETHODIMP CContactFormatEnum::Next(ULONG count, FORMATETC* out, ULONG* fetched)
{
    // Only a caller asking for one element may leave out `fetched`, since the return value then
    // tells it enough.
    if (fetched == nullptr && count != 1) return E_POINTER;
    if (out == nullptr) return E_POINTER;
    ULONG copied = 0;
    while (copied < count && position_ < formats_.size()) out[copied++] = formats_[position_++];
    if (fetched != nullptr) *fetched = copied;
    // With four formats and the position at 3, Next(2) copies one, reports 1 and returns S_FALSE.
    return copied == count ? S_OK : S_FALSE;
}

STDMETHODIMP CContactFormatEnum::Skip(ULONG count)
{
    if (position_ + count >= formats_.size()) return S_FALSE;  // the position must stay inside
    position_ += count;
    return S_OK;
}

STDMETHODIMP CContactFormatEnum::Reset()
{
    position_ = 0;
    return S_OK;
}

// The clone gets its own copy of the list and the current position, so moving one enumerator
// leaves the other where it is.
STDMETHODIMP CContactFormatEnum::Clone(IEnumFORMATETC** out)
{
    if (out == nullptr) return E_POINTER;
    *out = CContactFormatEnum::Create(formats_, position_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CContactDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keys)
{
    // Escape is tested first, so it cancels even if the button is released at the same time. Only
    // the left button keeps the drag going.
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if ((keys & MK_LBUTTON) == 0) return DRAGDROP_S_DROP;
    return S_OK;
}

}  // namespace qpcl
