# The vendor's public key as the program embeds it. The file may hold a P-256 key in any
# encoding openssl reads (PEM or DER, the point compressed or not, the curve named or spelt
# out); the program gets the one form it reads, PEM of the SubjectPublicKeyInfo with the named
# curve and the uncompressed point. Anything else stops the build: a program that no list can
# satisfy would refuse every start.
#
# As a script, for the tests:
#   cmake -DTOLVANE_VENDOR_KEY=FILE -DOUT=FILE -P cmake/VendorKey.cmake

function(tolvane_vendor_key_pem key out)
  find_program(TOLVANE_OPENSSL openssl)
  if(NOT TOLVANE_OPENSSL)
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: the openssl command is needed to read ${key}")
  endif()
  if(NOT EXISTS "${key}")
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: ${key} does not exist")
  endif()
  file(STRINGS "${key}" private REGEX "PRIVATE")
  if(private)
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: ${key} holds a private key; the program is built "
                        "with the public one (sign-release keygen writes it as PREFIX.pub.pem)")
  endif()
  execute_process(COMMAND ${TOLVANE_OPENSSL} pkey -pubin -in "${key}" -noout -text
                  OUTPUT_VARIABLE info RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: ${key} holds no public key that openssl can read")
  endif()
  if(NOT info MATCHES "ASN1 OID|Field Type")
    string(REGEX MATCH "^[^\n]*" kind "${info}")
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: ${key} is no elliptic-curve key (${kind}); the "
                        "program checks P-256 signatures only")
  endif()
  set(convert ${TOLVANE_OPENSSL} pkey -pubin -in "${key}" -pubout -ec_conv_form uncompressed
              -ec_param_enc named_curve)
  execute_process(COMMAND ${convert} OUTPUT_VARIABLE pem RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    # The curve of what the program gets: spelt-out parameters of P-256 have become its name.
    execute_process(COMMAND ${convert} COMMAND ${TOLVANE_OPENSSL} pkey -pubin -noout -text
                    OUTPUT_VARIABLE info RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  string(REGEX MATCH "ASN1 OID: [^\n]*" curve "${info}")
  if(failed OR NOT curve STREQUAL "ASN1 OID: prime256v1")
    string(REPLACE "ASN1 OID: " "" curve "${curve}")
    if(NOT curve)
      set(curve "an unnamed curve's")
    endif()
    message(FATAL_ERROR "TOLVANE_VENDOR_KEY: ${key} is a ${curve} key; the program checks "
                        "P-256 (prime256v1) signatures only")
  endif()
  set(${out} "${pem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tolvane_vendor_key_pem("${TOLVANE_VENDOR_KEY}" pem)
  file(WRITE "${OUT}" "${pem}")
endif()
