// The contact-list file through the parser's DOM document.
#include "client/win32/imclient/contact_list_xml.h"

#include <cctype>
#include <cstring>
#include <cwchar>

#include "client/win32/imclient/file_handle.h"

// Builds, saves, loads and walks the contact-list document, and lays out the saved bytes. Writing
// runs LoadTemplate, then AddRoot or AddFolder, then AddRootContact or AddFolderContact with
// WriteContactFields for each contact, and last Save. Reading runs Load and FindContactList, then
// reads contacts by index and moves on with NextFolder. The steps share the member nodes: each
// addition goes under the node an earlier step left there, and fails when that node is null.
__CRT_UUID_DECL(IXMLDOMNode, 0x2933bf80, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60)
__CRT_UUID_DECL(IXMLDOMDocument, 0x2933bf81, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60)
__CRT_UUID_DECL(IXMLDOMElement, 0x2933bf86, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60)

namespace qpcl {

namespace {

// The parser's document class.
constexpr CLSID kDomDocument = {0x2933bf90, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

struct TagDepth {
    const char* name;
    int depth;
};
// The first match wins and names match as prefixes, so "contact_list" must stand before "contact";
// the other way round, its tags would get depth 4 instead of 2.
constexpr TagDepth kTagDepths[] = {{"?xml", 0}, {"Varden", 0}, {"Quillpost", 1}, {"contact_list", 2}, {"root", 3},
                                   {"folder", 3}, {"contact", 4}, {"userid", 5},   {"display_name", 5}};

bool StartsWithNoCase(std::string_view text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        // std::tolower is undefined for negative values, which a plain char can hold for bytes
        // above 127.
        const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// The depth of the tag whose "<" is at `at`, or `previous` when its name is not in the table.
int DepthOf(std::string_view bytes, size_t at, int previous)
{
    std::string_view name = bytes.substr(at + 1);
    // Dropping the slash gives a closing tag the depth of its opening tag.
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    for (const TagDepth& tag : kTagDepths)
        if (StartsWithNoCase(name, tag.name)) return tag.depth;
    return previous;
}

std::wstring NodeName(IXMLDOMNode* node)
{
    qpcom::Bstr name;
    if (node == nullptr || FAILED(node->get_nodeName(name.Out()))) return {};
    return name.Text();
}

// Compares with regard to case, unlike the prefix match used for the layout.
bool Named(IXMLDOMNode* node, const wchar_t* name)
{
    return node != nullptr && NodeName(node) == name;
}

qpcom::ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node)
{
    qpcom::ComPtr<IXMLDOMNode> child;
    // The parser answers S_FALSE, a success code, when there is no child, so FAILED would not
    // catch it.
    if (node != nullptr && node->get_firstChild(child.Out()) != S_OK) child.Reset();
    return child;
}

qpcom::ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index)
{
    qpcom::ComPtr<IXMLDOMNode> item;
    if (list == nullptr || list->get_item(index, item.Out()) != S_OK) item.Reset();
    return item;
}

qpcom::ComPtr<IXMLDOMNodeList> Children(IXMLDOMNode* node)
{
    qpcom::ComPtr<IXMLDOMNodeList> children;
    if (node == nullptr || FAILED(node->get_childNodes(children.Out()))) children.Reset();
    return children;
}

// `node` must not be null. ReadContact keeps to this by asking only for fields whose name matched,
// which a null node's empty name cannot.
std::wstring TextOf(IXMLDOMNode* node)
{
    qpcom::Bstr text;
    if (FAILED(node->get_text(text.Out()))) return {};
    return text.Text();
}

}  // namespace

// Each turn copies up to and including one ">", so the position always advances.
// "<contact><userid>7</userid></contact>" becomes three lines: "<contact>" after four TABs,
// "<userid>7</userid>" after five and "</contact>" after four.
std::string ReformatContactListBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    size_t q = 0;
    int depth = 0;
    while (q < bytes.size()) {
        size_t tag;
        bool indented = true;
        if (bytes[q] == '<') {
            tag = q;
        } else if (bytes.substr(q, 3) == "\r\n<" || bytes.substr(q, 2) == "\n<") {
            // A line break the parser wrote before a tag: the tag's line, CR LF ended like the others.
            tag = bytes.find('<', q);
            out += "\r\n";
            q = tag;
        } else {
            // Text stands before the tag, as in "7</userid>": both are copied without indentation,
            // which would otherwise become part of the text.
            tag = bytes.find('<', q);
            if (tag == std::string_view::npos) break;
            indented = false;
        }
        // Updated for closing tags after text as well, since an unknown tag further on inherits
        // this depth.
        depth = DepthOf(bytes, tag, depth);
        if (indented) out.append(static_cast<size_t>(depth), '\t');
        const size_t end = bytes.find('>', tag);
        // A tag without its ">" takes all remaining bytes, which ends the loop.
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        out.append(bytes.substr(q, next - q));
        q = next;
        // Adds a break only where none exists; one already in the bytes is handled by the branch
        // above on the next turn.
        if (q < bytes.size() && bytes[q] == '<') out += "\r\n";
    }
    return out;
}

