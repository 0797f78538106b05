# ctest: the man page formats without a warning and shows all its sections.
#   cmake -DMANPAGE=docs/tagmend.1 -P cmake/check_manpage.cmake
find_program(GROFF groff)
if(NOT GROFF)
  message("groff not found: the man page is not checked")
  return()
endif()

execute_process(COMMAND ${GROFF} -man -ww -z ${MANPAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${MANPAGE} (status ${rc}):\n${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${GROFF} -man -Tascii -P-cbou ${MANPAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "groff -man -Tascii ${MANPAGE} (status ${rc}):\n${err}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION CONFIGURATION FILES ENVIRONMENT "EXIT STATUS"
                DIAGNOSTICS EXAMPLES NOTES)
  string(REGEX MATCH "\n${section}\n" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${MANPAGE}: section ${section} does not show")
  endif()
endforeach()
