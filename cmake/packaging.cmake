# Installation and packages.
#
#   cmake --install build/default --prefix /usr/local
#       bin/tagmend, share/man/man1/tagmend.1, and README.md with an example
#       TAGMEND.CFG in share/doc/tagmend, and there in examples/ a systemd
#       service, timer and path unit and a cron.d file for the nightly run
#       and a run after each delivery.
#   (cd build/default && cpack -G DEB)
#       the Debian package: the same files, the man page gzip-compressed as
#       Debian installs it, share/doc/tagmend/copyright, and the history of
#       the releases, docs/changelog, as share/doc/tagmend/changelog.gz.
#   (cd build/mingw && cpack -G ZIP)       (a Windows build)
#       tagmend.exe, TAGMEND.CFG, README.TXT, NIGHTLY.BAT and COPYRIGHT.TXT
#       in one folder named for the build, the texts with CR LF:
#       tagmend-0.40-win64.zip with the folder tagmend-0.40-win64, or the
#       same with -win32 from a 32-bit build.
#
# Install components: "tagmend" (program and documentation), "man" (the plain
# man page), "deb" (the compressed man page and changelog, and the copyright
# file; only the Debian package asks for it). The tests and the bench tools
# install nothing.

include(GNUInstallDirs)

set(TAGMEND_DOCS_DIR ${PROJECT_SOURCE_DIR}/docs)

if(WIN32)
  # The DOS layout: the program, its configuration and the documents for
  # Windows users side by side, every text with CR LF line ends (the Notepad
  # of Windows 7 shows a file with LF line ends as one line).
  set(TAGMEND_ZIP_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/zip)
  # README.TXT names the build it comes with, and the folder its zip
  # unpacks into.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TAGMEND_ZIP_ARCH win64)
    set(TAGMEND_WORD_SIZE 64-bit)
    set(TAGMEND_RUNS_ON "64-bit Windows 7 and later")
  else()
    set(TAGMEND_ZIP_ARCH win32)
    set(TAGMEND_WORD_SIZE 32-bit)
    set(TAGMEND_RUNS_ON "32-bit and 64-bit Windows 7 and later")
  endif()
  foreach(text windows/README.TXT windows/NIGHTLY.BAT windows/TAGMEND.CFG copyright)
    get_filename_component(name ${text} NAME)
    if(name STREQUAL "copyright")
      set(name COPYRIGHT.TXT)
    endif()
    configure_file(${TAGMEND_DOCS_DIR}/${text} ${TAGMEND_ZIP_TEXTS}/${name} @ONLY
                   NEWLINE_STYLE CRLF)
    install(FILES ${TAGMEND_ZIP_TEXTS}/${name} DESTINATION . COMPONENT tagmend)
  endforeach()
  install(TARGETS tagmend RUNTIME DESTINATION . COMPONENT tagmend)
else()
  install(TARGETS tagmend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tagmend)
  # A stripped install (the Debian package, cmake --install --strip) strips
  # the program as Debian's dh_strip does: beside the symbols and the
  # debugging information, the compiler's .comment and the .note section go.
  if(CMAKE_STRIP AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(
    COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tagmend>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT tagmend)
  endif()
  install(FILES README.md ${TAGMEND_DOCS_DIR}/TAGMEND.CFG
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tagmend)
  # The nightly run, ready to copy and edit: a systemd service with its timer
  # and its path unit (a run after each delivery into the rules folder), and
  # a file for /etc/cron.d (cron skips names with a dot in that folder, so it
  # is examples/cron.d/tagmend).
  install(FILES ${TAGMEND_DOCS_DIR}/nightly/tagmend.service ${TAGMEND_DOCS_DIR}/nightly/tagmend.timer
                ${TAGMEND_DOCS_DIR}/nightly/tagmend.path
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tagmend)
  install(FILES ${TAGMEND_DOCS_DIR}/nightly/tagmend.cron
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/cron.d RENAME tagmend COMPONENT tagmend)
  install(FILES ${TAGMEND_DOCS_DIR}/tagmend.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

  # Debian ships man pages and changelogs compressed with "gzip -9n" (no
  # name, no time stamp, so the package is reproducible). Without gzip they
  # go in as they are.
  find_program(TAGMEND_GZIP gzip)
  set(compressed "")
  foreach(name tagmend.1 changelog)
    set(plain ${CMAKE_CURRENT_BINARY_DIR}/deb/${name})
    if(TAGMEND_GZIP)
      add_custom_command(
        OUTPUT ${plain}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${TAGMEND_DOCS_DIR}/${name} ${plain}
        COMMAND ${TAGMEND_GZIP} -9nf ${plain}
        DEPENDS ${TAGMEND_DOCS_DIR}/${name}
        COMMENT "Compressing ${name} for the Debian package"
        VERBATIM)
      list(APPEND compressed ${plain}.gz)
    endif()
  endforeach()
  if(TAGMEND_GZIP)
    add_custom_target(tagmend_deb_docs ALL DEPENDS ${compressed})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/deb/tagmend.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
    # A version without a Debian revision makes a native package, whose
    # history is changelog.gz (not changelog.Debian.gz).
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  else()
    install(FILES ${TAGMEND_DOCS_DIR}/tagmend.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
    install(FILES ${TAGMEND_DOCS_DIR}/changelog
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${TAGMEND_DOCS_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# The man page must format without a single groff warning.
if(TAGMEND_TESTS AND NOT WIN32)
  add_test(NAME manpage_lint
           COMMAND ${CMAKE_COMMAND} -DMANPAGE=${TAGMEND_DOCS_DIR}/tagmend.1
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_manpage.cmake)
  set_tests_properties(manpage_lint PROPERTIES SKIP_REGULAR_EXPRESSION "groff not found")
endif()

set(TAGMEND_PACKAGE_MAINTAINER "TAGMEND authors <tagmend@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME tagmend)
set(CPACK_PACKAGE_VENDOR "the TAGMEND authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "mends FastEcho rules file headers and rebuilds RULELIST.FE")
set(CPACK_PACKAGE_DESCRIPTION
    "TAGMEND is a tool for FidoNet systems that run the FastEcho echomail tosser.
In FILE mode it brings the header of every echo area rules file (*.RUL) into
the layout FastEcho 1.46 expects, creates missing headers from the area list
FIDOGER.BBS, keeps every file's date and time, and rebuilds FastEcho's rules
index RULELIST.FE. In INDEX mode it only rebuilds the index. Every run reports
on the screen and in TAGMEND.LOG; files are replaced crash-safely.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL tagmend)
  # tagmend-0.40-win64.zip holding the folder tagmend-0.40-win64 (and the
  # 32-bit zip its own), so that the two builds, unpacked side by side,
  # never mix their files.
  set(CPACK_PACKAGE_FILE_NAME tagmend-${PROJECT_VERSION}-${TAGMEND_ZIP_ARCH})
  set(CPACK_ARCHIVE_FILE_NAME tagmend-${PROJECT_VERSION}-${TAGMEND_ZIP_ARCH})
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_COMPONENTS_ALL tagmend man)
endif()
# One package per generator holding the components listed above.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME tagmend)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAGMEND_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The Debian package takes the "deb" component in place of the plain man page.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/tagmend-cpack-options.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n  set(CPACK_COMPONENTS_ALL tagmend deb)\nendif()\n")

include(CPack)
