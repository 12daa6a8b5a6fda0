// The client program's registration ("RegServer", "UnregServer", "Clean"): the COM local server of
// `QPClient` with its type library (TYPELIB resource 1 of the program), the system's default
// instant-messaging client and a browser toolbar button (two key tables, in which "%MODULE%" is the
// program's path as it is, quotes included), and the five sound events of the Windows sound settings
// with their labels. The first registration for a user turns start with Windows on. Registry writes
// that fail are passed over. Main thread, with the language library loaded (the labels are its texts).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/com/registrar.h"

namespace qpcl {

// The table of the default-client keys (under HKEY_LOCAL_MACHINE) and the table of the local server's
// keys (under HKEY_CLASSES_ROOT), in the order they are written.
std::vector<qpcom::RegistryKey> ClientDefaultKeys();
std::vector<qpcom::RegistryKey> ClientServerKeys();

// "RegServer": the earlier automation class removed, both tables and the type library (with the program's
// folder as help folder), the sound events and labels, and on the first registration the user's product
// key with start with Windows on.
void RegisterClientServer();
// "Clean": both tables and the type library removed; the user's settings and sounds stay.
void UnregisterClientClasses();
// "UnregServer": as "Clean", then the sound events, their labels and the user's product key (the settings)
// removed, and start with Windows off.
void UnregisterClientServer();

// Deletes the keys of the client's earlier automation class from HKEY_CLASSES_ROOT.
void RemoveLegacyAutomationClass();
// Under `parent`: the key `event` with label text `labelId`, and unless it exists its ".current" with
// `soundFile` (a name in the program's folder; null or empty: no sound). The user's ".current" stays.
void AddSoundEvent(HKEY parent, const wchar_t* event, UINT labelId, const wchar_t* soundFile);
// Under `parent`: the key `event` with label text `labelId`.
void AddEventLabel(HKEY parent, const wchar_t* event, UINT labelId);

}  // namespace qpcl
