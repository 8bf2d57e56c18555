// The caller records' byte layout. This file is compiled into the api tests
// (64-bit) and, by a CTest check, with -m32, so both targets are verified.
#include "api/abi_layout.h"
