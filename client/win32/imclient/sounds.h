// The client's sounds: a process-wide mute switch and asynchronous playing of a sound file. Main thread.
#pragma once

#include <string>

namespace qpcl {

bool IsSoundMuted();
void SetSoundMuted(bool muted);
// Plays `path` asynchronously unless muted or empty; a file that does not play gives the question beep.
void PlaySoundFile(const std::wstring& path);

}  // namespace qpcl
