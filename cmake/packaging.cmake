# Installation of the Linux programs and their Debian package (CPack).
#
# The two installers are both called "install" in the build; installed they
# are krand-install-interactive and krand-install-unattended, beside the
# system's install(1). showkey is installed as krand-showkey, since the
# console keyboard tools (Debian kbd) have a showkey of their own.
#
# Only with KRAND_PACKAGE (preset package): an install rule makes Ninja's
# target "install", which the build's own two programs named install would
# clash with. In that build the programs carry their installed names.
include(GNUInstallDirs)

foreach(entry IN ITEMS install_interactive=krand-install-interactive install_unattended=krand-install-unattended
                      showkey=krand-showkey resdat=resdat)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 target)
  list(GET entry 1 name)
  if(NOT TARGET ${target})
    continue()
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  list(APPEND krand_man_pages ${name}.1)
endforeach()

# Debian's way with documentation: man pages and the changelog gzipped
# with -9n (no name or time stamp in the file, so the same bytes on every
# build); the copyright file and the guides beside the changelog.
find_program(KRAND_GZIP gzip REQUIRED)
set(krand_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/krand-setup)
set(krand_gz_dir ${PROJECT_BINARY_DIR}/gz)
file(MAKE_DIRECTORY ${krand_gz_dir})
# The changelog's date is the commit's, so that it does not change from
# build to build (SOURCE_DATE_EPOCH wins, as for the kits).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND date -u -R -d @$ENV{SOURCE_DATE_EPOCH} OUTPUT_VARIABLE KRAND_CHANGELOG_DATE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE krand_commit_time
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE krand_git_status ERROR_QUIET)
  if(NOT krand_git_status EQUAL 0 OR krand_commit_time STREQUAL "")
    set(krand_commit_time 0)
  endif()
  execute_process(COMMAND date -u -R -d @${krand_commit_time} OUTPUT_VARIABLE KRAND_CHANGELOG_DATE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${krand_gz_dir}/changelog @ONLY)
set(krand_gz_files)
foreach(page IN LISTS krand_man_pages)
  add_custom_command(OUTPUT ${krand_gz_dir}/${page}.gz
                     COMMAND ${KRAND_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${krand_gz_dir}/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND krand_gz_files ${krand_gz_dir}/${page}.gz)
  install(FILES ${krand_gz_dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endforeach()
add_custom_command(OUTPUT ${krand_gz_dir}/changelog.gz
                   COMMAND ${KRAND_GZIP} -9n -c ${krand_gz_dir}/changelog > ${krand_gz_dir}/changelog.gz
                   DEPENDS ${krand_gz_dir}/changelog VERBATIM)
add_custom_target(krand_gz_docs ALL DEPENDS ${krand_gz_files} ${krand_gz_dir}/changelog.gz)
install(FILES ${krand_gz_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
              ${PROJECT_SOURCE_DIR}/docs/offline.md ${PROJECT_SOURCE_DIR}/docs/dialog-script.md
        DESTINATION ${krand_doc_dir} COMPONENT programs)
# The bundled sample setups, to try the installers on a copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/krand-setup/sample
        COMPONENT programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krand-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Krand")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Krand display driver setup kit: installers, kit tool and key viewer")
# Lines of the long description, each under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "The two installers of the Krand display driver's setup kit (the interactive"
       "one with its dialog, and the unattended one of the Zulvo board), run against"
       "a registry file or an offline Windows installation's hives; the kit tool"
       "resdat, which checks and writes the kits' timing data files; and"
       "krand-showkey, which shows the driver's registry key."
       "."
       "Sample setups to try them on are in /usr/share/krand-setup/sample.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Krand setup kit developers <setup-kit@krand.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the packages of the libraries the programs link
# (libhivex0, libxcvt0, libncurses6 and the C and C++ run-time libraries),
# as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
