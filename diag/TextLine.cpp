#include "TextLine.h"

bool ReadTextLine(FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = getc(file)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return any;
}
