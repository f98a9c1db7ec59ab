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
