/*
 * Builds a throw-away certificate authority with OpenSSL at run time, writing it and three server
 * certificates it signs as PEM files in a temporary folder. The helpers wrap the OpenSSL calls:
 * made turns a null result into an exception, newCertificate fills in the common fields,
 * addExtension adds a v3 extension, and sign signs with SHA-256. The constructor makes and
 * self-signs the authority first, then issues each server certificate from it, since each needs
 * the authority's certificate and key. All three server certificates share one private key file.
 */
#include "support/certificates.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pelmora::testsupport {

namespace {

namespace fs = std::filesystem;

// Seconds in a day; the Validity offsets are in seconds relative to now.
constexpr long day = 24 * 60 * 60;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Returns the value unchanged, or throws runtime_error naming what was being made when OpenSSL
// returned null.
template <class T>
T* made(T* value, const char* what) {
  if (!value) throw std::runtime_error(std::string("test certificates: cannot make ") + what);
  return value;
}

// RSA, which every TLS library takes, Schannel included.
KeyPtr newKey() { return KeyPtr(made(EVP_RSA_gen(2048), "a key"), EVP_PKEY_free); }

// The context gives both issuer and subject, so values such as "hash" and "keyid" can be worked
// out from their keys. X509_add_ext adds a copy, which is why the extension made here is freed
// afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = made(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), "an extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Both offsets may be negative: {-2 * day, -day} gives a certificate that ended yesterday.
struct Validity {
  long fromOffset;  // seconds from now
  long toOffset;
};

// A certificate for `key` named `commonName`; self-signed when `issuer` is null.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, Validity valid, X509* issuer, long serial) {
  CertPtr cert(made(X509_new(), "a certificate"), X509_free);
  // Version value 2 stands for X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), valid.fromOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid.toOffset);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // The issuer name is the issuer's subject, or the certificate's own subject when it is
  // self-signed. Nothing is signed here: callers add extensions first and call sign last, since
  // any change after signing breaks the signature.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) throw std::runtime_error("test certificates: cannot sign");
}

// Opens the path for binary writing and throws unless the PEM writer returns 1, OpenSSL's success
// value.
void writePEM(const fs::path& path, const std::function<int(FILE*)>& write) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "wb"), fclose);
  if (!file || write(file.get()) != 1) throw std::runtime_error("test certificates: cannot write " + path.string());
}

void writeCertificate(const fs::path& path, X509* cert) {
  writePEM(path, [cert](FILE* file) { return PEM_write_X509(file, cert); });
}

void writeKey(const fs::path& path, EVP_PKEY* key) {
  writePEM(path, [key](FILE* file) {
    // The key is written unencrypted: no cipher and no passphrase.
    return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace

// The authority is valid from a day ago for a year, marked critical CA:TRUE with certificate- and
// CRL-signing usage, and signed with its own key.
TestAuthority::TestAuthority() {
  KeyPtr authorityKey = newKey();
  CertPtr authority = newCertificate(authorityKey.get(), "Pelmora Test Authority", {-day, 365 * day}, nullptr, 1);
  addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  sign(authority.get(), authorityKey.get());
  bundle_ = dir_ / "authority.pem";
  writeCertificate(bundle_, authority.get());
  folder_ = dir_ / "authorities";
  fs::create_directories(folder_);
  // The folder copy is named by the subject-name hash as eight hex digits plus ".0", the file name
  // OpenSSL's folder lookup expects.
  writeCertificate(folder_ / fmt::format("{:08x}.0", X509_subject_name_hash(authority.get())), authority.get());

  KeyPtr serverKey = newKey();
  // Each certificate is signed with the authority's key and takes its authority key identifier
  // from the authority certificate. The file name joins name and serial, as in "localhost-2.pem"
  // and "localhost-3.pem", so the two localhost certificates get separate files.
  auto issue = [&](const std::string& name, const std::string& altNames, Validity valid, long serial) {
    CertPtr cert = newCertificate(serverKey.get(), name, valid, authority.get(), serial);
    addExtension(cert.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), authority.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), authority.get(), NID_subject_alt_name, altNames);
    addExtension(cert.get(), authority.get(), NID_authority_key_identifier, "keyid");
    sign(cert.get(), authorityKey.get());
    ServerCertificate files{.certificate = dir_ / (name + "-" + std::to_string(serial) + ".pem"),
                            .key = dir_ / "server-key.pem"};
    writeCertificate(files.certificate, cert.get());
    return files;
  };
  // The shared key is written once, and every ServerCertificate's key path points at this file.
  writeKey(dir_ / "server-key.pem", serverKey.get());
  localhost_ = issue("localhost", "DNS:localhost,IP:127.0.0.1", {-day, 365 * day}, 2);
  // Serials stay distinct: 1 for the authority, then 2, 3 and 4 for the server certificates.
  expired_ = issue("localhost", "DNS:localhost,IP:127.0.0.1", {-2 * day, -day}, 3);
  otherHost_ = issue("elsewhere.example", "DNS:elsewhere.example", {-day, 365 * day}, 4);
}

}  // namespace pelmora::testsupport
