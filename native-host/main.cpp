// The native-messaging host's entry: the allowed extension's id is a build
// setting, trimmed at use.
#include "extension_id.hpp"
#include "native_host.hpp"

int main(int argc, char** argv) { return tarnu::native_host::host_main(argc, argv, TARNU_EXTENSION_ID); }
