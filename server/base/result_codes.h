// Result codes of the server base library: 16-bit numbers, 0 for success, the high byte naming the
// component that failed. Layers above add their own families in their own headers.
#pragma once

#include "server/base/types.h"

inline constexpr RESULT QP_OK = 0;

// 0x81xx memory manager
inline constexpr RESULT KTRMM_ERR_MEMORY = 0x8101;  // memory could not be allocated, locked or freed

// 0x82xx files, paths and folders
inline constexpr RESULT KTRIO_ERR_GENERAL = 0x8200;         // other system errors, folder to delete, memory
inline constexpr RESULT KTRIO_ERR_ACCESS = 0x8201;          // sharing conflict, no permission, exists, busy
inline constexpr RESULT KTRIO_ERR_BAD_HANDLE = 0x8202;      // bad descriptor, or the handle is not open
inline constexpr RESULT KTRIO_ERR_COPY = 0x8203;            // a copy failed while reading or writing
inline constexpr RESULT KTRIO_ERR_DISK_FULL = 0x8204;       // disk full, or fewer bytes written than asked
inline constexpr RESULT KTRIO_ERR_EOF = 0x8205;             // fewer bytes read than asked (end of file)
inline constexpr RESULT KTRIO_ERR_COPY_TARGET = 0x8206;     // a copy's target cannot be created; open failed
inline constexpr RESULT KTRIO_ERR_SEEK = 0x8207;            // a copy cannot seek to its start offsets
inline constexpr RESULT KTRIO_ERR_FOLDER_IN_USE = 0x8208;   // a folder in use or not empty (Windows errors)
inline constexpr RESULT KTRIO_ERR_NOT_FOUND = 0x8209;       // path not found, or no output buffer for a path
inline constexpr RESULT KTRIO_ERR_TOO_MANY_FILES = 0x820A;  // too many open files
inline constexpr RESULT KTRIO_ERR_NAME_TOO_LONG = 0x820B;   // a path would pass its buffer
inline constexpr RESULT KTRIO_ERR_NO_MORE_FILES = 0x820C;   // no (further) entry in a folder listing
inline constexpr RESULT KTRIO_ERR_TRUNCATE = 0x820D;        // truncation beyond the end of the file
inline constexpr RESULT KTRIO_ERR_LOCK = 0x820E;            // a file lock was not obtained in time
inline constexpr RESULT KTRIO_ERR_UNLOCK = 0x820F;          // a file lock could not be released
inline constexpr RESULT KTRIO_ERR_MAKE = 0x8210;            // folder cannot change device; no unique name
inline constexpr RESULT KTRIO_ERR_MOVE = 0x8211;            // a move or unique rename failed
inline constexpr RESULT KTRIO_ERR_CREATE_STOP = 0x8212;     // a create routine stops the unique-name search
inline constexpr RESULT KTRIO_ERR_EMPTY_PATH = 0x8215;      // an empty path was given to split

// 0x86xx semaphores
inline constexpr RESULT VHB_ERR_SEM_CREATE = 0x8601;        // a semaphore could not be created
inline constexpr RESULT VHB_ERR_SEM_NOT_SEM = 0x8604;       // the handle is not a semaphore
inline constexpr RESULT VHB_ERR_SEM_NOT_OBTAINED = 0x8605;  // time-out, busy on a try, or a failed wait

// 0x87xx threads
inline constexpr RESULT VHB_ERR_THREAD_START = 0x8700;       // the system refused the thread
inline constexpr RESULT VHB_ERR_THREAD_NOT_THREAD = 0x8701;  // the handle is not a thread record

// 0x8Axx shared-library loading
inline constexpr RESULT VHB_ERR_LIBRARY = 0x8A01;  // not loaded or unloaded, or a symbol is missing

// 0x8Fxx in-process channels
inline constexpr RESULT SVRIPC_ERR_FULL = 0x8F01;        // the channel is full (no slot, or too few ring bytes)
inline constexpr RESULT SVRIPC_ERR_NO_CHANNEL = 0x8F02;  // no channel (or no receive node, or no out-reference)
inline constexpr RESULT SVRIPC_ERR_BAD_MODE = 0x8F03;    // a storage mode other than 1 (slots) or 2 (ring)

