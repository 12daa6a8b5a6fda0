// Resource and string ids of the installer program and of the language libraries that packages carry.
#pragma once

#define IDD_EXTRACT_PROGRESS 101
#define IDI_EXTRACTOR 102
#define IDC_EXTRACT_PROGRESS_BAR 1000
#define IDC_EXTRACT_TEXT 1002

// Strings of a language library.
#define IDS_EXTRACT_TITLE 11
#define IDS_EXTRACT_TEXT 12
#define IDS_EXTRACT_NO_DIALOG 13
#define IDS_EXTRACT_CAPTION 16
#define IDS_EXTRACT_DISK_FULL 17
#define IDS_EXTRACT_FAILED 18
#define IDS_EXTRACT_NO_PROGRESS_BAR 19
#define IDS_EXTRACT_NO_SETUP 20
