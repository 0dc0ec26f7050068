// Set-up made by the first acquisition of the process: the log's
// configuration folder under the machine's program-files folder.
#pragma once

#include <windows.h>

// 1 when the module is loaded; cleared by the first acquisition.
extern BYTE g_bFirstAcquire;

// Runs the set-up once per process, however many threads call it at once;
// every failure is silent.
void RunFirstAcquireSetUp();
