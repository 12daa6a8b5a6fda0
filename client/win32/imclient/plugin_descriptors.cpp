// The plug-in descriptor reader (plugin_descriptors.h).
#include "client/win32/imclient/plugin_descriptors.h"

#include <windows.h>
#include <msxml2.h>

#include <vector>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

namespace {

// Turns XML plug-in descriptors into records in PluginList and loads the libraries they name.
// LoadPluginsFrom finds the files, LoadPluginDescriptor parses each with MSXML, and a
// DescriptorReader walks the elements, appending one record per action, tab or listener. Libraries
// are loaded and initialised in the middle of that walk, so plug-in code runs while later elements
// are still unread. UnloadPlugins ends their use and leaves the shared list empty. COM must be
// initialised on the calling thread before anything is loaded.
constexpr size_t kMaxPathValue = 259;

bool SameNoCase(const std::wstring& a, const wchar_t* b)
{
    return lstrcmpiW(a.c_str(), b) == 0;
}

std::wstring NodeName(IXMLDOMNode* node)
{
    qpcom::Bstr name;
    if (FAILED(node->get_nodeName(name.Out()))) return L"";
    return name.Text();
}

std::wstring NodeText(IXMLDOMNode* node)
{
    qpcom::Bstr text;
    if (FAILED(node->get_text(text.Out()))) return L"";
    return text.Text();
}

// The element children of `node`, in document order.
std::vector<qpcom::ComPtr<IXMLDOMNode>> Elements(IXMLDOMNode* node)
{
    std::vector<qpcom::ComPtr<IXMLDOMNode>> elements;
    qpcom::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(node->get_childNodes(children.Out())) || !children) return elements;
    long count = 0;
    children->get_length(&count);
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IXMLDOMNode> child;
        DOMNodeType type = NODE_INVALID;
        // Text, comments and processing instructions are skipped, and a child that cannot be read
        // is left out without ending the loop.
        if (SUCCEEDED(children->get_item(i, child.Out())) && child && SUCCEEDED(child->get_nodeType(&type)) &&
            type == NODE_ELEMENT)
            elements.push_back(child);
    }
    return elements;
}

// An attribute's value; empty when absent (an empty value counts as absent).
std::wstring Attribute(IXMLDOMNode* node, const wchar_t* name)
{
    qpcom::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.Out()))) || !element)
        return L"";
    VARIANT value;
    VariantInit(&value);
    qpcom::Bstr attribute(name);
    std::wstring text;
    // For a missing attribute MSXML returns a success code with a null variant, so the type test
    // is what detects absence.
    if (SUCCEEDED(element->getAttribute(attribute.Get(), &value)) && value.vt == VT_BSTR && value.bstrVal != nullptr)
        text = value.bstrVal;
    VariantClear(&value);
    return text;
}

// Absent: `absent`; "true"/"false" in any case as themselves; any other word as `other`.
bool Flag(const std::wstring& value, bool absent, bool other)
{
    if (value.empty()) return absent;
    if (SameNoCase(value, L"true")) return true;
    if (SameNoCase(value, L"false")) return false;
    return other;
}

struct PluginHeader {
    std::wstring name, creator, version, file;
};

// Reads the elements of one descriptor. Bare image and dll names are appended directly to folder_,
// so it must end in a backslash.
class DescriptorReader {
  public:
    explicit DescriptorReader(std::wstring folder) : folder_(std::move(folder)) {}

    void ReadRoot(IXMLDOMNode* root, const std::wstring& file)
    {
        for (const auto& plugin : Elements(root))
            if (SameNoCase(NodeName(plugin.Get()), L"plugin")) ReadPlugin(plugin.Get(), file);
    }

  private:
    void ReadPlugin(IXMLDOMNode* plugin, const std::wstring& file)
    {
        PluginHeader header{L"", L"", L"", file};
        const auto children = Elements(plugin);
        // The header is completed in a pass of its own, so that a name, creator or version written
        // after an action still reaches that action's record. If one is repeated, the last wins.
        for (const auto& child : children) {
            const std::wstring name = NodeName(child.Get());
            if (SameNoCase(name, L"name")) header.name = NodeText(child.Get());
            else if (SameNoCase(name, L"creator")) header.creator = NodeText(child.Get());
            else if (SameNoCase(name, L"version")) header.version = NodeText(child.Get());
        }
        for (const auto& child : children) {
            const std::wstring name = NodeName(child.Get());
            if (SameNoCase(name, L"action")) ReadItem(child.Get(), header, CPluginInfo::kAction);
            else if (SameNoCase(name, L"tab")) ReadItem(child.Get(), header, CPluginInfo::kTab);
            else if (SameNoCase(name, L"listener")) ReadItem(child.Get(), header, CPluginInfo::kListener);
        }
    }

