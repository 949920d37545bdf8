# Machine identifiers and the strong random source (the interfaces, and the
# sources the bundle chose: platform/linux's in ArdoPassword), and the digests and
# envelopes built on the cryptographic primitives. Included by this folder's
# CMakeLists.txt.
add_library(ardo_password_identifiers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/machine_identifiers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_identifier_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_source.cpp)
ardo_folder_headers(ardo_password_identifiers)

ardo_add_test(ardo_password_identifiers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_identifiers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/random_source_test.cpp
  LIBS ardo_password_identifiers ardo_platform_linux_test_environment)

add_library(ardo_password_digests STATIC ${CMAKE_CURRENT_LIST_DIR}/password_digests.cpp)
ardo_folder_headers(ardo_password_digests)
target_link_libraries(ardo_password_digests PRIVATE ardo_crypto_sha1 ardo_crypto ardo_base)

ardo_add_test(ardo_password_digests_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_digests_test.cpp
  LIBS ardo_password_digests OpenSSL::Crypto
  LABELS unit peer)

add_library(ardo_password_envelopes STATIC ${CMAKE_CURRENT_LIST_DIR}/password_envelopes.cpp)
ardo_folder_headers(ardo_password_envelopes)
target_link_libraries(ardo_password_envelopes PUBLIC ardo_password_identifiers
                      PRIVATE ardo_crypto ardo_base)

ardo_add_test(ardo_password_envelopes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_envelopes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/machine_identifier_cache_test.cpp
  LIBS ardo_password_envelopes ardo_platform_linux_test_environment OpenSSL::Crypto
  LABELS unit peer)