bool CContactListXml::Create()
{
    // A second call keeps the existing document, so LoadTemplate and Load can both call this
    // freely.
    if (document_) return true;
    if (FAILED(CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument),
                                reinterpret_cast<void**>(document_.Out()))))
        return false;
    // Makes loading synchronous; otherwise load could return before the file is parsed and its
    // result would not be final.
    document_->put_async(VARIANT_FALSE);
    return true;
}

bool CContactListXml::LoadTemplate()
{
    if (!Create()) return false;
    qpcom::Bstr text(kContactListTemplate);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A parse failure comes back as S_FALSE, which FAILED would let through.
    if (document_->loadXML(text.Get(), &loaded) != S_OK || loaded != VARIANT_TRUE) return false;
    return FindContactList();
}

qpcom::ComPtr<IXMLDOMNode> CContactListXml::Append(IXMLDOMNode* parent, const wchar_t* name, const wchar_t* text)
{
    if (!document_ || parent == nullptr) return {};
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    qpcom::Bstr tag(name), none(L"");
    qpcom::ComPtr<IXMLDOMNode> node, added;
    if (FAILED(document_->createNode(type, tag.Get(), none.Get(), node.Out())) || !node) return {};
    // The text is set before the node joins the tree, so a refusal here leaves no half-made
    // element in the document. A null `text` makes an element to be filled with children.
    if (text != nullptr) {
        qpcom::Bstr value(text);
        if (FAILED(node->put_text(value.Get()))) return {};
    }
    if (FAILED(parent->appendChild(node.Get(), added.Out())) || !added) return {};
    return added;
}

bool CContactListXml::AddRoot()
{
    root_ = Append(contactList_.Get(), L"root", nullptr);
    return static_cast<bool>(root_);
}

bool CContactListXml::AddRootContact()
{
    // On failure contact_ becomes null, so a following WriteContactFields fails too rather than
    // writing into the previous contact.
    contact_ = Append(root_.Get(), L"contact", nullptr);
    return static_cast<bool>(contact_);
}

bool CContactListXml::AddFolderContact()
{
    contact_ = Append(folder_.Get(), L"contact", nullptr);
    return static_cast<bool>(contact_);
}

bool CContactListXml::AddFolder(const wchar_t* name)
{
    // The folder joins the list before its name is set, so a failure below leaves it in the
    // document.
    folder_ = Append(contactList_.Get(), L"folder", nullptr);
    qpcom::ComPtr<IXMLDOMElement> element;
    if (!folder_ || FAILED(folder_.As(&element))) return false;
    qpcom::Bstr attribute(L"name");
    qpcom::Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(name != nullptr ? name : L"");
    return SUCCEEDED(element->setAttribute(attribute.Get(), value));
}

bool CContactListXml::WriteContactFields(const wchar_t* userId, const wchar_t* displayName)
{
    // userid is written even when empty, while an empty display name is left out and counts as
    // success; ReadContact then returns it as empty.
    if (!Append(contact_.Get(), L"userid", userId != nullptr ? userId : L"")) return false;
    if (displayName == nullptr || *displayName == 0) return true;
    return static_cast<bool>(Append(contact_.Get(), L"display_name", displayName));
}

bool CContactListXml::Save(const wchar_t* path)
{
    if (!document_) return false;
    qpcom::Variant target;
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocString(path);
    if (document_->save(target) != S_OK) return false;
    // Must follow the save, because it reads the file back from disk.
    ReformatFile(path);
    return true;
}