    void ReadItem(IXMLDOMNode* item, const PluginHeader& header, int kind)
    {
        // The record joins the list before its children are read, so an element without children
        // leaves one too. The reference stays good because std::list never moves its elements.
        CPluginInfo& record = PluginList().emplace_back();
        record.kind = kind;
        record.name = header.name;
        record.creator = header.creator;
        record.version = header.version;
        record.descriptorFile = header.file;
        if (kind == CPluginInfo::kAction) ReadActionAttributes(item, record);
        std::wstring firstText;
        bool sawText = false;
        for (const auto& child : Elements(item)) {
            IXMLDOMNode* node = child.Get();
            const std::wstring name = NodeName(node);
            if (kind != CPluginInfo::kListener && SameNoCase(name, L"text")) {
                const std::wstring text = NodeText(node);
                // Keeps the first non-empty text, whatever its language, as the fallback caption.
                if (!sawText && !text.empty()) {
                    firstText = text;
                    sawText = true;
                }
                SetText(record, text, Attribute(node, L"language"));
            } else if (kind != CPluginInfo::kListener && SameNoCase(name, L"image")) {
                record.imagePath = PluginFilePath(folder_, NodeText(node));
            } else if (kind != CPluginInfo::kListener && SameNoCase(name, L"url")) {
                record.url = NodeText(node);
            } else if (kind == CPluginInfo::kTab && SameNoCase(name, L"guid")) {
                record.guid = NodeText(node);
            } else if (kind != CPluginInfo::kTab && SameNoCase(name, L"dll")) {
                record.libraryPath = PluginFilePath(folder_, NodeText(node));
                if (kind == CPluginInfo::kAction) {
                    record.actionFunction = Attribute(node, L"actionfunction");
                    record.validateFunction = Attribute(node, L"validatefunction");
                }
                record.initFunction = Attribute(node, L"initfunction");
                record.unloadFunction = Attribute(node, L"unloadfunction");
                // Comes after the function names are stored, because it calls the init function at
                // once.
                LoadLibraryOf(record);
            }
        }
        // With language code fr, a text "Hallo" marked de and a text "Hello" marked en both fail
        // to match, so the caption becomes "Hallo". Without a usable text it is "?". A tab has no
        // such fallback and may keep an empty caption.
        if (kind == CPluginInfo::kAction && record.caption.empty()) record.caption = sawText ? firstText : L"?";
    }

    static void ReadActionAttributes(IXMLDOMNode* action, CPluginInfo& record)
    {
        const std::wstring context = Attribute(action, L"context");
        record.contactContext = SameNoCase(context, L"contact");
        record.folderContext = SameNoCase(context, L"folder");
        // With both defaults true, only the word false turns a flag off; with both false, only
        // true turns it on. So main="yes" gives true and pane="yes" gives false.
        record.main = Flag(Attribute(action, L"main"), true, true);
        record.conversation = Flag(Attribute(action, L"conversation"), false, false);
        // context="contact" alone gives false here, while adding menu="1" gives true, as any word
        // but false does.
        record.menu = Flag(Attribute(action, L"menu"), !record.contactContext && !record.folderContext, true);
        record.pane = Flag(Attribute(action, L"pane"), false, false);
        record.onlineOnly = Flag(Attribute(action, L"onlineonly"), false, false);
        record.multipleSelection = Flag(Attribute(action, L"multiplesel"), true, true);
    }

    // A text for the language in use replaces an earlier caption; one without a language only fills
    // an empty caption.
    static void SetText(CPluginInfo& record, const std::wstring& text, const std::wstring& language)
    {
        // With code en and country us, both en and enus match; they rank alike, so the later
        // element wins. A tag of another length, such as en-us, is ignored, and without a country
        // no four-letter tag matches.
        const std::wstring& code = State().languageCode;
        const std::wstring& country = State().countryCode;
        if (language.empty()) {
            if (record.caption.empty()) record.caption = text;
        } else if (language.size() == 2) {
            if (SameNoCase(language, code.c_str())) record.caption = text;
        } else if (language.size() == 4) {
            if (!country.empty() && SameNoCase(language, (code + country).c_str())) record.caption = text;
        }
    }

