// The language set-up of the module's start-up: the language id, the base name
// and the folder of the language files. The application object's InitLanguage
// runs it; the file itself is read at the first text request.
#pragma once

void InitModuleLanguage();
