// createSecCertificate and the property readers on certificates NSS makes of
// arbitrary input. The first byte picks the form: even, the rest is the
// certificate text as page script passes it; odd, the rest is DER, wrapped
// in PEM here so that the parser's decoder is reached with any bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "certificate/common/codecs.h"
#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/key_pairs.h"
#include "platform/nss/nss_key_store.h"

namespace {

constexpr std::array<const CSSM_OID*, 11> kTypes = {
    &CSSMOID_CountryName,
    &CSSMOID_StateProvinceName,
    &CSSMOID_LocalityName,
    &CSSMOID_OrganizationName,
    &CSSMOID_OrganizationalUnitName,
    &CSSMOID_CommonName,
    &CSSMOID_Surname,
    &CSSMOID_GivenName,
    &CSSMOID_Title,
    &CSSMOID_EmailAddress,
    &CSSMOID_SerialNumber,
};

std::string PemOfDer(const std::uint8_t* der, std::size_t size) {
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  std::vector<char> encoded((size + 2) / 3 * 4 + 1);
  int encoded_length = 0;
  if (Base64_Encode(der, static_cast<int>(size), encoded.data(), static_cast<int>(encoded.size()),
                    &encoded_length) == 0) {
    text.append(encoded.data(), static_cast<std::size_t>(encoded_length));
  }
  return text + "\n-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    ardo::keychain::SetKeyStoreServices(ardo::nss::MakeNssKeyStoreServices());
    return true;
  }();
  (void)installed;
  if (size < 1 || size > 16384) return 0;
  const std::string text = data[0] % 2 == 0
                               ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                               : PemOfDer(data + 1, size - 1);

  AutoReleaseCF<ardo::keychain::KeyStoreCertificate> certificate;
  const int made = createSecCertificate(text.c_str(), certificate.GetRefAddress());
  if (made < -6 || made > 0) std::abort();
  if (made != 0) {
    if (certificate) std::abort();  // a failure leaves no certificate behind
    return 0;
  }
  for (const CSSM_OID* type : kTypes) {
    // Exactly the capacity, so that any write past it is caught.
    for (const int capacity : {0, 3, 255}) {
      std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity));
      int length = capacity;
      const int result = getCertificateProperity(certificate.Get(), type,
                                                 capacity == 0 ? nullptr : buffer.data(), &length);
      // A parsed certificate is no store's item: its serial number is not read.
      if (type == &CSSMOID_SerialNumber && result != -200) std::abort();
      if (result == 0 && (length < 0 || length > capacity)) std::abort();
      if (result != 0 && result != -1 && result != -2 && result != -200) std::abort();
    }
  }
  std::array<char, kKeyLabelBufferBytes> label{};
  const int labelled = createPublicKeyLabel(certificate.Get(), label.data(), 29);
  if (labelled == 0 && label[28] != '\0') std::abort();
  (void)certificate->Der();
  return 0;
}
