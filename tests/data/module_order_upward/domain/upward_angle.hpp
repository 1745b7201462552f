// A domain header that reaches up into the vault with angle brackets: the
// module-order check must refuse it as it refuses the quoted form, and leave
// the system's headers alone.
#pragma once

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <vault/snapshot.hpp>
