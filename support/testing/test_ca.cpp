/*
 * Makes short-lived certificates with OpenSSL: a self-signed authority, and server certificates
 * signed with its key. Both start in NewCertificate, which fills in the common fields, then
 * receive their own extensions and are signed last, because the signature covers the contents set
 * before it. The authority is kept as PEM text that Issue parses again on each call, and its
 * certificate also goes to a temporary file for clients to load. Check turns a failed step into
 * std::runtime_error.
 */
#include "support/testing/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace DaRar2::testing {
namespace {

// One deleter serves all three handle types, as overloading picks the matching OpenSSL function.
// The handles are thus also freed when Check throws halfway.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

std::string ToPem(const Key& key) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  // data points into the buffer owned by the BIO, so the text is copied into the string before the
  // BIO is freed on return.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string ToPem(const Certificate& certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), certificate.get()) == 1, "certificate PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Key KeyFromPem(const std::string& pem) {
  // The BIO reads the string in place without copying it, so pem has to outlive it, as it does
  // within this call.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "key from PEM");
  return key;
}

Certificate CertificateFromPem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(certificate != nullptr, "certificate from PEM");
  return certificate;
}

// The value is written in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension as critical. The context supplies both certificates, from which values such as "hash"
// and "keyid:always" are worked out.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "extension");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed here in either case; the result is checked
  // afterwards so that a throw does not leak it.
  X509_EXTENSION_free(extension);
  Check(added == 1, "adding an extension");
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer`;
// a null `issuer` makes it self-issued.
Certificate NewCertificate(const Key& key, const std::string& common_name, X509* issuer) {
  // Shared by all authorities in the process, so two certificates from one issuer get different
  // serial numbers.
  static std::atomic<long> serial{1};
  Certificate certificate(X509_new());
  X509* c = certificate.get();
  // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  Check(X509_set_version(c, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  Check(X509_set_pubkey(c, key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  Check(X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  X509* signer = issuer != nullptr ? issuer : c;
  // The subject key identifier comes first: in a self-issued certificate the authority key
  // identifier is taken from the one just added.
  AddExtension(c, signer, NID_subject_key_identifier, "hash");
  AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

}  // namespace

TestCa::TestCa(const std::string& name) {
  const Key key = NewKey();
  Certificate certificate = NewCertificate(key, name, nullptr);
  AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // X509_sign returns the size of the signature, not 1, and zero on failure, hence the comparison.
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");
  self_ = {ToPem(certificate), ToPem(key)};

  // The process id separates test processes running side by side, the counter the authorities
  // within one: the second in process 4242 gets "darar2-test-ca-4242-1.pem".
  static std::atomic<int> count{0};
  certificate_file_ = std::filesystem::temp_directory_path() /
                      ("darar2-test-ca-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".pem");
  std::ofstream(certificate_file_) << self_.certificate;
}

TestCa::~TestCa() {
  std::error_code ignored;
  std::filesystem::remove(certificate_file_, ignored);
}

TlsIdentity TestCa::Issue(const std::string& subject_alt_name) const {
  const Certificate issuer = CertificateFromPem(self_.certificate);
  const Key issuer_key = KeyFromPem(self_.key);
  const Key key = NewKey();
  const Certificate certificate = NewCertificate(key, "darar2 test server", issuer.get());
  AddExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host against this extension, so the fixed common name above can be the same
  // for any host.
  AddExtension(certificate.get(), issuer.get(), NID_subject_alt_name, subject_alt_name);
  Check(X509_sign(certificate.get(), issuer_key.get(), EVP_sha256()) > 0, "signing");
  return {ToPem(certificate), ToPem(key)};
}

}  // namespace DaRar2::testing
