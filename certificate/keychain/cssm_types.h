// The plain records and constants that the keychain functions exchange: byte
// strings (object identifiers, key data), the key record with its header, and
// the algorithm, key usage and key attribute numbers of the key store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A byte string: a count and a pointer to bytes the record does not own.
struct CSSM_DATA {
  std::size_t Length = 0;
  const unsigned char* Data = nullptr;
};

// An object identifier: the DER content bytes of the OID, without tag and length.
using CSSM_OID = CSSM_DATA;

inline constexpr std::uint32_t CSSM_ALGID_NONE = 0;
inline constexpr std::uint32_t CSSM_ALGID_RSA = 42;
inline constexpr std::uint32_t CSSM_ALGID_SHA1WithRSA = 51;

inline constexpr std::uint32_t CSSM_KEYUSE_ENCRYPT = 0x01;
inline constexpr std::uint32_t CSSM_KEYUSE_DECRYPT = 0x02;
inline constexpr std::uint32_t CSSM_KEYUSE_SIGN = 0x04;
inline constexpr std::uint32_t CSSM_KEYUSE_VERIFY = 0x08;

inline constexpr std::uint32_t CSSM_KEYATTR_PERMANENT = 0x01;
inline constexpr std::uint32_t CSSM_KEYATTR_EXTRACTABLE = 0x20;

inline constexpr std::uint32_t CSSM_KEYCLASS_PUBLIC_KEY = 0;
inline constexpr std::uint32_t CSSM_KEYCLASS_PRIVATE_KEY = 1;

// How a record carries its key: the key's own bytes, or only a reference to a
// key that stays inside the store.
inline constexpr std::uint32_t CSSM_KEYBLOB_RAW = 0;
inline constexpr std::uint32_t CSSM_KEYBLOB_REFERENCE = 2;

inline constexpr std::uint32_t CSSM_KEYBLOB_RAW_FORMAT_NONE = 0;
// DER of the PKCS #1 RSAPublicKey (SEQUENCE of modulus and public exponent).
inline constexpr std::uint32_t CSSM_KEYBLOB_RAW_FORMAT_PKCS1 = 1;

struct CSSM_KEYHEADER {
  std::uint32_t BlobType = CSSM_KEYBLOB_RAW;
  std::uint32_t Format = CSSM_KEYBLOB_RAW_FORMAT_NONE;
  std::uint32_t AlgorithmId = CSSM_ALGID_NONE;
  std::uint32_t KeyClass = CSSM_KEYCLASS_PUBLIC_KEY;
  std::uint32_t LogicalKeySizeInBits = 0;
  std::uint32_t KeyAttr = 0;
  std::uint32_t KeyUsage = 0;
};

// A key record. For a raw public key, KeyData holds the RSAPublicKey bytes; a
// reference record (a private key) has empty KeyData.
struct CSSM_KEY {
  CSSM_KEYHEADER KeyHeader;
  CSSM_DATA KeyData;
};

namespace cssm_oid_bytes {
// X.520 attribute types 2.5.4.n: 55 04 n.
inline constexpr std::array<unsigned char, 3> kCommonName{0x55, 0x04, 0x03};
inline constexpr std::array<unsigned char, 3> kSurname{0x55, 0x04, 0x04};
inline constexpr std::array<unsigned char, 3> kSerialNumber{0x55, 0x04, 0x05};
inline constexpr std::array<unsigned char, 3> kCountryName{0x55, 0x04, 0x06};
inline constexpr std::array<unsigned char, 3> kLocalityName{0x55, 0x04, 0x07};
inline constexpr std::array<unsigned char, 3> kStateProvinceName{0x55, 0x04, 0x08};
inline constexpr std::array<unsigned char, 3> kOrganizationName{0x55, 0x04, 0x0A};
inline constexpr std::array<unsigned char, 3> kOrganizationalUnitName{0x55, 0x04, 0x0B};
inline constexpr std::array<unsigned char, 3> kTitle{0x55, 0x04, 0x0C};
inline constexpr std::array<unsigned char, 3> kGivenName{0x55, 0x04, 0x2A};
// PKCS #9 emailAddress 1.2.840.113549.1.9.1.
inline constexpr std::array<unsigned char, 9> kEmailAddress{0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                            0x0D, 0x01, 0x09, 0x01};
}  // namespace cssm_oid_bytes

inline constexpr CSSM_OID CSSMOID_CountryName{cssm_oid_bytes::kCountryName.size(),
                                              cssm_oid_bytes::kCountryName.data()};
inline constexpr CSSM_OID CSSMOID_StateProvinceName{cssm_oid_bytes::kStateProvinceName.size(),
                                                    cssm_oid_bytes::kStateProvinceName.data()};
inline constexpr CSSM_OID CSSMOID_LocalityName{cssm_oid_bytes::kLocalityName.size(),
                                               cssm_oid_bytes::kLocalityName.data()};
inline constexpr CSSM_OID CSSMOID_OrganizationName{cssm_oid_bytes::kOrganizationName.size(),
                                                   cssm_oid_bytes::kOrganizationName.data()};
inline constexpr CSSM_OID CSSMOID_OrganizationalUnitName{
    cssm_oid_bytes::kOrganizationalUnitName.size(), cssm_oid_bytes::kOrganizationalUnitName.data()};
inline constexpr CSSM_OID CSSMOID_CommonName{cssm_oid_bytes::kCommonName.size(),
                                             cssm_oid_bytes::kCommonName.data()};
inline constexpr CSSM_OID CSSMOID_Surname{cssm_oid_bytes::kSurname.size(),
                                          cssm_oid_bytes::kSurname.data()};
inline constexpr CSSM_OID CSSMOID_GivenName{cssm_oid_bytes::kGivenName.size(),
                                            cssm_oid_bytes::kGivenName.data()};
inline constexpr CSSM_OID CSSMOID_Title{cssm_oid_bytes::kTitle.size(),
                                        cssm_oid_bytes::kTitle.data()};
inline constexpr CSSM_OID CSSMOID_EmailAddress{cssm_oid_bytes::kEmailAddress.size(),
                                               cssm_oid_bytes::kEmailAddress.data()};
// Asking getCertificateProperity for this type yields the certificate's own
// serial number, never a name attribute of that type.
inline constexpr CSSM_OID CSSMOID_SerialNumber{cssm_oid_bytes::kSerialNumber.size(),
                                               cssm_oid_bytes::kSerialNumber.data()};
