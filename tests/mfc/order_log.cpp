#include "order_log.h"

#include <string>

namespace {
std::string& Log() {
  static std::string* log = new std::string();
  return *log;
}
}  // namespace

void OrderLogAppend(const char* step) {
  if (!Log().empty()) Log() += "; ";
  Log() += step;
}

const char* OrderLogText() { return Log().c_str(); }

void OrderLogClear() { Log().clear(); }
