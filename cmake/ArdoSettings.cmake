# Build-time settings of the plug-ins. Every one is a cache option with a
# documented default (see README.md, "Build options").

set(ARDO_DEVELOPMENT_RSA_KEY_FILE "${CMAKE_SOURCE_DIR}/tests/fixtures/development-keys/rsa_public_keys.pem")
set(ARDO_DEVELOPMENT_ROOT_CA_FILE "${CMAKE_SOURCE_DIR}/tests/fixtures/development-root/root_ca.pem")

set(ARDO_RSA_KEY_FILE "${ARDO_DEVELOPMENT_RSA_KEY_FILE}" CACHE FILEPATH
    "PEM file of the twenty RSA public keys of the password plug-in, in key-index order")
set(ARDO_ROOT_CA_FILE "${ARDO_DEVELOPMENT_ROOT_CA_FILE}" CACHE FILEPATH
    "PEM file of the issuing service's root certificate")
set(ARDO_LOG_DIR "/tmp" CACHE PATH
    "Absolute directory of the certificate plug-in's log file ardocert.log")
set(ARDO_DEFAULT_CHALLENGE_PASSWORD "ArdoChallenge" CACHE STRING
    "Challenge password of a request until the page sets one (at most 31 characters)")
set(ARDO_SERVICE_EMAIL "certificates@ardo.example" CACHE STRING
    "E-mail address that ends the default request subject")

option(ARDO_BUILD_TESTS "Build the test suite" ON)
option(ARDO_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)
option(ARDO_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
option(ARDO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(ARDO_BUILD_BROWSER "AUTO" CACHE STRING "Build ardo-browser (ON, OFF or AUTO: when WebKitGTK 4.1 is found)")

if(NOT IS_ABSOLUTE "${ARDO_LOG_DIR}")
  message(FATAL_ERROR "ARDO_LOG_DIR must be an absolute path, not '${ARDO_LOG_DIR}'")
endif()
string(LENGTH "${ARDO_DEFAULT_CHALLENGE_PASSWORD}" _ardo_challenge_length)
if(_ardo_challenge_length GREATER 31)
  message(FATAL_ERROR "ARDO_DEFAULT_CHALLENGE_PASSWORD holds at most 31 characters")
endif()
foreach(_ardo_file ARDO_RSA_KEY_FILE ARDO_ROOT_CA_FILE)
  if(NOT EXISTS "${${_ardo_file}}")
    message(FATAL_ERROR "${_ardo_file} names a file that does not exist: ${${_ardo_file}}")
  endif()
endforeach()

set(ARDO_DEVELOPMENT_KEYS 0)
if(ARDO_RSA_KEY_FILE STREQUAL ARDO_DEVELOPMENT_RSA_KEY_FILE)
  set(ARDO_DEVELOPMENT_KEYS 1)
  message(WARNING "ARDO_RSA_KEY_FILE: building with the DEVELOPMENT RSA key table. "
                  "Its private keys are public in tests/fixtures: never deploy this build.")
endif()
set(ARDO_DEVELOPMENT_ROOT 0)
if(ARDO_ROOT_CA_FILE STREQUAL ARDO_DEVELOPMENT_ROOT_CA_FILE)
  set(ARDO_DEVELOPMENT_ROOT 1)
  message(WARNING "ARDO_ROOT_CA_FILE: building with the DEVELOPMENT root certificate. "
                  "Its private key is public in tests/fixtures: never deploy this build.")
endif()
