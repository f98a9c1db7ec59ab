# The message table behind the agent's event-log source, linked into the
# program as a resource. qrn_add_message_table is global, so test programs
# that look messages up in their own module can link it too.
if(NOT COMMAND qrn_add_message_table)
  function(qrn_add_message_table target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/message_table_${target})
    # windmc copies the .mc file's line ends into the messages; the event
    # viewer wants "%1 %2\r\n" whatever line ends the checkout has.
    configure_file(${QRN_ROOT}/src/quorin_agent/messages.mc ${dir}/messages.mc
                   @ONLY NEWLINE_STYLE CRLF)
    add_custom_command(OUTPUT ${dir}/messages.o
      COMMAND ${CMAKE_MC_COMPILER} -h ${dir} -r ${dir} ${dir}/messages.mc
      COMMAND ${CMAKE_RC_COMPILER} -I ${dir} -i ${dir}/messages.rc -o ${dir}/messages.o
      DEPENDS ${dir}/messages.mc
      WORKING_DIRECTORY ${dir}
      VERBATIM)
    target_sources(${target} PRIVATE ${dir}/messages.o)
  endfunction()
endif()

if(TARGET quorin_agentd)
  qrn_add_message_table(quorin_agentd)
endif()

# The version resource, from the version constant that -V prints and the
# copyright line of LICENSE, so neither is written twice. The version text is
# also left in the build folder for the packaging scripts.
function(qrn_add_version_resource target)
  file(STRINGS ${QRN_ROOT}/src/libs/qrncommon/common.h version_line
       REGEX "QRN_VERSION = \"[^\"]+\"")
  if(NOT version_line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "no QRN_VERSION in qrncommon/common.h")
  endif()
  set(QRN_VERSION_TEXT ${CMAKE_MATCH_1})
  if(NOT QRN_VERSION_TEXT MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "QRN_VERSION '${QRN_VERSION_TEXT}' does not start with a.b.c")
  endif()
  set(QRN_VERSION_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  # A version with anything after the three numbers (2.2.9rc1) is a pre-release.
  if(QRN_VERSION_TEXT MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(QRN_VERSION_FLAGS 0)
  else()
    set(QRN_VERSION_FLAGS VS_FF_PRERELEASE)
  endif()
  file(STRINGS ${QRN_ROOT}/LICENSE copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
  set(QRN_COPYRIGHT "${copyright_line}")
  string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" QRN_COMPANY "${copyright_line}")

  set(QRN_MANIFEST ${QRN_ROOT}/src/quorin_agent/quorin_agentd.manifest)

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/version_${target})
  configure_file(${QRN_ROOT}/src/quorin_agent/version.rc.in ${dir}/version.rc @ONLY)
  add_custom_command(OUTPUT ${dir}/version.o
    COMMAND ${CMAKE_RC_COMPILER} -i ${dir}/version.rc -o ${dir}/version.o
    DEPENDS ${dir}/version.rc ${QRN_MANIFEST}
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/version.o)
  file(WRITE ${CMAKE_BINARY_DIR}/version.txt "${QRN_VERSION_TEXT}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${QRN_ROOT}/src/libs/qrncommon/common.h ${QRN_ROOT}/LICENSE)
endfunction()

if(TARGET quorin_agentd)
  qrn_add_version_resource(quorin_agentd)
endif()
