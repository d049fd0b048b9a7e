// Certificates for the TLS tests, made at set-up: a test CA, leaf certificates it signs, and a
// second CA that nobody trusts.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::testing {

class TestPki {
 public:
  TestPki();
  ~TestPki();

  // PEM file of the CA that signs the leaves made by leaf().
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  struct Leaf {
    std::filesystem::path certificate;  // the leaf followed by nothing else
    std::filesystem::path key;
  };
  // A server certificate for `subject_alt_name` ("IP:127.0.0.1", "DNS:other.test"), valid from
  // `valid_from_hours` to `valid_to_hours` around now, signed by this CA (or, with
  // `self_signed`, by a fresh CA nobody trusts).
  Leaf leaf(const std::string& name, const std::string& subject_alt_name, long valid_from_hours = -1, long valid_to_hours = 24,
            bool self_signed = false);

  struct Impl;

 private:
  TempDir dir_;
  Impl* impl_;
};

}  // namespace quillmere::testing
