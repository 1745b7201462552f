// A test certificate authority and a server certificate for 127.0.0.1
// signed by it, made with the openssl program once per test process in a
// temporary directory. Nothing of it is trusted outside the tests that name
// its CA file.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace tarnu::testing {

struct TestCertificates {
  std::string dir;
  std::string ca_file;    // the authority, PEM
  std::string cert_file;  // the server's, SAN IP:127.0.0.1
  std::string key_file;
  bool made = false;
};

inline const TestCertificates& test_certificates() {
  static const TestCertificates certificates = [] {
    TestCertificates c;
    char pattern[] = "/tmp/tarnu-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return c;
    c.dir = pattern;
    c.ca_file = c.dir + "/ca.pem";
    c.cert_file = c.dir + "/server.pem";
    c.key_file = c.dir + "/server.key";
    std::string d = c.dir;
    std::string script =
        "set -e; cd '" + d +
        "'; "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
        "keyUsage=digitalSignature,keyEncipherment\\nextendedKeyUsage=serverAuth\\n' > server.ext; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=tarnu test authority' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign'; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1'; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile server.ext";
    std::string command = "bash -c \"" + script + "\" >/dev/null 2>&1";
    c.made = std::system(command.c_str()) == 0;
    return c;
  }();
  return certificates;
}

}  // namespace tarnu::testing
