// A host program for the language probe module: loads it, runs the start-up
// language set-up and prints one text. Arguments: the module's path, a text
// id and the built-in text.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

typedef void (*InitLanguageFn)();
typedef DWORD (*GetTextFn)(UINT, const char*, char*, DWORD);

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == NULL) return 3;
  InitLanguageFn init = (InitLanguageFn)(void (*)(void))GetProcAddress(module, "LangProbeInitLanguage");
  GetTextFn getText = (GetTextFn)(void (*)(void))GetProcAddress(module, "LangProbeGetText");
  if (init == NULL || getText == NULL) return 4;
  init();
  char text[4096];
  getText((UINT)strtoul(argv[2], NULL, 10), argv[3], text, sizeof(text));
  fputs(text, stdout);
  return 0;
}
