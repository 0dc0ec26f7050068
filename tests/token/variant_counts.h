// What a variant of the token library counts, read by the loader-row test
// through the variant's VARIANT_GetCounts export.
#pragma once

#include "pkcs11.h"

struct VariantCounts {
  int getFunctionList;
  int getAuxFunctionList;
  int setEventCallback;
  int initialize;
  int initializeBeforeCallback;
  AUX_EVENT_CALLBACK callback;
};
