#pragma once
// The byte-order helpers are defined once, in platform; this name stays for
// the code above it.

#include "platform/byte_order.h"
