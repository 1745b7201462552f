// A public json header that says further down that it is not internal to
// anything: only the opening comment marks a header.
#pragma once

// Not internal to src/json: every module may include it.
