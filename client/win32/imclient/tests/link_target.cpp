// A program that a link button opens: it signals the event its tester waits on and ends.
#include <windows.h>

int main()
{
    HANDLE ran = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"QPCLLinkTargetRan");
    if (ran == nullptr) return 1;
    SetEvent(ran);
    CloseHandle(ran);
    return 0;
}
