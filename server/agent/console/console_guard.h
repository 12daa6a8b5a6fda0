// Web console: the guard of the pages that change the agent's state (a new log file, the log settings).
// A change must come as a POST from the console's own form: the form carries a token bound to the console
// user who loaded it, and when the browser tells where the request came from (Origin, Referer) that must
// be the console itself. Another site can then neither make a logged-in browser change anything nor
// replay a form of another user. Changes are logged with the user and address that made them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/net/http/http_engine.h"

class WebConsole;

// The form field that carries the token.
inline constexpr const char* kConsoleTokenField = "FormToken";

// The hidden input with the token of the request's user, for every form that changes state.
std::string ConsoleTokenInput(const WebConsole& console, const HTTPCONTEXT_ENG* context);

// True when the request may change state. Otherwise the refusal has been answered: 405 for another
// method than POST, 403 for a missing or wrong token or for a request from another origin.
bool ConsoleChangeAllowed(const WebConsole& console, HTTPCONTEXT_ENG* context);

// True when `url` (an Origin or Referer value) names the scheme ("https" with TLS, else "http"), host
// and port of `host` (a Host header's "name[:port]"). Names compare without regard to case; a missing
// port is the scheme's default.
bool ConsoleSameOrigin(std::string_view url, std::string_view host, bool tls);

// Logs message `number` (level 1, category "LOG") with who made the request: the console user (or
// message 1302 without one) and the peer's address.
void ConsoleLogChange(WebConsole& console, HTTPCONTEXT_ENG* context, uint16_t number);

// Message numbers of the console's change lines.
inline constexpr uint16_t MSG_WEB_LOG_SETTINGS_CHANGED = 1300;  // "... changed by %s1 from %s2"
inline constexpr uint16_t MSG_WEB_LOG_CYCLED = 1301;            // "... new log file started by %s1 from %s2"
inline constexpr uint16_t MSG_WEB_NO_USER = 1302;               // the user of a console without credentials
