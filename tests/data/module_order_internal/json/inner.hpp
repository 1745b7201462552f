// A helper of the json module alone (internal to src/json).
#pragma once
