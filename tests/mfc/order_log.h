// A record of start-up and shut-down steps that outlives the module that
// writes it (a library of its own).
#pragma once

extern "C" {
__attribute__((visibility("default"))) void OrderLogAppend(const char* step);
// The steps so far, joined with "; ".
__attribute__((visibility("default"))) const char* OrderLogText();
__attribute__((visibility("default"))) void OrderLogClear();
}
