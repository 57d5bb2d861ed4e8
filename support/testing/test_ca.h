#pragma once

// A certificate authority made by a test, and the server identities it signs.

#include <filesystem>
#include <string>

namespace DaRar2::testing {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificate;
  std::string key;
};

class TestCa {
 public:
  // A fresh self-signed authority named `name`; its certificate is also
  // written to a file of its own, removed with the object.
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // A server identity for `subject_alt_name` ("IP:127.0.0.1",
  // "DNS:localhost"), valid from an hour ago for a day.
  TlsIdentity Issue(const std::string& subject_alt_name) const;

  // The file holding this authority's certificate, for a client's trust store.
  const std::filesystem::path& certificate_file() const { return certificate_file_; }

 private:
  TlsIdentity self_;
  std::filesystem::path certificate_file_;
};

}  // namespace DaRar2::testing
