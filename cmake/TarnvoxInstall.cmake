# Where `cmake --install` puts things, relative to the install prefix.
#
#   bin/                      Tarnvox, TarnvoxDI and tarnvox-fetch (beside it), tarnvoxctl, devsim,
#                             tarnvox-regsvr, tarnvox-bus
#   sbin/                     Devsweep
#   lib/tarnvox/              the shared libraries (found through $ORIGIN run paths)
#   share/tarnvox/            help.dat, Doc/ (help pages and the quick start guide),
#                             firmware/ (the shipped containers), the autostart entry
#   include/tarnvox/          cvk.h and com/ for development-kit clients
#   share/doc/tarnvox/examples/cvkclient/   the kit's example client, as source
#   lib/udev/rules.d/         70-tarnvox.rules
#   lib/systemd/system/       DevsweepService.service
#   lib/sysusers.d/           tarnvox.conf (Devsweep's own user)
#   share/dbus-1/services/    tarnvox-bus's activation file; share/dbus-1/interfaces/ its introspection data
#   etc/xdg/autostart/        tarnvox-bus.desktop (/etc/xdg/autostart when the prefix is /usr)
#   share/doc/tarnvox/examples/bus/         the session-bus example client
#
# The programs look for help.dat and Doc/ beside their executable first (the
# build tree) and then in ../share/tarnvox (an installed tree), so either
# layout works without configuration.
set(TARNVOX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tarnvox)
set(TARNVOX_INSTALL_HELPDIR ${TARNVOX_INSTALL_DATADIR}/Doc)
set(TARNVOX_INSTALL_FIRMWAREDIR ${TARNVOX_INSTALL_DATADIR}/firmware CACHE STRING
  "Where the shipped firmware containers are installed")
set(TARNVOX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tarnvox)
set(TARNVOX_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnvox/examples)
# udev and systemd read these below /usr (and /usr/local for systemd only).
set(TARNVOX_INSTALL_UDEVRULESDIR lib/udev/rules.d)
set(TARNVOX_INSTALL_SYSTEMDUNITDIR lib/systemd/system)
set(TARNVOX_INSTALL_SYSUSERSDIR lib/sysusers.d)

# tarnvox_install_with_prefix(TEMPLATE DESTINATION NAME [PATHS VAR=relative/path ...])
# Installs TEMPLATE as DESTINATION/NAME with every @VAR@ replaced by the
# prefix the install runs with, followed by the relative path. The text is
# made at install time, so a package staged for /usr from a build configured
# for /usr/local still names its own files.
function(tarnvox_install_with_prefix template destination name)
  cmake_parse_arguments(A "" "" "PATHS" ${ARGN})
  set(staged "${CMAKE_CURRENT_BINARY_DIR}/install-time/${name}")
  set(code "file(READ \"${template}\" _tvx_text)\n")
  foreach(pair IN LISTS A_PATHS)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} var)
    math(EXPR rest "${eq} + 1")
    string(SUBSTRING "${pair}" ${rest} -1 rel)
    string(APPEND code
      "string(REPLACE \"@${var}@\" \"\${CMAKE_INSTALL_PREFIX}/${rel}\" _tvx_text \"\${_tvx_text}\")\n")
  endforeach()
  string(APPEND code
    "file(WRITE \"${staged}\" \"\${_tvx_text}\")\n"
    "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${staged}\")\n")
  install(CODE "${code}")
endfunction()
