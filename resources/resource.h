// Resource ids of the provider module.
#pragma once

// Dialogs
#define IDD_LOGIN_DIALOG 104
#define IDD_SELECT_SLOT 106

// Icons
#define IDI_TOKEN 1002

// Controls of IDD_LOGIN_DIALOG
#define IDC_EDIT_PIN 1000
#define IDC_STATIC_TOKEN_NAME 1003
#define IDC_STATIC_PROMPT 1010
#define IDC_STATIC_PIN_LABEL 1011

// Controls of IDD_SELECT_SLOT
#define IDC_LIST_SLOTS 1002
#define IDC_STATIC_SELECT_PROMPT 1013

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
