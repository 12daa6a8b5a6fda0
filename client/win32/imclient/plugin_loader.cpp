// Plug-in descriptors and the loading and unloading of plug-in libraries (plugin_loader.h).
#include "client/win32/imclient/plugin_loader.h"

#include <msxml2.h>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "platform/com/com_ptr.h"

// Reads XML plug-in descriptors into PluginList and manages the life of the plug-in libraries.
// Control passes from the folder search to one parsed document per file and then down the element
// tree, where each action, tab or listener gets a record that its child elements fill. A library
// is loaded and initialised as soon as its dll element is met, so plug-in code can run before the
// rest of the descriptor is read. UnloadPlugins reverses this and empties the list, which the menu
// code shares. The thread that loads descriptors must have COM initialised.
__CRT_UUID_DECL(IXMLDOMDocument, 0x2933bf81, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60)
__CRT_UUID_DECL(IXMLDOMElement, 0x2933bf86, 0x7b36, 0x11d2, 0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60)

namespace qpcl {

namespace {

using qpcom::Bstr;
using qpcom::ComPtr;

// Compares code units without regard to case and independently of the user's locale, so that
// "ACTION" equals "action" under Turkish settings too. The -1 marks b as null-terminated.
bool SameTextNoCase(const std::wstring& a, const wchar_t* b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// The element children of `node` in document order.
std::vector<ComPtr<IXMLDOMNode>> ElementChildren(IXMLDOMNode* node)
{
    std::vector<ComPtr<IXMLDOMNode>> children;
    ComPtr<IXMLDOMNode> child;
    // MSXML answers S_FALSE with a null pointer when there is no child, so the loop is not
    // entered; after the last sibling it ends the same way.
    if (FAILED(node->get_firstChild(child.Out()))) return children;
    while (child) {
        DOMNodeType type = NODE_INVALID;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) children.push_back(child);
        ComPtr<IXMLDOMNode> next;
        if (FAILED(child->get_nextSibling(next.Out()))) break;
        child = next;
    }
    return children;
}

std::wstring NodeName(IXMLDOMNode* node)
{
    Bstr name;
    node->get_nodeName(name.Out());
    return name.Text();
}

std::wstring NodeText(IXMLDOMNode* node)
{
    Bstr text;
    node->get_text(text.Out());
    return text.Text();
}

// The attribute's value; empty when absent (a present but empty one counts as absent too).
std::wstring Attribute(IXMLDOMNode* node, const wchar_t* name)
{
    ComPtr<IXMLDOMElement> element;
    if (FAILED(ComPtr<IXMLDOMNode>(node).As(&element))) return L"";
    qpcom::Variant value;
    // A missing attribute gives S_FALSE, which SUCCEEDED would accept, hence the comparison with
    // S_OK.
    if (element->getAttribute(Bstr(name).Get(), &value) != S_OK || value.vt != VT_BSTR || value.bstrVal == nullptr)
        return L"";
    return value.bstrVal;
}

// A flag that is true unless the attribute says "false", or false unless it says "true".
bool FlagUnless(IXMLDOMNode* node, const wchar_t* name, bool absent)
{
    const std::wstring value = Attribute(node, name);
    if (value.empty()) return absent;
    // An unknown word acts like a missing attribute: main="0" stays true and pane="1" stays false.
    return absent ? !SameTextNoCase(value, L"false") : SameTextNoCase(value, L"true");
}

// What a plug-in's records share.
struct PluginIdentity {
    std::wstring name, creator, version, descriptorFile;
};

// Appends the record before its element's children are read, so an empty element yields a record
// too. The returned reference survives later appends because std::list does not move its elements.
CPluginInfo& AppendRecord(int kind, const PluginIdentity& identity)
{
    CPluginInfo& record = PluginList().emplace_back();
    record.kind = kind;
    record.name = identity.name;
    record.creator = identity.creator;
    record.version = identity.version;
    record.descriptorFile = identity.descriptorFile;
    return record;
}

void LoadPluginLibrary(CPluginInfo& record)
{
    if (record.libraryPath.empty()) return;
    // The library's own folder is searched first for what it needs, never the current folder first.
    record.library = LoadLibraryExW(record.libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // After a failed load library is null, and the record stays in the list without its init or
    // unload function ever being called.
    if (record.library != nullptr) CallPluginFunction(record, record.initFunction);
}

// The "dll" element of an action or listener: the library with its functions, loaded at once. Only the
// first such element counts, so that no library is loaded without its record to free it.
void ReadPluginLibrary(CPluginInfo& record, IXMLDOMNode* dll, const std::wstring& folder, bool action)
{
    // A dll element whose value resolves to an empty path leaves both fields unset, so the next
    // one is still considered.
    if (!record.libraryPath.empty() || record.library != nullptr) return;
    record.libraryPath = ResolvePluginPath(folder, NodeText(dll));
    if (action) {
        record.actionFunction = Attribute(dll, L"actionfunction");
        record.validateFunction = Attribute(dll, L"validatefunction");
    }
    // The function names must be stored before LoadPluginLibrary, which calls the init function
    // straight away.
    record.initFunction = Attribute(dll, L"initfunction");
    record.unloadFunction = Attribute(dll, L"unloadfunction");
    LoadPluginLibrary(record);
}

void ReadPluginText(CPluginInfo& record, IXMLDOMNode* text)
{
    SetPluginText(record, NodeText(text), Attribute(text, L"language"), State().languageCode, State().countryCode);
}

void SetImage(CPluginInfo& record, IXMLDOMNode* image, const std::wstring& folder)
{
    std::wstring path = ResolvePluginPath(folder, NodeText(image));
    // An empty or overlong value keeps the image of an earlier element; a usable one replaces it.
    if (!path.empty()) record.imagePath = std::move(path);
}

void ParsePluginAction(IXMLDOMNode* action, const PluginIdentity& identity, const std::wstring& folder)
{
    CPluginInfo& record = AppendRecord(CPluginInfo::kAction, identity);
    const std::wstring context = Attribute(action, L"context");
    // A missing or unknown context leaves both flags false, which makes menu default to true
    // below.
    record.contactContext = SameTextNoCase(context, L"contact");
    record.folderContext = SameTextNoCase(context, L"folder");
    record.main = FlagUnless(action, L"main", true);
    record.conversation = FlagUnless(action, L"conversation", false);
    // An action of the contact list's context menu stays out of the window menus unless it asks.
    record.menu = FlagUnless(action, L"menu", !record.contactContext && !record.folderContext);
    record.pane = FlagUnless(action, L"pane", false);
    record.onlineOnly = FlagUnless(action, L"onlineonly", false);
    record.multipleSelection = FlagUnless(action, L"multiplesel", true);
    std::wstring firstText;
    for (const ComPtr<IXMLDOMNode>& child : ElementChildren(action)) {
        const std::wstring name = NodeName(child.Get());
        if (SameTextNoCase(name, L"text")) {
            // Remembers the first non-empty text in any language, for the case that none suits the
            // user's language.
            if (firstText.empty()) firstText = NodeText(child.Get());
            ReadPluginText(record, child.Get());
        } else if (SameTextNoCase(name, L"image")) {
            SetImage(record, child.Get(), folder);
        } else if (SameTextNoCase(name, L"url")) {
            record.url = NodeText(child.Get());
        } else if (SameTextNoCase(name, L"dll")) {
            ReadPluginLibrary(record, child.Get(), folder, true);
        }
    }
    // If the user's language is fr and the only texts are "Hallo" for de and "Hello" for en, the
    // caption becomes "Hallo"; with no text at all it is "?".
    if (record.caption.empty()) record.caption = firstText.empty() ? L"?" : firstText;
}

void ParsePluginTab(IXMLDOMNode* tab, const PluginIdentity& identity, const std::wstring& folder)
{
    // A tab ignores dll elements and gets no substitute caption, so its caption stays empty when
    // no text matches.
    CPluginInfo& record = AppendRecord(CPluginInfo::kTab, identity);
    for (const ComPtr<IXMLDOMNode>& child : ElementChildren(tab)) {
        const std::wstring name = NodeName(child.Get());
        if (SameTextNoCase(name, L"text"))
            ReadPluginText(record, child.Get());
        else if (SameTextNoCase(name, L"guid"))
            record.guid = NodeText(child.Get());
        else if (SameTextNoCase(name, L"url"))
            record.url = NodeText(child.Get());
        else if (SameTextNoCase(name, L"image"))
            SetImage(record, child.Get(), folder);
    }
}

void ParsePluginListener(IXMLDOMNode* listener, const PluginIdentity& identity, const std::wstring& folder)
{
    // Children other than dll are ignored, and the false passed below leaves the action and
    // validate names empty.
    CPluginInfo& record = AppendRecord(CPluginInfo::kListener, identity);
    for (const ComPtr<IXMLDOMNode>& child : ElementChildren(listener))
        if (SameTextNoCase(NodeName(child.Get()), L"dll")) ReadPluginLibrary(record, child.Get(), folder, false);
}

void ParsePluginElement(IXMLDOMNode* plugin, const std::wstring& descriptorFile, const std::wstring& folder)
{
    const std::vector<ComPtr<IXMLDOMNode>> children = ElementChildren(plugin);
    PluginIdentity identity{L"", L"", L"", descriptorFile};
    // The identity is gathered in a first pass over the children, so that a version written after
    // an action still ends up in that action's record.
    for (const ComPtr<IXMLDOMNode>& child : children) {
        const std::wstring name = NodeName(child.Get());
        if (SameTextNoCase(name, L"name"))
            identity.name = NodeText(child.Get());
        else if (SameTextNoCase(name, L"creator"))
            identity.creator = NodeText(child.Get());
        else if (SameTextNoCase(name, L"version"))
            identity.version = NodeText(child.Get());
    }
    for (const ComPtr<IXMLDOMNode>& child : children) {
        const std::wstring name = NodeName(child.Get());
        if (SameTextNoCase(name, L"action"))
            ParsePluginAction(child.Get(), identity, folder);
        else if (SameTextNoCase(name, L"tab"))
            ParsePluginTab(child.Get(), identity, folder);
        else if (SameTextNoCase(name, L"listener"))
            ParsePluginListener(child.Get(), identity, folder);
    }
}

void ParsePluginFile(IXMLDOMNode* root, const std::wstring& path, const std::wstring& folder)
{
    // Keeps the bare file name. For a path without a backslash, npos plus one wraps to 0 and the
    // whole path is kept.
    const std::wstring descriptorFile = path.substr(path.rfind(L'\\') + 1);
    for (const ComPtr<IXMLDOMNode>& child : ElementChildren(root))
        if (SameTextNoCase(NodeName(child.Get()), L"plugin")) ParsePluginElement(child.Get(), descriptorFile, folder);
}

void ShowDescriptorError(IXMLDOMDocument* document, const std::wstring& path)
{
    ComPtr<IXMLDOMParseError> error;
    long code = 0, line = 0;
    Bstr reason;
    if (SUCCEEDED(document->get_parseError(error.Out())) && error) {
        error->get_errorCode(&code);
        error->get_line(&line);
        error->get_reason(reason.Out());
    }
    // Code and line are 0 when the document offers no parse error. The text's placeholders must
    // fit path, code, line and reason in this order.
    ShowMessage(FormatText(LoadResString(IDS_PLUGIN_FILE_ERROR), 1024, path.c_str(), code, line, reason.Text()));
}

}  // namespace

// Returns an empty string for a value that is empty or too long, which the callers take as no
// file. The result goes to LoadLibraryExW with an altered search path, which requires a full path,
// so pluginsFolder must be absolute.
std::wstring ResolvePluginPath(const std::wstring& pluginsFolder, const std::wstring& value)
{
    if (value.empty() || value.size() > kPluginPathLimit) return L"";
    const bool drive = value.size() >= 3 && iswalpha(value[0]) && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/');
    // Shares must be recognised before the last line strips a leading backslash.
    // "\\server\dir\a.dll" is kept as written, while "\a.dll" and "a.dll" both become the folder
    // plus "a.dll".
    const bool share = value.size() >= 2 && value[0] == L'\\' && value[1] == L'\\';
    if (drive || share) return value;
    return pluginsFolder + (value[0] == L'\\' ? value.substr(1) : value);
}

void SetPluginText(CPluginInfo& record, const std::wstring& text, const std::wstring& textLanguage,
                   const std::wstring& language, const std::wstring& country)
{
    // A text without a language cannot displace a match found earlier, but a later match replaces
    // it.
    if (textLanguage.empty()) {
        if (record.caption.empty()) record.caption = text;
        return;
    }
    // With language en and country us, both "en" and "enus" match and the later element wins;
    // "en-us" has five characters and never matches.
    const bool matches = (textLanguage.size() == 2 && !language.empty() && SameTextNoCase(textLanguage, language.c_str())) ||
                         (textLanguage.size() == 4 && !language.empty() && !country.empty() &&
                          SameTextNoCase(textLanguage, (language + country).c_str()));
    if (matches) record.caption = text;
}

std::wstring PluginsFolder()
{
    // The trailing backslash is required, because the search pattern and file names are appended
    // directly.
    return GetFolderOfPath(ProgramPath()) + L"\\plugins\\";
}

void LoadPlugins()
{
    LoadPluginsFrom(PluginsFolder());
}

void LoadPluginsFrom(const std::wstring& folder)
{
    // Names are collected and the search closed before any descriptor is read. Reading can run
    // plug-in init functions or show a message box, and neither then happens with the search still
    // open.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"*.plx").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : names) LoadPluginDescriptor(folder + name, folder);
}

void LoadPluginDescriptor(const std::wstring& path, const std::wstring& pluginsFolder)
{
    CLSID documentClass{};
    // Without a registered MSXML 3.0 no descriptor can be read, and the function returns without a
    // message.
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &documentClass))) return;
    ComPtr<IXMLDOMDocument> document;
    // __uuidof finds this interface id through the __CRT_UUID_DECL line near the top.
    if (FAILED(CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument),
                                reinterpret_cast<void**>(document.Out()))))
        return;
    // Parsing must be finished when load returns, since the tree is walked right after it.
    document->put_async(VARIANT_FALSE);
    qpcom::Variant file;
    file.vt = VT_BSTR;
    file.bstrVal = SysAllocString(path.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // load answers S_FALSE for a file it cannot parse, so anything other than S_OK is reported.
    if (document->load(file, &loaded) != S_OK || loaded != VARIANT_TRUE) {
        ShowDescriptorError(document.Get(), path);
        return;
    }
    // A document is itself a node, so its top-level elements are listed like any others; a root
    // with another name adds nothing.
    for (const ComPtr<IXMLDOMNode>& top : ElementChildren(document.Get()))
        if (SameTextNoCase(NodeName(top.Get()), L"Quillpost")) ParsePluginFile(top.Get(), path, pluginsFolder);
}

void UnloadPlugins()
{
    std::list<CPluginInfo>& records = PluginList();
    for (CPluginInfo& record : records) {
        if (record.library == nullptr) continue;
        // The unload function has to run while the library is still mapped, so FreeLibrary comes
        // second.
        CallPluginFunction(record, record.unloadFunction);
        FreeLibrary(std::exchange(record.library, nullptr));
    }
    // Destroys the records, so pointers to them, such as those in a CPluginMenuMap, must not be
    // used from here on.
    records.clear();
}

}  // namespace qpcl
