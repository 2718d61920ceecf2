# Runs at the end of `cmake --install`: registers the development kit for
# the local machine, so that every user's programs can create its objects,
# and says how to register it for one user instead. Staged installs (DESTDIR,
# package builds) register nothing: their files are not where they will run,
# and the package's postinst registers on the target machine.
#
# Set before this script runs: TARNVOX_KIT_LIBRARY, TARNVOX_REGSVR and
# TARNVOX_UDEV_RULE, relative to the prefix.
set(_kit "${CMAKE_INSTALL_PREFIX}/${TARNVOX_KIT_LIBRARY}")
set(_regsvr "${CMAKE_INSTALL_PREFIX}/${TARNVOX_REGSVR}")

if(NOT "$ENV{DESTDIR}" STREQUAL "" OR CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
  message(STATUS "Staged install: the development kit is registered where it is installed, with\n"
                 "     tarnvox-regsvr --machine ${_kit}")
  return()
endif()

execute_process(COMMAND "${_regsvr}" --machine "${_kit}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(_rc EQUAL 0)
  message(STATUS "Registered the development kit for the local machine: ${_kit}\n"
                 "     To register it for one user only instead, that user runs:\n"
                 "       ${_regsvr} ${_kit}\n"
                 "     (and \"${_regsvr} -u --machine ${_kit}\" as root removes the machine's registration)")
else()
  message(STATUS "Could not register the development kit for the local machine: ${_err}\n"
                 "     As root:       ${_regsvr} --machine ${_kit}\n"
                 "     For one user:  ${_regsvr} ${_kit}")
endif()

# udev reads rules below /usr and /etc only.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "For access to the devices, udev needs the rule in /etc/udev/rules.d (as root):\n"
                 "       cp ${CMAKE_INSTALL_PREFIX}/${TARNVOX_UDEV_RULE} /etc/udev/rules.d/\n"
                 "       udevadm control --reload && udevadm trigger --subsystem-match=hidraw")
endif()
