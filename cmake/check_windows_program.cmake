# Checks the header of a built Windows program as the system's loader reads
# it (objdump -p):
#   - the word size it was built for (FORMAT: pei-i386 or pei-x86-64);
#   - a console program for Windows 7 and later (subsystem version 6.1), so
#     that an older Windows refuses it with its own message;
#   - a version resource (what Explorer's properties show);
#   - no import of user32, gdi32 or shell32: a console program that loads
#     them counts as a windowed one and is not told of a logoff or a
#     shutdown, so a run ended that way could not remove its temporary files.
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<tagmend.exe> -DFORMAT=<format>
#              -P check_windows_program.cmake
foreach(variable OBJDUMP PROGRAM FORMAT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE header RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${result}")
endif()

set(failures "")
if(NOT header MATCHES "file format ${FORMAT}\n")
  string(APPEND failures "  not a ${FORMAT} program\n")
endif()
if(NOT header MATCHES "\nSubsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)")
  string(APPEND failures "  not a console program\n")
endif()
if(NOT header MATCHES "\nMajorSubsystemVersion[ \t]+6\n" OR
   NOT header MATCHES "\nMinorSubsystemVersion[ \t]+1\n")
  string(APPEND failures "  the subsystem version is not 6.1 (Windows 7)\n")
endif()
if(NOT header MATCHES "Resource Directory \\[\\.rsrc\\]")
  string(APPEND failures "  no resource section\n")
endif()
string(TOUPPER "${header}" upper)
foreach(dll USER32 GDI32 SHELL32)
  if(upper MATCHES "DLL NAME: ${dll}\\.DLL")
    string(APPEND failures "  imports ${dll}.DLL\n")
  endif()
endforeach()

# ASLR and DEP: the program may be loaded at any address (DYNAMIC_BASE, with
# the relocations that needs), anywhere in the 64-bit address space
# (HIGH_ENTROPY_VA, 64-bit programs only), and its data is never executed
# (NX_COMPAT). Without them Windows loads the program at its fixed base with
# executable data, whatever the system's policy.
set(aslr_failures "")
if(header MATCHES "\nDllCharacteristics[ \t]+([0-9a-fA-F]+)\n")
  set(characteristics "0x${CMAKE_MATCH_1}")
  set(wanted "DYNAMIC_BASE=0x40" "NX_COMPAT=0x100")
  if(FORMAT STREQUAL "pei-x86-64")
    list(APPEND wanted "HIGH_ENTROPY_VA=0x20")
  endif()
  foreach(flag IN LISTS wanted)
    string(REPLACE "=" ";" flag "${flag}")
    list(GET flag 0 name)
    list(GET flag 1 bit)
    math(EXPR bits "${characteristics} & ${bit}")
    if(bits EQUAL 0)
      string(APPEND aslr_failures "  DllCharacteristics ${characteristics} lacks ${name}\n")
    endif()
  endforeach()
else()
  string(APPEND aslr_failures "  no DllCharacteristics in the header\n")
endif()
if(NOT header MATCHES "\nEntry 5 [0-9a-fA-F]+ 0*[1-9a-fA-F][0-9a-fA-F]* Base Relocation Directory")
  string(APPEND aslr_failures "  no base relocations: the program cannot be moved (no ASLR)\n")
endif()
if(aslr_failures)
  string(APPEND failures "${aslr_failures}")
else()
  if(FORMAT STREQUAL "pei-x86-64")
    message(STATUS "${PROGRAM}: ASLR (dynamic base with relocations, high entropy) and DEP")
  else()
    message(STATUS "${PROGRAM}: ASLR (dynamic base with relocations) and DEP")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
message(STATUS "${PROGRAM}: ${FORMAT}, console program for Windows 6.1, version resource, "
               "no user32, gdi32 or shell32")
