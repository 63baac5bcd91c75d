// Resource ids of OzmBasic.exe: templates, menus, accelerators and icons under the ids the core's window
// logic uses (the command ids are those of core/shell_text.h).
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_SCRIPT_FORM 101
#define IDD_PAGE_RESET 102
#define IDD_PAGE_LOAD 107
#define IDR_MAINFRAME 128
#define IDR_OZMTYPE 129
#define IDD_IMPORT_CHILD 139
#define IDD_PAGE_CLEAR 146
#define IDD_PAGE_CONTROL 148
#define IDD_QUERY 155
#define IDD_ATTACH 157
#define IDD_DMD_FORMAT 158

#define IDC_ABOUT_LINE1 1080
#define IDC_ABOUT_LINE2 1081
#define IDC_ABOUT_LINE3 1082
#define IDC_ABOUT_ICON 1083
#define IDC_STATIC -1

// The frame's own commands besides those of the core.
#define ID_HELP_F1 57670
#define ID_NEXT_WINDOW 57671
#define ID_PREVIOUS_WINDOW 57672
#define ID_CLOSE_WINDOW 57673
