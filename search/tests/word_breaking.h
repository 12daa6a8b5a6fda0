// Test helpers for word streams: a fixture of the generated conversion tables, a detector and an
// in-memory repository, and a function that breaks a document into captured words.
#pragma once

#include "search/base/com_ptr.h"
#include "search/tests/char_tables.h"
#include "search/tests/test_host.h"

#include <string>
#include <vector>

namespace kstest {

// One word as a word stream handed it out.
struct CapturedWord {
    std::u16string text;
    std::uint32_t number = 0;  // wordNumber
    std::uint32_t field = 0;
    std::uint32_t flags = 0;
    std::uint32_t style = 0;
    std::uint32_t digitCount = 0;
    std::uint32_t wordState = 0;
    std::u16string punct;
    std::vector<std::u16string> variants;  // the sub-words, in list order
};

// The result of reading a whole stream.
struct BrokenText {
    HRESULT init = 0;  // Init's result
    HRESULT last = 0;  // the result that ended the reading
    std::vector<CapturedWord> words;
};

// The engine objects a word stream needs, over the generated tables.
struct WordEnvironment {
    HostState tableHost;  // the converter's table stream
    HostState host;       // documents
    MemoryRepository repository{host};
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables());
    ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());

    // Breaks `bytes` of `format` in character set `charSet` with `wordFlags`, reading words until
    // the stream ends or fails (at most 100000 calls). A word is captured when the record holds one.
    BrokenText Break(const Bytes& bytes, ULONG format = 1, unsigned short charSet = 2, ULONG wordFlags = 0,
                     ULONG wordOptions = 0);
    BrokenText Break(const std::string& text, ULONG format = 1, unsigned short charSet = 2, ULONG wordFlags = 0)
    {
        return Break(Bytes(text.begin(), text.end()), format, charSet, wordFlags);
    }
};

// A host repository that serves one document: content bytes (or a failure, or a storage) and a
// title (bytes, "no title" or a failure). Monikers and the rest go to a MemoryRepository.
class DocumentRepository final : public IKSRepository {
  public:
    explicit DocumentRepository(HostState& host) : m_host(host), m_base(host) {}

    HRESULT QueryInterface(REFIID iid, void** out) override { return m_base.QueryInterface(iid, out); }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }  // lives on the test's stack
    HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) override
    {
        return m_base.GetKSMoniker(name, extension, flags, out);
    }
    HRESULT GetCharConvert(IKSCharConvert** out) override { return m_base.GetCharConvert(out); }
    HRESULT GetContentStream(IKSDataItem* item, ULONG* format, IStorage** storage, IStream** stream) override;
    HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) override;
    HRESULT CreateHitDataItem(__tagVARLENDATA* a, __tagVARLENDATA* b, __tagVARLENDATA* c, __tagVARLENDATA* d,
                              IKSDataItem** out) override
    {
        return m_base.CreateHitDataItem(a, b, c, d, out);
    }
    HRESULT DataItemAdded(IKSDataItem*) override { return S_OK; }
    HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) override { return m_base.CompareGroup(a, b); }
    HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) override { return m_base.CompareItem(a, b); }
    HRESULT IsStreamExcluded(IStream* stream, ULONG* format, IKSDataItem* item) override
    {
        ++excludedAsked;
        return m_base.IsStreamExcluded(stream, format, item);
    }

    ULONG RefCount() const { return m_refCount; }

    HRESULT contentResult = S_OK;  // a failure is returned without a stream
    Bytes content;
    ULONG contentFormat = 0;       // when non-zero, the format the host reports
    IStorage* contentStorage = nullptr;  // handed out (with a reference) instead of a stream when set
    HRESULT titleResult = S_FALSE;  // S_OK hands out `title`
    Bytes title;
    ULONG titleFormat = 1;
    int excludedAsked = 0;

  private:
    HostState& m_host;
    MemoryRepository m_base;
    ULONG m_refCount = 1;
};

// Copies the word held in `record` (length > 0).
CapturedWord Capture(const KS_WORDINFO& record);
// Reads every word of `stream` into `out`; returns the result that ended the reading.
HRESULT ReadAll(IKSWordStream* stream, const KS_WORDINFO& record, std::vector<CapturedWord>* out);

// UTF-16 back to UTF-8 for readable failure messages.
std::string Utf8(const std::u16string& text);

}  // namespace kstest
