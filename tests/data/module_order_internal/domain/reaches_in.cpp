// Another module's internal header, quoted and in angle brackets: the check
// must refuse both, and accept the public header beside it.
#include "json/inner.hpp"
#include <json/inner.hpp>
#include "json/public.hpp"
