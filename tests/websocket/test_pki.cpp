/*
 * Builds throwaway certificates for TLS tests with OpenSSL and writes them as PEM files. The
 * constructor creates a CA and saves its certificate, which a client can be told to trust. Each
 * call of leaf then makes a server key and certificate signed by that CA, or by a second CA that
 * is never written to disk. Keys and certificates in memory are freed by hand, while the files
 * stay in the object's directory.
 */
#include "websocket/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace quillmere::testing {

namespace {

// Without an issuer the certificate names and signs itself. The hours count from now and may be
// negative, so an expired certificate is -48 to -24. The caller frees the result.
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                       const std::string& subject_alt_name, bool ca, long from_hours, long to_hours) {
  static long serial = 1;
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), from_hours * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x), to_hours * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Copies the name, so the CN has to be added first or a self-signed certificate would have an
  // empty issuer.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    // Adds a copy, which is why the original is freed right after.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, subject_alt_name);
  }
  // Comes last because the signature covers everything set above.
  X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
  return x;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

struct TestPki::Impl {
  EVP_PKEY* ca_key = nullptr;
  X509* ca = nullptr;
};

TestPki::TestPki() : impl_(new Impl) {
  impl_->ca_key = EVP_EC_gen("P-256");
  impl_->ca = make_certificate(impl_->ca_key, "Test CA", nullptr, nullptr, "", true, -1, 48);
  write_pem(ca_file(), impl_->ca);
}

TestPki::~TestPki() {
  X509_free(impl_->ca);
  EVP_PKEY_free(impl_->ca_key);
  delete impl_;
}

// With self_signed the leaf is still signed by a CA, but by one made just for this call, so a
// client that trusts ca_file() has to reject it. Reusing a name overwrites the earlier pair of
// files.
TestPki::Leaf TestPki::leaf(const std::string& name, const std::string& subject_alt_name, long valid_from_hours, long valid_to_hours,
                            bool self_signed) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  EVP_PKEY* other_key = nullptr;
  X509* other = nullptr;
  X509* issuer = impl_->ca;
  EVP_PKEY* issuer_key = impl_->ca_key;
  if (self_signed) {
    other_key = EVP_EC_gen("P-256");
    other = make_certificate(other_key, "Untrusted CA", nullptr, nullptr, "", true, -1, 48);
    issuer = other;
    issuer_key = other_key;
  }
  X509* cert = make_certificate(key, "server", issuer, issuer_key, subject_alt_name, false, valid_from_hours, valid_to_hours);
  Leaf leaf{dir_.path() / (name + ".pem"), dir_.path() / (name + ".key")};
  write_pem(leaf.certificate, cert);
  write_pem(leaf.key, key);
  X509_free(cert);
  // Both are null unless self_signed was set, and OpenSSL's free functions accept null. The
  // regular CA belongs to impl_ and is not freed here.
  X509_free(other);
  EVP_PKEY_free(other_key);
  EVP_PKEY_free(key);
  return leaf;
}

}  // namespace quillmere::testing
