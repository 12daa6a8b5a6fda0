// Provider error messages.
#include "client/win32/imclient/provider_error.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Turns a provider error code into a resource text and a message box icon, and shows them. A Row
// ties one code to its string and icon; the table is searched from the top, and a code without a
// row gets a general text built from the product name and a raw error value. ShowProviderError
// settles which code to show, fetches the raw value only if the table lacks that code, and hands
// both to ProviderErrorMessageFor.
struct Row {
    long code;
    UINT stringId;
    UINT icon;
};

// The first row that matches wins, so a second row for the same code would have no effect. Codes
// may share a string: QPErrTooManyContacts and QPErrTooManyFolders both give IDS_TOO_MANY_ITEMS.
constexpr Row kMessages[] = {
    {QPErrRights, IDS_NO_RIGHTS, MB_ICONSTOP},
    {QPErrPasswordInvalid, IDS_PASSWORD_INVALID, MB_ICONEXCLAMATION},
    {QPErrUserNotFound, IDS_USER_NOT_FOUND, MB_ICONEXCLAMATION},
    {QPErrUserDisabled, IDS_USER_DISABLED, MB_ICONEXCLAMATION},
    {QPErrServerResponse, IDS_SERVER_UNREACHABLE, MB_ICONEXCLAMATION},
    {QPErrAdminLocked, IDS_ADMIN_LOCKED, MB_ICONEXCLAMATION},
    {QPErrDuplicateStatus, IDS_DUPLICATE_STATUS, MB_ICONEXCLAMATION},
    {QPErrDuplicateParticipant, IDS_DUPLICATE_PARTICIPANT, MB_ICONEXCLAMATION},
    {QPErrDuplicateContact, IDS_DUPLICATE_CONTACT, MB_ICONEXCLAMATION},
    {QPErrDuplicateFolder, IDS_DUPLICATE_FOLDER, MB_ICONEXCLAMATION},
    {QPErrCantAddSelf, IDS_CANT_ADD_SELF, MB_ICONEXCLAMATION},
    {QPErrTooManyContacts, IDS_TOO_MANY_ITEMS, MB_ICONEXCLAMATION},
    {QPErrServerBusy, IDS_SERVER_BUSY, MB_ICONEXCLAMATION},
    {QPErrTCPIP, IDS_SERVER_UNREACHABLE, MB_ICONEXCLAMATION},
    {QPErrFileTooBig, IDS_FILE_TOO_BIG, MB_ICONEXCLAMATION},
    {QPErrConferenceNotFound, IDS_CONFERENCE_NOT_FOUND, MB_ICONEXCLAMATION},
    {QPErrTooManyFolders, IDS_TOO_MANY_ITEMS, MB_ICONEXCLAMATION},
    {QPErrDataOverflow, IDS_DATA_OVERFLOW, MB_ICONEXCLAMATION},
    {QPErrInvalidHost, IDS_INVALID_HOST, MB_ICONEXCLAMATION},
    {QPErrDirectoryFailure, IDS_DIRECTORY_FAILURE, MB_ICONEXCLAMATION},
    {QPErrSearchNotFound, IDS_SEARCH_NOT_FOUND, MB_ICONEXCLAMATION},
    {QPErrObjectNotFound, IDS_OBJECT_NOT_FOUND, MB_ICONEXCLAMATION},
    {QPErrDirectoryUpdate, IDS_DIRECTORY_UPDATE, MB_ICONEXCLAMATION},
    {QPErrEmptyMessage, IDS_EMPTY_MESSAGE, MB_ICONEXCLAMATION},
    {QPErrInvalidCredentials, IDS_INVALID_CREDENTIALS, MB_ICONEXCLAMATION},
    {QPErrDirectoryMemory, IDS_DIRECTORY_MEMORY, MB_ICONEXCLAMATION},
    {QPErrPasswordExpired, IDS_PASSWORD_EXPIRED, MB_ICONEXCLAMATION},
    {QPErrProtocol, IDS_PROTOCOL_ERROR, MB_ICONEXCLAMATION},
    {QPUserBlocked, IDS_USER_BLOCKED, MB_ICONEXCLAMATION},
    {QPCredentialsMissing, IDS_CREDENTIALS_MISSING, MB_ICONEXCLAMATION},
    {QPSessionNotFound, IDS_SESSION_NOT_FOUND, MB_ICONEXCLAMATION},
    {QPArcSearchFailed, IDS_ARCHIVE_SEARCH_FAILED, MB_ICONEXCLAMATION},
    {QPInvalidLogin, IDS_INVALID_LOGIN, MB_ICONEXCLAMATION},
    {QPNoMoreUsers, IDS_NO_MORE_USERS, MB_ICONEXCLAMATION},
};

}  // namespace

// A caller may pass 0 as lastErrorValue for a code that has a row, since that path never reads it.
ProviderErrorMessage ProviderErrorMessageFor(long code, long lastErrorValue)
{
    for (const Row& row : kMessages)
        if (row.code == code) return {LoadResString(row.stringId), row.icon};
    // The text carries lastErrorValue, not the code itself.
    return {FormatText(LoadResString(IDS_UNKNOWN_ERROR_FORMAT), 260, GetProductName().c_str(), lastErrorValue),
            MB_ICONINFORMATION};
}

void ShowProviderError(QPErrorCode code)
{
    long value = code;
    // The session is asked only when the caller brought no code; a code other than 0 is shown as
    // it stands, whatever the session's last error is.
    if (value == 0) value = CClientSession::Global().GetLastError();
    if (value == 0) return;
    // Only the formatted message needs the raw value, and only then is it asked for.
    long lastErrorValue = 0;
    // This scan must use the same table and test as ProviderErrorMessageFor, or an unlisted code
    // would be shown with 0 as its raw value.
    bool listed = false;
    for (const Row& row : kMessages)
        listed = listed || row.code == value;
    if (!listed) lastErrorValue = CClientSession::Global().GetLastErrorValue();
    const ProviderErrorMessage message = ProviderErrorMessageFor(value, lastErrorValue);
    ShowMessageBoxEx(message.text, message.style);
}

}  // namespace qpcl
