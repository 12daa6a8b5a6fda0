// Sounds.
#include "client/win32/imclient/sounds.h"

#include <windows.h>
#include <mmsystem.h>

namespace qpcl {

namespace {

// Has no lock, so it must stay on the main thread.
bool g_muted = false;

}  // namespace

bool IsSoundMuted()
{
    return g_muted;
}

void SetSoundMuted(bool muted)
{
    g_muted = muted;
}

void PlaySoundFile(const std::wstring& path)
{
    if (g_muted || path.empty()) return;
    // SND_ASYNC returns at once, so the beep answers only a failure to start playing.
    if (!PlaySoundW(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC)) MessageBeep(MB_ICONQUESTION);
}

}  // namespace qpcl
