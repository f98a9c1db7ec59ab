# The TLS library, as target qrn_mbedtls.
#
# Windows: compiled from Debian's mbedtls 2.28 source package, unpacked into
# the build tree by scripts/mbedtls-source.sh (never into the source tree),
# with the agent's trimmed configuration (src/libs/qrncomms/mbedtls_config.h).
# Native: Debian's libmbedtls-dev, the same version, for the sanitizer builds
# and the fuzz targets of the code around it.
add_library(qrn_mbedtls INTERFACE)
if(WIN32)
  execute_process(COMMAND ${QRN_ROOT}/scripts/mbedtls-source.sh ${CMAKE_BINARY_DIR}/third_party
                  OUTPUT_VARIABLE mbedtls_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${mbedtls_dir}/library/ssl_tls.c)
    message(FATAL_ERROR "mbedtls source missing: run make bootstrap")
  endif()
  file(GLOB mbedtls_sources ${mbedtls_dir}/library/*.c)
  # The package's verified X25519 (no heap, fixed-size field arithmetic): the
  # generic elliptic-curve code spends most of a handshake allocating and
  # freeing numbers, which under Wine contend for the process heap's lock.
  set(everest ${mbedtls_dir}/3rdparty/everest)
  list(APPEND mbedtls_sources ${everest}/library/everest.c ${everest}/library/x25519.c
       ${everest}/library/Hacl_Curve25519_joined.c)
  add_library(qrn_mbedtls_lib STATIC ${mbedtls_sources})
  set(config_dir ${QRN_ROOT}/src/libs/qrncomms)
  target_include_directories(qrn_mbedtls_lib SYSTEM PUBLIC ${mbedtls_dir}/include ${config_dir}
                             ${everest}/include)
  target_include_directories(qrn_mbedtls_lib PRIVATE ${mbedtls_dir}/library ${everest}/include/everest
                             ${everest}/include/everest/kremlib)
  target_compile_definitions(qrn_mbedtls_lib PUBLIC "MBEDTLS_CONFIG_FILE=\"mbedtls_config.h\"")
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(qrn_mbedtls_lib PRIVATE -w)
  # Its arithmetic is a handshake's CPU time: optimised for speed also in
  # the release program, which is otherwise optimised for size.
  target_compile_options(qrn_mbedtls_lib PRIVATE -O2)
  target_link_libraries(qrn_mbedtls_lib PUBLIC advapi32)
  target_link_libraries(qrn_mbedtls INTERFACE qrn_mbedtls_lib)
else()
  find_library(MBEDTLS_LIB mbedtls REQUIRED)
  find_library(MBEDX509_LIB mbedx509 REQUIRED)
  find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
  target_link_libraries(qrn_mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})
endif()
