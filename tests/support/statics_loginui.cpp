#include "SecureEdit.h"

CString g_loginUiString;
std::map<int, CString> g_loginUiMap;
