// The contact list through the provider's COM objects alone, under Wine against the agent fixture in the
// engine's memory-test mode with no report allowed: folders and contacts created, renamed, moved,
// reordered, added and removed, the expanded state, the handle exchange of AddContact and
// AddMultipleContacts, and the tree walked through COM compared with the engine's own view of the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/IMProvider/tests/contact_test_text.h"
#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace {

using qpcptest::Bstr;
using qpcptest::ComPtr;
using qpcptest::DnOf;
using qpcptest::Wide;

using ContactListComTest = qpcptest::ProviderComTest;

std::wstring NameOf(IQPFolder* folder)
{
    Bstr name;
    EXPECT_EQ(folder->GetName(name.Out()), S_OK);
    return name.Text();
}

LONG Listed(IQPContact* contact)
{
    LONG listed = -1;
    EXPECT_EQ(contact->IsInContactList(&listed), S_OK);
    return listed;
}

std::wstring ParentName(IQPContact* contact)
{
    ComPtr<IQPFolder> parent;
    if (contact->GetParentFolder(parent.Out()) != S_OK) return L"<none>";
    return NameOf(parent.Get());
}

// The list as "folder: dn, dn; " for each folder of the root, then the root's own contacts.
std::wstring WalkThroughCom(IQPUser* user)
{
    ComPtr<IQPFolder> root;
    EXPECT_EQ(user->GetRootFolder(root.Out()), S_OK);
    if (!root) return L"<no root>";
    const auto contactsOf = [](IQPFolder* folder) {
        std::wstring text;
        LONG count = 0;
        EXPECT_EQ(folder->GetContactCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IQPContact> contact;
            EXPECT_EQ(folder->GetContact(i, contact.Out()), S_OK);
            if (contact) text += DnOf(contact.Get()) + L", ";
        }
        return text;
    };
    std::wstring walk;
    LONG folders = 0;
    EXPECT_EQ(root->GetFolderCount(&folders), S_OK);
    for (LONG i = 0; i < folders; ++i) {
        ComPtr<IQPFolder> folder;
        EXPECT_EQ(root->GetFolder(i, folder.Out()), S_OK);
        if (folder) walk += NameOf(folder.Get()) + L": " + contactsOf(folder.Get()) + L"; ";
    }
    return walk + L"root: " + contactsOf(root.Get());
}

// The same walk through the engine's functions on a session of the engine's own.
std::wstring WalkThroughEngine(QPUserHandle user)
{
    const auto text = [](QPResultCode (*read)(MM_VOID, void*, uint32_t), MM_VOID handle) {
        wchar_t buffer[400] = {};
        EXPECT_EQ(read(handle, buffer, 400), 0u);
        return std::wstring(buffer);
    };
    const auto contactsOf = [&](QPFolderHandle folder) {
        std::wstring out;
        uint32_t count = 0;
        EXPECT_EQ(QPGetFolderContactsCount(folder, 0, &count), 0u);
        for (uint32_t i = 0; i < count; ++i) {
            QPContactHandle contact = nullptr;
            EXPECT_EQ(QPGetFolderContact(folder, i, &contact), 0u);
            out += text(&QPGetContactDN, contact) + L", ";
            QPReleaseContact(&contact);
        }
        return out;
    };
    QPFolderHandle root = nullptr;
    EXPECT_EQ(QPGetRootFolder(user, &root), 0u);
    std::wstring walk;
    uint32_t folders = 0;
    EXPECT_EQ(QPGetSubFolderCount(root, &folders), 0u);
    for (uint32_t i = 0; i < folders; ++i) {
        QPFolderHandle folder = nullptr;
        EXPECT_EQ(QPGetSubFolder(root, i, &folder), 0u);
        walk += text(&QPGetFolderName, folder) + L": " + contactsOf(folder) + L"; ";
        QPReleaseFolder(&folder);
    }
    walk += L"root: " + contactsOf(root);
    QPReleaseFolder(&root);
    return walk;
}

