# Firmware containers: one shared object per firmware release, named
# <NAME>.cfw, carrying the application image, its version record and its
# release history as data linked into the library (see src/fwcontainer).
#
# add_firmware_container(NAME
#     IMAGE file                     the application image, byte 0 at FWStart
#     HISTORY file                   release history (format: src/fwcontainer/cfwgen.cpp)
#     VERSION major.minor.build
#     DATE yyyy-mm-dd                release date
#     VENDOR id PRODUCT id BOOTLOADER id   USB IDs, e.g. 0x2958
#     [OUTPUT_DIRECTORY dir]         default: <build>/firmware
#     [INSTALL_DESTINATION dir])     adds an install rule
#
# The target is called NAME. The IMAGE may be the output of another rule, for
# example of add_placeholder_firmware_image().
function(add_firmware_container name)
  cmake_parse_arguments(F "" "IMAGE;HISTORY;VERSION;DATE;VENDOR;PRODUCT;BOOTLOADER;OUTPUT_DIRECTORY;INSTALL_DESTINATION" "" ${ARGN})
  foreach(arg IMAGE HISTORY VERSION DATE VENDOR PRODUCT BOOTLOADER)
    if(NOT F_${arg})
      message(FATAL_ERROR "add_firmware_container(${name}): ${arg} is missing")
    endif()
  endforeach()
  if(NOT F_OUTPUT_DIRECTORY)
    set(F_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/firmware)
  endif()
  get_filename_component(image ${F_IMAGE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(history ${F_HISTORY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

  set(data ${CMAKE_CURRENT_BINARY_DIR}/${name}_data.cpp)
  add_custom_command(OUTPUT ${data}
    COMMAND cfwgen --image ${image} --history ${history} --version ${F_VERSION} --date ${F_DATE}
            --vendor ${F_VENDOR} --product ${F_PRODUCT} --bootloader ${F_BOOTLOADER} --output ${data}
    DEPENDS cfwgen ${image} ${history}
    COMMENT "Generating the data of firmware container ${name}.cfw"
    VERBATIM)

  add_library(${name} MODULE ${data})
  target_link_libraries(${name} PRIVATE cfwcode)
  # Only the three functions are exported, and nothing of the project is linked.
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".cfw"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON AUTOMOC OFF
    LIBRARY_OUTPUT_DIRECTORY ${F_OUTPUT_DIRECTORY}
    # It needs none of the suite's libraries, so it gets no run path to them.
    INSTALL_RPATH "")
  if(F_INSTALL_DESTINATION)
    install(TARGETS ${name} LIBRARY DESTINATION ${F_INSTALL_DESTINATION})
  endif()
endfunction()

# add_placeholder_firmware_image(OUTPUT file VENDOR id PRODUCT id
#                                VERSION major.minor.build SIZE bytes)
#
# Writes the deterministic stand-in image (src/fwcontainer/PlaceholderImage.h)
# at build time.
function(add_placeholder_firmware_image)
  cmake_parse_arguments(P "" "OUTPUT;VENDOR;PRODUCT;VERSION;SIZE" "" ${ARGN})
  foreach(arg OUTPUT VENDOR PRODUCT VERSION SIZE)
    if(NOT P_${arg})
      message(FATAL_ERROR "add_placeholder_firmware_image: ${arg} is missing")
    endif()
  endforeach()
  get_filename_component(out ${P_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(OUTPUT ${out}
    COMMAND fwplaceholder ${P_VENDOR} ${P_PRODUCT} ${P_VERSION} ${P_SIZE} ${out}
    DEPENDS fwplaceholder
    COMMENT "Generating placeholder firmware image ${P_OUTPUT}"
    VERBATIM)
endfunction()
