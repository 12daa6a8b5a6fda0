// The texts of the client result codes the agents answer with (16-bit, high byte 0xD1 for the messaging
// agent and its engine, 0xD2 for the archive search service), so that a client prints what a refusal means
// beside its code. One table for every client; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qpclient {

// The code's text; for a code the table lacks, a text that says so. Safe from any thread.
std::string_view ResultText(uint32_t code);
// The code and its text as a refusal line ends: "(0xD149): wrong name or password".
std::string Refusal(uint32_t code);

}  // namespace qpclient
