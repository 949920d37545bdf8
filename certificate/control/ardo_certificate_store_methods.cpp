// The script methods of ArdoCertificate that hand over to the process's
// certificate service: each logs its entry, calls the service and turns the
// service's code into what the page sees (1 or -1, the text or "").

#include <array>

#include "base/secure_wipe.h"
#include "certificate/common/log.h"
#include "certificate/control/ardo_certificate.h"
#include "certificate/service/certificate.h"

namespace ardo::certificate {

std::string ArdoCertificate::FindCert(const char* criterion, const char* value) {
  Log::GetInstance()->WriteLine("Enter FindCert");
  char serial_number[40] = {};
  if (Certificate::GetInstance()->FindCert(criterion, value, serial_number, sizeof serial_number) !=
      0) {
    return "";
  }
  return serial_number;
}

int32_t ArdoCertificate::IsCertExist(const char* serial_number) {
  Log::GetInstance()->WriteLine("Enter IsCertExist: %s", serial_number);
  if (Certificate::GetInstance()->IsCertExist(serial_number) == 0) {
    Log::GetInstance()->WriteLine("Leave IsCertExist = true");
    return 1;
  }
  Log::GetInstance()->WriteLine("Leave IsCertExist = false");
  return -1;
}

int32_t ArdoCertificate::DelCert(const char* serial_number) {
  Log::GetInstance()->WriteLine("Enter DelCert");
  return Certificate::GetInstance()->DelCert(serial_number) == 0 ? 1 : -1;
}

int32_t ArdoCertificate::ImportCert(const char* certificate) {
  Log::GetInstance()->WriteLine("Enter ImportCert: %s", certificate);
  return Certificate::GetInstance()->ImportCert(certificate, m_bPublicKeyBlob.data(),
                                                m_lPublicKeyBlobLen, m_bPrivateKeyBlob.data(),
                                                m_lPrivateKeyBlobLen) == 0
             ? 1
             : -1;
}

std::string ArdoCertificate::CertSign(const char* serial_number, const char* message) {
  Log::GetInstance()->WriteLine("Enter CertSign");
  char signature[Certificate::kSignatureTextSize] = {};
  if (Certificate::GetInstance()->CertSign(serial_number, message, signature, sizeof signature) !=
      0) {
    return "";
  }
  return signature;
}

std::string ArdoCertificate::GetCSR() {
  Log::GetInstance()->WriteLine("Enter GetCSR");
  // The request carries the challenge password: the buffer is wiped after
  // its text is handed to the page.
  std::array<char, 1024> request{};
  int32_t key_length = static_cast<int32_t>(m_bPublicKeyBlob.size());
  const int32_t result = Certificate::GetInstance()->GetCSR(
      m_szSubject.data(), m_szUnstructuredName.data(), m_szChallengePassword.data(),
      m_bPublicKeyBlob.data(), static_cast<int32_t>(m_bPublicKeyBlob.size()), &key_length,
      request.data(), static_cast<int32_t>(request.size()));
  if (result != 0) {
    Log::GetInstance()->WriteLine("GetCSR Error");
    return "";
  }
  m_lPublicKeyBlobLen = key_length;
  std::string text(request.data());
  SecureWipe(request.data(), request.size());
  return text;
}

}  // namespace ardo::certificate