bool CContactListXml::ReformatFile(const wchar_t* path)
{
    std::string bytes;
    {
        // This handle shares the file for reading only, so the open for writing below has to wait
        // until the block has ended.
        const CFileHandle in(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        if (!in.ReadAll(&bytes)) return false;
    }
    const std::string out = ReformatContactListBytes(bytes);
    // CREATE_ALWAYS empties the file, so its bytes must have been read and laid out by now.
    const CFileHandle file(path, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS);
    return file.Write(std::string_view(out.c_str()));
}

// Only parses; FindContactList must follow before contacts or folders can be read.
bool CContactListXml::Load(const wchar_t* path)
{
    if (!Create()) return false;
    qpcom::Variant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(path);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    return document_->load(source, &loaded) == S_OK && loaded == VARIANT_TRUE;
}

bool CContactListXml::FindContactList()
{
    if (!document_) return false;
    qpcom::ComPtr<IXMLDOMNodeList> top;
    if (FAILED(document_->get_childNodes(top.Out()))) return false;
    qpcom::ComPtr<IXMLDOMNode> element = Item(top.Get(), 0);
    // The XML declaration, when present, is the document's first node and goes by the name "xml";
    // the element then comes second.
    if (Named(element.Get(), L"xml")) element = Item(top.Get(), 1);
    if (Named(element.Get(), L"Varden")) {
        // By default the parser drops white space between tags, so the laid-out file's line breaks
        // and TABs do not turn up as first children.
        qpcom::ComPtr<IXMLDOMNode> product = FirstChild(element.Get());
        if (!Named(product.Get(), L"Quillpost")) return false;
        qpcom::ComPtr<IXMLDOMNode> list = FirstChild(product.Get());
        return Named(list.Get(), L"contact_list") && AttachContactList(list.Get());
    }
    return Named(element.Get(), L"contact_list") && AttachContactList(element.Get());
}

bool CContactListXml::AttachContactList(IXMLDOMNode* list)
{
    contactList_ = list;
    // Clears what an earlier list left, so a list without root or folders reads as empty.
    root_.Reset();
    folder_.Reset();
    rootContacts_.Reset();
    folderContacts_.Reset();
    const qpcom::ComPtr<IXMLDOMNodeList> children = Children(list);
    folderCount_ = Count(children.Get());
    // `n` keeps the full number because folderCount_ shrinks when root is met: with root and two
    // folders, n is 3 and folderCount_ ends at 2. The search stops at the first folder, so root
    // must come ahead of it to be found.
    for (long i = 0, n = folderCount_; i < n; ++i) {
        const qpcom::ComPtr<IXMLDOMNode> child = Item(children.Get(), i);
        if (Named(child.Get(), L"root")) {
            root_ = child;
            --folderCount_;
        } else if (Named(child.Get(), L"folder")) {
            SetCurrentFolder(child.Get());
            break;
        }
    }
    rootContacts_ = Children(root_.Get());
    return true;
}

// Keeps folder_ and folderContacts_ in step; null clears both.
void CContactListXml::SetCurrentFolder(IXMLDOMNode* folder)
{
    folder_ = folder;
    folderContacts_ = Children(folder);
}

std::wstring CContactListXml::FolderName() const
{
    qpcom::ComPtr<IXMLDOMElement> element;
    if (!folder_ || FAILED(folder_.As(&element))) return {};
    qpcom::Bstr attribute(L"name");
    qpcom::Variant value;
    // A missing attribute gives S_FALSE and no string, so both the result and the type are tested.
    if (element->getAttribute(attribute.Get(), &value) != S_OK || value.vt != VT_BSTR || value.bstrVal == nullptr)
        return {};
    return value.bstrVal;
}

// The first folder is already current after FindContactList, so a reader handles it before the
// first call here. The next sibling is taken whatever its name.
bool CContactListXml::NextFolder()
{
    qpcom::ComPtr<IXMLDOMNode> next;
    if (!folder_ || folder_->get_nextSibling(next.Out()) != S_OK) next.Reset();
    SetCurrentFolder(next.Get());
    return static_cast<bool>(folder_);
}

long CContactListXml::Count(IXMLDOMNodeList* list)
{
    long length = 0;
    // A null list counts as 0, so the counts also work without a root or a current folder.
    if (list == nullptr || FAILED(list->get_length(&length))) return 0;
    return length;
}

ContactFileEntry CContactListXml::ReadContact(IXMLDOMNodeList* list, long index)
{
    ContactFileEntry entry;
    const qpcom::ComPtr<IXMLDOMNode> contact = Item(list, index);
    // An index out of range or a node of another name gives an empty entry, so callers should
    // expect an empty userId.
    if (!Named(contact.Get(), L"contact")) return entry;
    const qpcom::ComPtr<IXMLDOMNodeList> fields = Children(contact.Get());
    for (long i = 0, n = Count(fields.Get()); i < n; ++i) {
        const qpcom::ComPtr<IXMLDOMNode> field = Item(fields.Get(), i);
        const std::wstring name = NodeName(field.Get());
        if (name == L"userid")
            entry.userId = TextOf(field.Get());
        else if (name == L"display_name")
            entry.displayName = TextOf(field.Get());
    }
    return entry;
}

}  // namespace qpcl
