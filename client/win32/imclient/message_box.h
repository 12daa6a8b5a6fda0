// Message boxes of the client: owned by the thread's active window or else the main window, titled
// with the product name, read right to left when the language is. Main thread; each waits for the
// user.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// The button pressed.
int ShowMessageBoxEx(const std::wstring& text, UINT style);
void ShowMessageByIdEx(UINT id, UINT style);
void ShowMessageById(UINT id);
int ShowMessage(const std::wstring& text);
// Yes and No with the question icon; IDYES or IDNO.
int AskYesNo(const std::wstring& text);
int AskYesNoById(UINT id);

}  // namespace qpcl
