// The module itself may include its internal header.
#include "json/inner.hpp"
