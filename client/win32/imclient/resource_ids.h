// Numbers of the resources the client addresses in its language library (and the branding library),
// and of the client program's own resources. One home for both the code and the resource scripts, so
// only preprocessor definitions here.
#pragma once

// Strings.
#define IDS_PRODUCT_NAME 14
#define IDS_SERVER_UNREACHABLE 18
#define IDS_DUPLICATE_FOLDER 19
#define IDS_INVALID_HOST 20
#define IDS_UI_FONT_FACE 60
#define IDS_PASSWORD_INVALID 120
#define IDS_NO_RIGHTS 122
#define IDS_USER_NOT_FOUND 141
#define IDS_UNKNOWN_ERROR_FORMAT 147
#define IDS_USER_DISABLED 152
#define IDS_ABOUT_FORMAT 170
#define IDS_ADMIN_LOCKED 180
#define IDS_DUPLICATE_STATUS 181
#define IDS_DUPLICATE_PARTICIPANT 199
#define IDS_DUPLICATE_CONTACT 200
#define IDS_CANT_ADD_SELF 201
#define IDS_TOO_MANY_ITEMS 202
#define IDS_SERVER_BUSY 203
#define IDS_FILE_TOO_BIG 805
#define IDS_CONFERENCE_NOT_FOUND 806
#define IDS_DATA_OVERFLOW 825
#define IDS_DIRECTORY_FAILURE 830
#define IDS_SEARCH_NOT_FOUND 831
#define IDS_OBJECT_NOT_FOUND 832
#define IDS_DIRECTORY_UPDATE 833
#define IDS_EMPTY_MESSAGE 834
#define IDS_INVALID_CREDENTIALS 835
#define IDS_FALLBACK_FONT_FACE 859
#define IDS_DIRECTORY_MEMORY 865
#define IDS_PASSWORD_EXPIRED 866
#define IDS_PROTOCOL_ERROR 879
#define IDS_USER_BLOCKED 882
#define IDS_CREDENTIALS_MISSING 884
#define IDS_SESSION_NOT_FOUND 905
#define IDS_ARCHIVE_SEARCH_FAILED 906
#define IDS_INVALID_LOGIN 908
#define IDS_NO_MORE_USERS 911

// Bitmaps: the link buttons' default picture strip (16-pixel square cells, magenta transparent).
#define IDB_ACTION_STRIP 395

// Dialogs and their controls: the archive connecting dialog.
#define IDD_ARCHIVE_CONNECTING 556
#define IDC_CONNECTING_STATUS 333
#define IDC_CONNECTING_ANIMATION 334

// Menu commands the foundations know.
#define ID_HELP_ABOUT 32813

// The client program's own resources: the hand cursor of clickable controls.
#define IDC_HAND_POINTER 201
