# Checks the header of a built Windows program as the system's loader reads
# it (objdump -p):
#   - the word size it was built for (FORMAT: pei-i386 or pei-x86-64);
#   - a console program for Windows 7 and later (subsystem version 6.1), so
#     that an older Windows refuses it with its own message;
#   - a version resource (what Explorer's properties show);
#   - no import of user32, gdi32 or shell32: a console program that loads
#     them counts as a windowed one and is not told of a logoff or a
#     shutdown, so a run ended that way could not remove its temporary files;
#   - its application manifest (read back with objcopy, OBJCOPY or the
#     objcopy beside OBJDUMP): asInvoker, the systems from Windows 7 on,
#     longPathAware.
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<tagmend.exe> -DFORMAT=<format>
#              [-DOBJCOPY=<objcopy>] -P check_windows_program.cmake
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

# The application manifest, read back from the program's resources (type 24,
# RT_MANIFEST, id 1, which Windows reads before the program starts): the
# program runs as its invoker (never redirected to a VirtualStore), is
# written for Windows 7 and every later system, and takes long paths.
if(NOT OBJCOPY)
  string(REGEX REPLACE "objdump([^/]*)$" "objcopy\\1" OBJCOPY "${OBJDUMP}")
endif()
set(manifest "")
string(REGEX MATCH "Entry [0-9a-f]+ ([0-9a-f]+) [0-9a-f]+ Resource Directory \\[\\.rsrc\\]"
       resources "${header}")
set(resources_at "${CMAKE_MATCH_1}")
string(REGEX MATCH
       "Entry: ID: 0x000018, [^\n]*\n[^\n]*\n[^\n]*Entry: ID: 0x000001, [^\n]*\n[^\n]*\n[^\n]*\n[^\n]*Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)"
       leaf "${header}")
if(leaf AND resources_at)
  set(manifest_at "0x${CMAKE_MATCH_1}")
  set(manifest_size "0x${CMAKE_MATCH_2}")
  math(EXPR manifest_offset "${manifest_at} - 0x${resources_at}")
  math(EXPR manifest_size "${manifest_size}")
  string(RANDOM LENGTH 8 unique)
  set(section "${PROGRAM}-${unique}.rsrc")
  execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.rsrc ${PROGRAM} ${section}
                  RESULT_VARIABLE result)
  if(result EQUAL 0 AND EXISTS "${section}")
    file(READ "${section}" manifest OFFSET ${manifest_offset} LIMIT ${manifest_size})
  endif()
  file(REMOVE "${section}")
endif()
if(manifest STREQUAL "")
  string(APPEND failures "  no application manifest (resource 24, id 1)\n")
else()
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" manifest "${manifest}")  # comments say nothing
  set(wanted
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"  # Windows 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"  # Windows 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"  # Windows 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")  # Windows 10 and 11
  foreach(element IN LISTS wanted)
    string(FIND "${manifest}" "${element}" at)
    if(at EQUAL -1)
      string(APPEND failures "  the manifest lacks ${element}\n")
    endif()
  endforeach()
  if(NOT manifest MATCHES "^<\\?xml [^>]*encoding=\"UTF-8\"[^>]*\\?>[ \t\r\n]*<assembly xmlns=\"urn:schemas-microsoft-com:asm\\.v1\" manifestVersion=\"1\\.0\">")
    string(APPEND failures "  the manifest is not an assembly manifest in UTF-8\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}:\n${failures}")
endif()
message(STATUS "${PROGRAM}: ${FORMAT}, console program for Windows 6.1, version resource, "
               "no user32, gdi32 or shell32; manifest: asInvoker, Windows 7 and later, "
               "longPathAware")
