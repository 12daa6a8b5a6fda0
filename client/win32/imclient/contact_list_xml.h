// CContactListXml: the contact-list file (".qpx") as a document of the system's XML parser (its DOM
// document, created in process through COM), for the writer and the reader. The file:
//   <?xml version="1.0"?>
//   <Varden><Quillpost version="1.0"><contact_list>
//     <root><contact><userid>ID</userid><display_name>name</display_name></contact>...</root>
//     <folder name="...">contacts...</folder>...
//   </contact_list></Quillpost></Varden>
// as the writer leaves it, every tag on a line of its own indented by TABs to its depth. One object
// serves one export or one import on the thread that made it (a COM apartment must be entered).
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"

namespace qpcl {

// One contact as the reader returns it; both texts empty when absent.
struct ContactFileEntry {
    std::wstring userId;
    std::wstring displayName;
};

// The document the writer starts from.
inline constexpr const wchar_t* kContactListTemplate =
    L"<?xml version=\"1.0\"?><Varden><Quillpost version=\"1.0\"><contact_list/></Quillpost></Varden>";

// The saved file's bytes laid out one tag a line: each tag that starts a line is preceded by as many
// TABs as its depth ("?xml" and Varden 0, Quillpost 1, contact_list 2, root and folder 3, contact 4,
// userid and display_name 5, compared as name prefixes without regard to case; any other keeps the
// previous depth), and CR LF follows a tag that is followed by another tag; a line break the parser
// wrote before a tag becomes CR LF. Text between tags stays on its tag's line; bytes after the last tag
// are dropped.
std::string ReformatContactListBytes(std::string_view bytes);

class CContactListXml {
  public:
    CContactListXml() = default;
    CContactListXml(const CContactListXml&) = delete;
    CContactListXml& operator=(const CContactListXml&) = delete;

    // Creates the parser's document; false when the parser cannot be had.
    bool Create();

    // Writer. Each returns false when the parser refuses the step (nothing more should be written).
    // Loads the template and locates its contact_list.
    bool LoadTemplate();
    // Appends root to contact_list.
    bool AddRoot();
    // Appends an empty contact to root (resp. the last folder added) and makes it the current contact.
    bool AddRootContact();
    bool AddFolderContact();
    // Appends a folder with attribute name = `name` to contact_list and makes it the current folder.
    bool AddFolder(const wchar_t* name);
    // Appends userid with `userId` to the current contact, and display_name when `displayName` is not
    // empty.
    bool WriteContactFields(const wchar_t* userId, const wchar_t* displayName);
    // Saves the document to `path`, then lays the file out (ReformatFile). False when the save fails;
    // then the file is not touched again.
    bool Save(const wchar_t* path);
    // Rewrites the file at `path` with ReformatContactListBytes of its bytes; false when it cannot be
    // read or written.
    static bool ReformatFile(const wchar_t* path);

    // Reader. Load parses the file at `path` (the document is created when needed); true only when the
    // parser reports success.
    bool Load(const wchar_t* path);
    // Locates contact_list (under the declaration, Varden and Quillpost, or as the document's first
    // element) and its root and first folder; false when the document holds none.
    bool FindContactList();
    long RootContactCount() const { return Count(rootContacts_.Get()); }
    ContactFileEntry ReadRootContact(long index) const { return ReadContact(rootContacts_.Get(), index); }
    // contact_list's children that are not the root.
    long FolderCount() const { return folderCount_; }
    // The current folder's contacts and name ("" without a current folder or name attribute).
    long FolderContactCount() const { return Count(folderContacts_.Get()); }
    std::wstring FolderName() const;
    ContactFileEntry ReadFolderContact(long index) const { return ReadContact(folderContacts_.Get(), index); }
    // Moves to the current folder's next sibling; false (no current folder then) when it has none.
    bool NextFolder();

  private:
    qpcom::ComPtr<IXMLDOMNode> Append(IXMLDOMNode* parent, const wchar_t* name, const wchar_t* text);
    bool AttachContactList(IXMLDOMNode* list);
    void SetCurrentFolder(IXMLDOMNode* folder);
    static long Count(IXMLDOMNodeList* list);
    static ContactFileEntry ReadContact(IXMLDOMNodeList* list, long index);

    qpcom::ComPtr<IXMLDOMDocument> document_;
    qpcom::ComPtr<IXMLDOMNode> contactList_;
    qpcom::ComPtr<IXMLDOMNode> root_;
    qpcom::ComPtr<IXMLDOMNode> folder_;
    qpcom::ComPtr<IXMLDOMNode> contact_;
    qpcom::ComPtr<IXMLDOMNodeList> rootContacts_;
    qpcom::ComPtr<IXMLDOMNodeList> folderContacts_;
    long folderCount_ = 0;
};

}  // namespace qpcl
