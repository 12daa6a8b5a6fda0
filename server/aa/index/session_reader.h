// What the index layer reads of the archive store: the stored conversation record that a session summary
// names (its "<aid>" key, "<file>" path and "<slen>" length), deciphered when its archive file carries a
// passphrase, and the not-indexed flag of that record's segment. The archive store must be open. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "server/base/types.h"

// The text between "<tag>" and "</tag>" in `text`; empty when either is missing.
std::string_view SummaryElement(std::string_view text, std::string_view tag);

// Reads the record into *record (resized to its length). 0; 0x1708 when the summary names no key or file;
// 0x170F when the record does not decipher to a conversation ("<conv" missing); the store's and the archive
// file's codes otherwise (0x150A for a segment flagged not indexed, 0x1509 for a deleted one).
RESULT IdxReadSession(std::string_view summary, std::vector<uint8_t>* record);
// Flags the summary's segment not indexed: 0 or the archive code.
RESULT IdxFlagNotIndexed(std::string_view summary);
