// The client engine's function interface: the types, result codes and conventions every exported QP
// function shares, and the memory manager whose handles every engine object travels as.
//
// Conventions: every object is an opaque memory-manager handle owned by the caller until its release
// function; every function returns a result code (0 success, 0xD1xx interface and server results, 0x89xx
// transport, 0x81xx memory, 0x86xx semaphores, 0x87xx threads, 0xABxx field arrays) and gives further
// results through out-parameters; a required pointer that is null gives QP_E_MISSING_ARGUMENT.
#pragma once

#include <cstdint>

#include "engine/memory/qp_memory.h"

// The result of every QP function: a 16-bit code in a 32-bit integer.
using QPResultCode = uint32_t;

inline constexpr QPResultCode QP_OK = 0;
inline constexpr QPResultCode QP_E_MEMORY = 0x8101;
inline constexpr QPResultCode QP_E_MISSING_ARGUMENT = 0xD101;
inline constexpr QPResultCode QP_E_TEXT_DOES_NOT_FIT = 0xD11D;

#include "engine/session/qp_session.h"
#include "engine/objects/qp_objects.h"
#include "engine/objects/qp_contacts.h"
#include "engine/objects/qp_folders.h"
#include "engine/session/qp_user.h"
#include "engine/settings/qp_settings.h"
#include "engine/search/qp_search.h"
#include "engine/events/qp_events.h"
#include "engine/conference/qp_conference.h"
#include "engine/message/qp_message.h"
#include "engine/archive/qp_archive.h"