TEST_F(ContactListComTest, TreeEditedThroughComIsTheEnginesTree)
{
    StartWithAgents();
    Modify("w123", "vqpContactList", "");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w123", &user), S_OK);
    LONG allowed = -1;
    EXPECT_EQ(user->CanModifyContactList(&allowed), S_OK);
    EXPECT_EQ(allowed, 1);

    ComPtr<IQPFolder> root, crew, others;
    ASSERT_EQ(user->GetRootFolder(root.Out()), S_OK);
    LONG isRoot = 0;
    EXPECT_EQ(root->GetIsRoot(&isRoot), S_OK);
    EXPECT_EQ(isRoot, 1);
    ASSERT_EQ(root->CreateFolder(Bstr(L"Team").Get(), crew.Out()), S_OK);
    ASSERT_EQ(root->CreateFolder(Bstr(L"Others").Get(), others.Out()), S_OK);
    EXPECT_EQ(crew->GetIsRoot(&isRoot), S_OK);
    EXPECT_EQ(isRoot, 0);

    // Renames: a taken name is refused with its own error and changes nothing.
    ComPtr<IQPFolder> twin;
    EXPECT_EQ(root->CreateFolder(Bstr(L"Team").Get(), twin.Out()), E_FAIL);
    EXPECT_EQ(twin.Get(), nullptr);
    EXPECT_EQ(LastError(), QPErrDuplicateFolder);
    EXPECT_EQ(crew->SetName(Bstr(L"Others").Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrDuplicateFolder);
    EXPECT_EQ(NameOf(crew.Get()), L"Team");
    EXPECT_EQ(crew->SetName(Bstr(L"Crew").Get()), S_OK);
    EXPECT_EQ(NameOf(crew.Get()), L"Crew");
    ComPtr<IQPFolder> found;
    ASSERT_EQ(user->FindFolder(Bstr(L"crew").Get(), found.Out()), S_OK);
    EXPECT_EQ(NameOf(found.Get()), L"Crew");
    EXPECT_EQ(user->FindFolder(Bstr(L"Team").Get(), found.Out()), E_FAIL);
    EXPECT_EQ(found.Get(), nullptr);

    // The expanded state is bit 0 of the folder's status, clear when expanded.
    for (const LONG expanded : {1, 0, 1}) {
        EXPECT_EQ(crew->SetExpanded(expanded), S_OK);
        LONG read = -1;
        EXPECT_EQ(crew->GetExpanded(&read), S_OK);
        EXPECT_EQ(read, expanded);
    }

    // Contacts created, moved, reordered.
    ComPtr<IQPContact> c42, c43, c44;
    ASSERT_EQ(crew->CreateContact(Bstr(L"w124").Get(), c42.Out()), S_OK);
    ASSERT_EQ(crew->CreateContact(Bstr(L"w125").Get(), c43.Out()), S_OK);
    ASSERT_EQ(others->CreateContact(Bstr(L"w126").Get(), c44.Out()), S_OK);
    ComPtr<IQPContact> again;
    EXPECT_EQ(crew->CreateContact(Bstr(L"w124").Get(), again.Out()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrDuplicateContact);
    EXPECT_EQ(crew->CreateContact(Bstr(Wide(Dn("w123")).c_str()).Get(), again.Out()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrCantAddSelf);
    EXPECT_EQ(DnOf(c42.Get()), Wide(Dn("w124")));
    EXPECT_EQ(Listed(c42.Get()), 1);
    EXPECT_EQ(ParentName(c42.Get()), L"Crew");
    QPPresenceState state = QPPrsInvalid;
    EXPECT_EQ(c42->GetAvailability(&state), S_OK);
    EXPECT_EQ(state, QPPrsOffline);
    EXPECT_EQ(c42->SetDisplayName(Bstr(L"Forty-two").Get()), S_OK);
    Bstr shown;
    EXPECT_EQ(c42->GetDisplayName(shown.Out()), S_OK);
    EXPECT_STREQ(shown.Text(), L"Forty-two");
    ComPtr<IQPContact> byName;
    EXPECT_EQ(user->FindContactByDisplayName(Bstr(L"Forty-two").Get(), byName.Out()), S_OK);
    ASSERT_TRUE(byName);
    EXPECT_EQ(DnOf(byName.Get()), Wide(Dn("w124")));
    EXPECT_EQ(user->FindContactByDisplayName(Bstr(L"nobody at all").Get(), byName.Out()), S_OK);
    EXPECT_EQ(byName.Get(), nullptr);

    // A property index past the end: S_OK and two empty texts.
    LONG properties = -1;
    EXPECT_EQ(c42->GetProperties(&properties), S_OK);
    EXPECT_GE(properties, 0);
    Bstr name(L"x"), value(L"y");
    EXPECT_EQ(c42->GetProperty(properties + 100, name.Out(), value.Out()), S_OK);
    EXPECT_TRUE(name.Empty());
    EXPECT_TRUE(value.Empty());

    EXPECT_EQ(others->MoveContact(c43.Get()), S_OK);
    EXPECT_EQ(ParentName(c43.Get()), L"Others");
    EXPECT_EQ(others->MoveContactAt(c43.Get(), 0), S_OK);
    LONG sequence = -1;
    ComPtr<IQPContact> first;
    ASSERT_EQ(others->GetContact(0, first.Out()), S_OK);
    EXPECT_EQ(DnOf(first.Get()), Wide(Dn("w125")));

    // AddContact: a directory contact becomes the entry itself; a contact of another folder gets the
    // entry made for it, and the caller's object turns into that entry.
    ComPtr<IQPContact> w127;
    ASSERT_EQ(user->LookupUser(Bstr(L"w127").Get(), w127.Out()), S_OK);
    EXPECT_EQ(Listed(w127.Get()), 0);
    EXPECT_EQ(w127->GetSequence(&sequence), S_OK);
    EXPECT_EQ(sequence, -1);
    EXPECT_EQ(crew->AddContact(w127.Get()), S_OK);
    EXPECT_EQ(Listed(w127.Get()), 1);
    EXPECT_EQ(ParentName(w127.Get()), L"Crew");
    EXPECT_EQ(crew->AddContact(w127.Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrDuplicateContact);
    EXPECT_EQ(others->AddContact(c42.Get()), S_OK);
    EXPECT_EQ(ParentName(c42.Get()), L"Others");
    EXPECT_EQ(DnOf(c42.Get()), Wide(Dn("w124")));
    EXPECT_EQ(others->AddContact(nullptr), E_FAIL);
    EXPECT_EQ(LastError(), QPErrParameter);

    // AddMultipleContacts: none at all is a request of no contacts; two directory contacts both become
    // entries of the folder.
    EXPECT_EQ(others->AddMultipleContacts(nullptr, 0), S_OK);
    ComPtr<IQPContact> w128, w129;
    ASSERT_EQ(user->LookupUser(Bstr(L"w128").Get(), w128.Out()), S_OK);
    ASSERT_EQ(user->LookupUser(Bstr(L"w129").Get(), w129.Out()), S_OK);
    IQPContact* pair[] = {w128.Get(), w129.Get()};
    EXPECT_EQ(others->AddMultipleContacts(pair, 2), S_OK);
    EXPECT_EQ(ParentName(w128.Get()), L"Others");
    EXPECT_EQ(ParentName(w129.Get()), L"Others");
    EXPECT_EQ(pair[0], w128.Get());

    // RemoveContact: the object lives on as a directory contact.
    EXPECT_EQ(others->RemoveContact(c44.Get()), S_OK);
    EXPECT_EQ(Listed(c44.Get()), 0);
    EXPECT_EQ(DnOf(c44.Get()), Wide(Dn("w126")));
    EXPECT_EQ(others->RemoveContact(c44.Get()), E_FAIL);

    // RemoveFolder: the folder goes with its contacts while an object of it is still held.
    ComPtr<IQPFolder> gone;
    ASSERT_EQ(root->CreateFolder(Bstr(L"Gone").Get(), gone.Out()), S_OK);
    ComPtr<IQPContact> inGone;
    ASSERT_EQ(gone->CreateContact(Bstr(L"w130").Get(), inGone.Out()), S_OK);
    ComPtr<IQPFolder> goneAgain;
    ASSERT_EQ(user->FindFolder(Bstr(L"Gone").Get(), goneAgain.Out()), S_OK);
    EXPECT_EQ(root->RemoveFolder(goneAgain.Get()), S_OK);
    EXPECT_EQ(user->FindFolder(Bstr(L"Gone").Get(), found.Out()), E_FAIL);
    EXPECT_EQ(root->RemoveFolder(nullptr), E_FAIL);
    EXPECT_EQ(LastError(), QPErrParameter);

    // Reordered folders: Others first.
    EXPECT_EQ(others->SetSequence(0), S_OK);
    EXPECT_EQ(others->GetSequence(&sequence), S_OK);
    EXPECT_EQ(sequence, 0);

    const std::wstring expected = L"Others: " + Wide(Dn("w125")) + L", " + Wide(Dn("w124")) + L", " +
                                  Wide(Dn("w128")) + L", " + Wide(Dn("w129")) + L", ; Crew: " + Wide(Dn("w124")) +
                                  L", " + Wide(Dn("w127")) + L", ; root: ";
    const std::wstring walked = WalkThroughCom(user.Get());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(user->Logout(), S_OK);
    EXPECT_EQ(user->CanModifyContactList(&allowed), S_OK);
    EXPECT_EQ(allowed, 0);  // no session: the engine answers nothing

    // The engine's own session of the same user sees the same tree.
    QPUserHandle engineUser = nullptr;
    const Bstr password = Password("w123");
    ASSERT_EQ(QPLogin(L"w123", password.Get(), nullptr, L"127.0.0.1", fixture_.Port("tls"), nullptr, 0, &engineUser),
              0u);
    EXPECT_EQ(WalkThroughEngine(engineUser), walked);
    EXPECT_EQ(QPLogout(&engineUser), 0u);
}

}  // namespace
