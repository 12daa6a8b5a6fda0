// A test host repository with documents: serves each item's title and body as plain text by its
// item ID and makes real data items for the hits; monikers and comparisons go to a MemoryRepository.
#pragma once

#include "search/base/com_ptr.h"
#include "search/ksift.h"
#include "search/tests/test_host.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>
#include <string>

namespace kstest {

struct Document {
    std::string group, item, title, body;
    ULONG format = 1;  // plain text; 253: found by detection
};

// Serves each item's title and body as plain text; monikers go to a MemoryRepository.
class Library final : public IKSRepository {
  public:
    explicit Library(HostState& host) : m_base(host), m_host(host) {}

    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }
    HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) override
    {
        return m_base.GetKSMoniker(name, extension, flags, out);
    }
    // The test's converter when it has one, else the plain host's answer.
    HRESULT GetCharConvert(IKSCharConvert** out) override
    {
        if (convert == nullptr || out == nullptr) return m_base.GetCharConvert(out);
        convert->AddRef();
        *out = convert;
        return S_OK;
    }
    HRESULT GetContentStream(IKSDataItem* item, ULONG*, IStorage** storage, IStream** stream) override
    {
        ++contentAsked;
        if (storage != nullptr) *storage = nullptr;
        const Document* d = Find(item);
        if (d == nullptr || stream == nullptr) return MakeHResult(0x8087F0AEu);
        *stream = MakeStream(m_host, Bytes(d->body.begin(), d->body.end()));
        return S_OK;
    }
    HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) override
    {
        if (format != nullptr) *format = 1;  // plain text
        const Document* d = Find(item);
        if (stream == nullptr) return MakeHResult(0x8087F0AEu);
        *stream = nullptr;
        if (d == nullptr || d->title.empty()) return S_FALSE;
        *stream = MakeStream(m_host, Bytes(d->title.begin(), d->title.end()));
        return S_OK;
    }
    HRESULT CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID,
                              __tagVARLENDATA* itemInfo, IKSDataItem** out) override
    {
        *out = nullptr;
        auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
        if (!item) return MakeHResult(0x8087F000u);
        if (const HRESULT hr = item->Init(this, convert, detect); FAILED(hr)) return hr;
        item->SetGroupID(groupID);
        item->SetItemID(itemID);
        item->SetGroupInfo(groupInfo);
        item->SetItemInfo(itemInfo);
        const Document* d = Find(item.Get());
        item->SetDocumentFormat(d != nullptr ? d->format : 1);
        *out = item.Detach();
        return S_OK;
    }
    HRESULT DataItemAdded(IKSDataItem*) override { return S_OK; }
    HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) override { return m_base.CompareGroup(a, b); }
    HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) override { return m_base.CompareItem(a, b); }
    HRESULT IsStreamExcluded(IStream* s, ULONG* f, IKSDataItem* i) override { return m_base.IsStreamExcluded(s, f, i); }

    std::map<std::string, Document> documents;  // by item ID
    IKSCharConvert* convert = nullptr;
    IKSDetect* detect = nullptr;
    int contentAsked = 0;

  private:
    const Document* Find(IKSDataItem* item)
    {
        std::uint8_t id[256];
        __tagVARLENDATA v{sizeof id, id};
        if (item == nullptr || item->GetItemID(&v) != KS_OK) return nullptr;
        auto it = documents.find(std::string(reinterpret_cast<char*>(id), v.length));
        return it == documents.end() ? nullptr : &it->second;
    }

    MemoryRepository m_base;
    HostState& m_host;
    ULONG m_refCount = 1;
};

// The oracle: words split at non-letters, lower-cased.
inline std::set<std::string> Tokens(const std::string& text)
{
    std::set<std::string> out;
    std::string word;
    for (const char ch : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    }
    return out;
}

using WordMap = std::map<std::string, std::set<std::string>>;  // word -> item IDs

// The words of the documents and the items that hold them.
inline WordMap Oracle(const std::vector<Document>& docs)
{
    WordMap map;
    for (const Document& d : docs)
        for (const std::string& w : Tokens(d.title + " " + d.body))
            map[w].insert(d.item);
    return map;
}

// Non-ASCII characters become '?'.
inline std::string Ascii(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace kstest