// 0x93xx language module and message formatter
inline constexpr RESULT ZDPLANG_ERR_NO_MODULE = 0x9301;     // no language module
inline constexpr RESULT ZDPLANG_ERR_CUT = 0x9302;           // the text was cut to the buffer
inline constexpr RESULT ZDPLANG_ERR_NULL_OUTPUT = 0x9303;   // a needed output argument is null
inline constexpr RESULT ZDPLANG_ERR_NO_MESSAGE = 0x9304;    // no message table, or the number is outside it
inline constexpr RESULT ZDPLANG_ERR_UNKNOWN_LANG = 0x9305;  // unknown language number ("en" delivered)
inline constexpr RESULT ZDPLANG_ERR_TOO_MANY_ARGS = 0x9310; // more than 8 placeholders in one message
inline constexpr RESULT ZDPLANG_ERR_BAD_PLACEHOLDER = 0x9311;  // malformed placeholder

// 0x94xx event log
inline constexpr RESULT ZDPLOG_ERR_RING = 0x9401;         // the ring's semaphore failed, or a record is damaged
inline constexpr RESULT ZDPLOG_ERR_NO_LOG = 0x9402;       // no log or ring given
inline constexpr RESULT ZDPLOG_ERR_LOCK = 0x9403;         // the log cannot be locked
inline constexpr RESULT ZDPLOG_ERR_EMPTY = 0x9404;        // the ring is empty
inline constexpr RESULT ZDPLOG_ERR_TOO_LONG = 0x9405;     // a line or record does not fit the buffer
inline constexpr RESULT ZDPLOG_ERR_FULL = 0x9406;         // the ring is full
inline constexpr RESULT ZDPLOG_ERR_BUSY = 0x9407;         // the ring is in use by another thread
inline constexpr RESULT ZDPLOG_ERR_NO_FOLDER = 0x9408;    // no folder given
inline constexpr RESULT ZDPLOG_ERR_NO_DISK = 0x9409;      // the folder could not be made; no disk logging

// 0x95xx switch parser and start-up files
inline constexpr RESULT ZDPPARSE_ERR_SYNTAX = 0x9501;    // not a switch, or a switch without its value
inline constexpr RESULT ZDPPARSE_ERR_VALUE = 0x9502;     // zero where it is not allowed, or a wrong letter
inline constexpr RESULT ZDPPARSE_ERR_UNKNOWN = 0x9503;   // no table entry matches the switch
inline constexpr RESULT ZDPPARSE_ERR_NESTING = 0x9504;   // start-up files nested more than four deep
inline constexpr RESULT ZDPPARSE_ERR_FILE = 0x9505;      // a start-up file that cannot be opened
inline constexpr RESULT ZDPPARSE_ERR_TOO_LONG = 0x9506;  // a token or value longer than its room
inline constexpr RESULT ZDPPARSE_END_OF_TEXT = 0x9507;   // no further token (ends a parse; never returned)

// 0xA1xx Blowfish sessions and the text cipher
inline constexpr RESULT BLOWFISH_ERR_BAD_PARM = 0xA103;          // a missing argument or an impossible length
inline constexpr RESULT BLOWFISH_ERR_BUFFER_TOO_SMALL = 0xA104;  // the output buffer cannot hold the result
inline constexpr RESULT BLOWFISH_ERR_BAD_INPUT = 0xA105;         // malformed base64 text or ciphertext

// 0xAAxx number conversion
inline constexpr RESULT KTRSTR_ERR_RADIX = 0xAA01;  // unknown radix code
inline constexpr RESULT KTRSTR_ERR_WIDTH = 0xAA02;  // width above 14, or too small for a negative number

// 0xABxx field arrays and the field allocator
inline constexpr RESULT FLD_ERR_NO_MEMORY = 0xAB01;  // the field allocator could not supply a block
inline constexpr RESULT FLD_ERR_UNKNOWN_TYPE = 0xAB03;  // type 0 with a tag unknown to TypesAndNames
inline constexpr RESULT FLD_ERR_TOO_MANY_FIELDS = 0xAB04;  // the field array already holds 5863 fields
inline constexpr RESULT FLD_ERR_TOO_MANY_RECORDS = 0xAB05;  // the object list already holds 5863 entries
inline constexpr RESULT FLD_ERR_NULL_POINTER = 0xAB06;  // the allocator was given no pointer to fill
inline constexpr RESULT FLD_ERR_NOT_FOUND = 0xAB07;  // no source field (or array) to copy from
inline constexpr RESULT FLD_ERR_BAD_CALL = 0xAB08;  // a required argument is missing or unusable
inline constexpr RESULT FLD_ERR_KEY_TOO_SHORT = 0xAB09;  // text cipher: a key of fewer than 7 bytes
inline constexpr RESULT FLD_ERR_BUFFER_TOO_SMALL = 0xAB0A;  // text cipher: the destination is too small
