#include "XHashMan.h"

XHashMan::XHashMan() {}

XHashMan::~XHashMan() {}