    // An empty path or a failed load leaves library null. The record stays in the list, and
    // CallPluginFunction then does nothing for it.
    static void LoadLibraryOf(CPluginInfo& record)
    {
        if (record.libraryPath.empty()) return;
        record.library = LoadLibraryW(record.libraryPath.c_str());
        if (record.library != nullptr) CallPluginFunction(record, record.initFunction);
    }

    std::wstring folder_;
};

// Returns an empty pointer when MSXML 3.0 is not registered or cannot be created;
// LoadPluginDescriptor then returns without a message.
qpcom::ComPtr<IXMLDOMDocument> NewDocument()
{
    qpcom::ComPtr<IXMLDOMDocument> document;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &clsid))) return document;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, reinterpret_cast<void**>(document.Out()));
    return document;
}

void ReportUnreadable(IXMLDOMDocument* document, const std::wstring& path)
{
    long code = 0, line = 0;
    qpcom::Bstr reason;
    qpcom::ComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(document->get_parseError(error.Out())) && error) {
        error->get_errorCode(&code);
        error->get_line(&line);
        error->get_reason(reason.Out());
    }
    // wsprintf writes at most 1024 characters, the buffer's size less its terminator.
    std::vector<wchar_t> text(1025, L'\0');
    // The text resource must take a string, two longs and a string in this order, since wsprintfW
    // cannot check its arguments.
    wsprintfW(text.data(), LoadResString(IDS_PLUGIN_UNREADABLE).c_str(), path.c_str(), code, line, reason.Text());
    ShowMessage(text.data());
}

}  // namespace

std::wstring PluginFilePath(const std::wstring& folder, const std::wstring& value)
{
    if (value.empty() || value.size() > kMaxPathValue) return L"";
    // The search starts at index 1, so a leading backslash alone does not count: "\a.dll" becomes
    // the folder plus "a.dll", while "C:\x\a.dll" is returned as written.
    if (value.find(L'\\', 1) != std::wstring::npos) return value;
    return folder + (value[0] == L'\\' ? value.substr(1) : value);
}

void LoadPluginDescriptor(const std::wstring& path, const std::wstring& folder)
{
    const qpcom::ComPtr<IXMLDOMDocument> document = NewDocument();
    if (!document) return;
    // Makes load return only when parsing is finished; otherwise the tree could be read before it
    // is complete.
    document->put_async(VARIANT_FALSE);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(path.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = source.bstrVal != nullptr ? document->load(source, &loaded) : E_OUTOFMEMORY;
    VariantClear(&source);
    // A file that does not parse can still give a success code, so loaded is tested as well.
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
        ReportUnreadable(document.Get(), path);
        return;
    }
    // "C:\app\a.plx" gives "a.plx". Without a backslash, npos plus one wraps to 0 and the whole
    // path is taken.
    const std::wstring file = path.substr(path.find_last_of(L'\\') + 1);
    DescriptorReader reader(folder);
    qpcom::ComPtr<IXMLDOMNode> root;
    if (FAILED(document->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(root.Out()))) || !root) return;
    for (const auto& top : Elements(root.Get()))
        if (SameNoCase(NodeName(top.Get()), L"Quillpost")) reader.ReadRoot(top.Get(), file);
}

void LoadPluginsFrom(const std::wstring& folder)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"*.plx").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) LoadPluginDescriptor(folder + found.cFileName, folder);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void LoadPlugins()
{
    LoadPluginsFrom(GetFolderOfPath(MakeModulePath(L"x")) + L"\\plugins\\");
}

// Each unload function must run before FreeLibrary, while its code is still mapped. Clearing the
// list destroys the records, so record pointers kept in a CPluginMenuMap must not be used
// afterwards.
void UnloadPlugins()
{
    for (CPluginInfo& record : PluginList()) {
        if (record.library == nullptr) continue;
        CallPluginFunction(record, record.unloadFunction);
        FreeLibrary(record.library);
        record.library = nullptr;
    }
    PluginList().clear();
}

}  // namespace qpcl
