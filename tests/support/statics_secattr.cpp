#include "SecurityAttributes.h"

our_test_namespace::CSecurityAttributes g_securityAttributes;
