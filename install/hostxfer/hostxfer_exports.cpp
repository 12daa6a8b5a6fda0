// The library's seven exports: each picks the HTTP engine or the FTP engine by the transfer type. Any
// other type does nothing (and answers 0).
#include <windows.h>

#include <cstdint>

#include "install/hostxfer/fileset.h"
#include "install/hostxfer/ftp_engine.h"
#include "install/hostxfer/hostxfer_codes.h"
#include "install/hostxfer/http_engine.h"

extern "C" {

// Gives the installer plain C entry points that turn a transfer type into a call of one engine.
// They keep no state: the arguments go to the engine and its 16-bit answer comes back. ConnectIP
// has to come first, because an HTTP copy answers XFER_ERR_CONNECT until a connection setting is
// stored; DisconnectIP drops that setting. The fileset and information calls reach the HTTP engine
// only, so with the FTP type they answer 0 and leave their output arguments as they were.
__declspec(dllexport) WORD WINAPI ConnectIP(const char* connectionText, WORD type, WORD port)
{
    if (type == XFER_TYPE_HTTP) return HttpConnect(connectionText, port);
    if (type == XFER_TYPE_FTP) return FtpConnect(connectionText, port);
    return XFER_OK;
}

__declspec(dllexport) WORD WINAPI CopyFileIP(const char* remoteName, const char* localPath, WORD type,
                                             HWND window, int compareTime, char* firstText, int* redirected)
{
    if (type == XFER_TYPE_HTTP)
        return HttpCopyFile(remoteName, localPath, window, compareTime, firstText, XFER_NO_VARIANT,
                            redirected);
    // An FTP copy takes the two names only: no messages go to the window, and firstText and
    // redirected are not written.
    if (type == XFER_TYPE_FTP) return FtpCopyFile(remoteName, localPath);
    return XFER_OK;
}

__declspec(dllexport) WORD WINAPI
    CopyFilesetIP(const char* listFile, const char* localRoot, WORD type, int skipLines, HWND window,
                  char* currentLine, int compareTime, int selector, int* redirected)
{
    if (type == XFER_TYPE_HTTP)
        return HttpCopyFileset(listFile, localRoot, skipLines, window, currentLine, compareTime, selector,
                               redirected);
    return XFER_OK;
}

__declspec(dllexport) WORD WINAPI CreateFilesetIP(const char* remoteFolder, const char* listFile,
                                                  uint32_t* count, WORD type, int recurse, int overwrite)
{
    if (type == XFER_TYPE_HTTP) return HttpCreateFileset(remoteFolder, listFile, count, recurse, overwrite);
    return XFER_OK;
}

__declspec(dllexport) WORD WINAPI DisconnectIP(WORD type)
{
    if (type == XFER_TYPE_HTTP) return HttpDisconnect();
    if (type == XFER_TYPE_FTP) return FtpDisconnect();
    return XFER_OK;
}

__declspec(dllexport) WORD WINAPI FindFileIP(const char* remoteName, WORD type)
{
    // Not a result code: 1 means found and 0 means not found, the reverse of the 0 for success
    // elsewhere.
    return type == XFER_TYPE_HTTP ? WORD(HttpFindFile(remoteName)) : WORD(0);
}

__declspec(dllexport) WORD WINAPI GetOneFileInfoIP(const char* remoteName, char* headerText, WORD type,
                                                   uint32_t* fileTime, uint32_t* first, uint32_t* second)
{
    if (type == XFER_TYPE_HTTP) return HttpGetOneFileInfo(remoteName, headerText, fileTime, first, second);
    return XFER_OK;
}

}  // extern "C"
