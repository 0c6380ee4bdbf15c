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
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT programs)
endforeach()
# The bundled sample setups, to try the installers on a copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/krand-setup/sample
        COMPONENT programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krand-setup)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR "Krand")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Krand display driver setup kit: installers, kit tool and key viewer")
set(CPACK_PACKAGE_DESCRIPTION
    "The two installers of the Krand display driver's setup kit, run against a registry file or an offline Windows installation, the kit tool resdat, which checks and writes the kits' timing data files, and krand-showkey, which shows the driver key.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Krand setup kit developers <setup-kit@krand.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the packages of the libraries the programs link
# (libhivex0, libxcvt0, libncurses6 and the C and C++ run-time libraries),
# as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
