// The delivery of the client's events to the sinks of every live QPClient object.
#include "client/win32/imclient/automation_client.h"

#include <algorithm>

#include "platform/com/com_ptr.h"

namespace qpcl {

namespace {

// An event argument: a VT_DISPATCH holding its own reference to `object`.
template <class T>
void SetObject(VARIANT* v, T* object)
{
    VariantInit(v);
    v->vt = VT_DISPATCH;
    v->pdispVal = static_cast<IDispatch*>(object);
    v->pdispVal->AddRef();
}

bool AnyClients()
{
    CClientObjectList* list = CClientObjectList::Current();
    return list != nullptr && !list->Clients().empty();
}

void Fire(DISPID dispid)
{
    if (AnyClients()) CClientObjectList::Current()->Deliver(dispid, nullptr, 0);
}

// One object argument, released after the last sink.
template <class T>
void FireWith(DISPID dispid, T* object)
{
    if (object == nullptr) return;
    const auto held = qpcom::ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(object));
    VARIANT arg;
    SetObject(&arg, object);
    if (CClientObjectList* list = CClientObjectList::Current()) list->Deliver(dispid, &arg, 1);
    VariantClear(&arg);
}

// A conversation and a contact: the conversation is the last element (arguments go right to left).
void FireConversationAndContact(DISPID dispid, CQPCConversation* conversation, IQPContact* contact)
{
    const auto heldConversation = qpcom::ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(conversation));
    CQPCContact* person = CQPCContact::Create(contact);
    const auto heldContact = qpcom::ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(person));
    if (conversation == nullptr || person == nullptr) return;
    VARIANT args[2];
    SetObject(&args[0], person);
    SetObject(&args[1], conversation);
    if (CClientObjectList* list = CClientObjectList::Current()) list->Deliver(dispid, args, 2);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
}

}  // namespace

void CClientObjectList::Deliver(DISPID dispid, VARIANT* args, UINT count)
{
    const std::vector<CQPClient*> clients = clients_;
    for (CQPClient* client : clients) {
        // An object released during an earlier call is no longer listed.
        if (!Contains(client) || !client->TryAddRef()) continue;
        const auto held = qpcom::ComPtr<IQPClient>::Adopt(client);
        for (DWORD cookie : client->Events().Cookies()) {
            const qpcom::ComPtr<IDispatch> sink = client->Events().Sink(cookie);
            if (!sink) continue;
            qpcom::Variant result;
            qpcom::InvokeSink(sink.Get(), dispid, args, count, &result);
        }
    }
}

void CClientObjectList::FireLoggedIn()
{
    Fire(1);
}

void CClientObjectList::FireLoggedOut()
{
    Fire(2);
}

void CClientObjectList::FireShuttingDown()
{
    Fire(3);
}

void CClientObjectList::FirePresenceChanged()
{
    Fire(7);
}

void CClientObjectList::FireMessageReceived(IQPReceiveInstantMessage* message, CConversationWnd* window)
{
    if (AnyClients()) FireWith(4, CQPCInstantMessage::Create(message, window));
}

void CClientObjectList::FireMessageSending(CConversationWnd* window)
{
    if (AnyClients()) FireWith(5, CQPCInstantMessage::Create(nullptr, window));
}

void CClientObjectList::FireContactPresenceChanged(IQPContact* contact)
{
    if (AnyClients()) FireWith(6, CQPCContact::Create(contact));
}

void CClientObjectList::FireConversationClosed(CConversationWnd* window)
{
    if (AnyClients()) FireWith(8, CQPCConversation::InitFromWindow(window));
}

void CClientObjectList::FireParticipantJoined(IQPConference* conference, IQPContact* contact)
{
    if (AnyClients()) FireConversationAndContact(9, CQPCConversation::InitFromConference(conference), contact);
}

void CClientObjectList::FireParticipantLeft(IQPConference* conference, IQPContact* contact)
{
    if (AnyClients()) FireConversationAndContact(10, CQPCConversation::InitFromConference(conference), contact);
}

void CClientObjectList::FireConversationInvitation(IQPConference* conference, IQPContact* inviter)
{
    if (AnyClients()) FireConversationAndContact(13, CQPCConversation::InitFromInvitation(conference), inviter);
}

void CClientObjectList::FireInvitationNotify(IQPConference* conference, IQPContact* contact)
{
    if (AnyClients()) FireConversationAndContact(14, CQPCConversation::InitFromConference(conference), contact);
}

void CClientObjectList::FireInvitationRejected(IQPConference* conference, IQPContact* contact)
{
    if (AnyClients()) FireConversationAndContact(15, CQPCConversation::InitFromConference(conference), contact);
}

void CClientObjectList::FireMessageUndeliverable(IQPContact* contact)
{
    if (AnyClients()) FireWith(16, CQPCContact::Create(contact));
}

}  // namespace qpcl
