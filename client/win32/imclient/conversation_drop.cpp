// Contacts dropped on a conversation's transcript: the rows dragged from a contact tree of this process
// are invited. A data object from elsewhere names no rows and invites nobody.
#include <vector>

#include "client/win32/imclient/contact_drag.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/conversation_window.h"

namespace qpcl {

LRESULT CConversationWnd::OnContactsDropped(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    qpcom::ComPtr<IContactDragSource> source = OwnContactDragSource(reinterpret_cast<IDataObject*>(lParam));
    if (!source || source->SourceTree() == nullptr) return 0;
    std::vector<IQPContact*> contacts;
    for (CContactTreeItem* row : source->SourceTree()->SelectedRows())
        if (row->IsContact()) contacts.push_back(row->contact.Get());
    if (!contacts.empty()) InviteContacts(contacts.data(), static_cast<int>(contacts.size()));
    return 0;
}

}  // namespace qpcl
