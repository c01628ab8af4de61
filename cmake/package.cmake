# The release package: the executable with its own SHA256SUMS, a short
# read-me for Windows users and the notices of everything the executable links
# in; beside the ZIP, a SHA256SUMS for the ZIP.
install(TARGETS kelvane RUNTIME DESTINATION .)
set(exe_sum ${CMAKE_BINARY_DIR}/exe-sum/SHA256SUMS)
add_custom_command(OUTPUT ${exe_sum}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kelvane> -DOUT=${exe_sum}
          -P ${CMAKE_SOURCE_DIR}/packaging/exe-sum.cmake
  DEPENDS kelvane ${CMAKE_SOURCE_DIR}/packaging/exe-sum.cmake
  COMMENT "Writing the SHA-256 of kelvane.exe" VERBATIM)
add_custom_target(exe_sum ALL DEPENDS ${exe_sum})
install(FILES ${exe_sum} DESTINATION .)
# The read-me names the ZIP, so it carries the version.
configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

# The notices follow the link map of kelvane.exe, so they name what was
# really linked. They are collected where the cross-build runs (Debian's
# package database, libjpeg-turbo's source package in the build tree).
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY AND KELVANE_JPEG_SOURCE)
  set(link_map ${CMAKE_BINARY_DIR}/kelvane.map)
  set(notices ${CMAKE_BINARY_DIR}/licenses)
  target_link_options(kelvane PRIVATE LINKER:-Map=${link_map})
  add_custom_command(OUTPUT ${notices}/README.txt
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/notices.sh
            ${link_map} ${CMAKE_BINARY_DIR} ${KELVANE_JPEG_SOURCE} ${notices}
    DEPENDS kelvane ${CMAKE_SOURCE_DIR}/packaging/notices.sh
    COMMENT "Collecting the notices of what kelvane.exe links" VERBATIM)
  add_custom_target(notices ALL DEPENDS ${notices}/README.txt)
  install(DIRECTORY ${notices}/ DESTINATION licenses)
else()
  message(STATUS "Notices: collected by the Debian cross-build only; this package has none")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# Fixed dates in the ZIP, and the checksums once it is written.
set(CPACK_KELVANE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/checksums.cmake)
include(CPack)

include(packaging/installer.cmake)
