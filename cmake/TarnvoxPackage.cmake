# The Debian package, made by cpack from the same build (scripts/package).
# Installed below /usr whatever prefix the build was configured with.
set(TARNVOX_PACKAGE_PREFIX /usr)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnvox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane Zorazo")
set(CPACK_PACKAGE_CONTACT "Orvane Zorazo <support@orvanezorazo.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration suite for CorvelMic speech-input devices")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.orvanezorazo.com/tarnvox")
# Staged through DESTDIR, so the post-install step knows it is not on the
# target machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${TARNVOX_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TARNVOX_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tarnvox configures and serves the CorvelMic family of USB speech-input
devices: desk, hand-held, headset and stylus microphones, foot and elbow
switches. It edits the action tables the devices keep for their buttons,
lights and microphone, keeps them as profiles, updates the device firmware,
and passes voice commands and microphone switches on to a speech recognizer.
.
The package holds the tray program Tarnvox with its worker TarnvoxDI, the
command-line tool tarnvoxctl, the device emulator devsim, the
driver-cleaning service Devsweep, the development kit libcvk.so with its
headers, the session-bus service tarnvox-bus that publishes the devices to
any program over D-Bus, the shipped firmware, the help and the udev rule
that gives the logged-in user access to the devices.")
# The dependencies come from the binaries: the Qt plug-ins they load at run
# time (xcb, svg) are in the packages of the libraries they link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, systemd, xdg-utils, default-dbus-session-bus | dbus-session-bus")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb")

# Maintainer scripts, with the paths of this layout.
set(REGSVR ${TARNVOX_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarnvox-regsvr)
set(KIT ${TARNVOX_PACKAGE_PREFIX}/${TARNVOX_INSTALL_LIBDIR}/libcvk.so)
set(maintainer_scripts)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
    ${CMAKE_BINARY_DIR}/packaging/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND maintainer_scripts ${CMAKE_BINARY_DIR}/packaging/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
