// Software hash object; its address is the CryptoAPI hash handle. The
// context owns its hash objects and destroys them through this destructor.
#pragma once

#include <windows.h>

class XHashMan {
 public:
  XHashMan();
  virtual ~XHashMan();

  XHashMan(const XHashMan&) = delete;
  XHashMan& operator=(const XHashMan&) = delete;
};
