# The installer, kelvane-VERSION-setup.exe beside the ZIP, for the shipped
# 32-bit program: packaging/kelvane.nsi, made with Debian's makensis from
# what packaging/installer-payload.sh stages (the ZIP's files, under names of
# Kelvane's own) and from the build's values, which build.nsh defines.
# scripts/sign.sh makes it again from a signed kelvane.exe, with the same
# build.nsh.

# The plug-in's decisions and its thin calls around them, which the tests'
# functions check on both architectures (tests/setup_decisions_test.cpp).
set(KELVANE_SETUP_DECISIONS ${CMAKE_SOURCE_DIR}/packaging/plugin/folders.cpp
  ${CMAKE_SOURCE_DIR}/packaging/plugin/scope.cpp ${CMAKE_SOURCE_DIR}/packaging/plugin/account.cpp
  ${CMAKE_SOURCE_DIR}/packaging/plugin/end_kelvane.cpp ${CMAKE_SOURCE_DIR}/packaging/plugin/elevated.cpp)

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4 OR NOT TARGET notices)
  return()
endif()
find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(STATUS "Installer: no makensis (Debian's nsis); the release has no installer")
  return()
endif()

set(stage ${CMAKE_BINARY_DIR}/installer)

# The installer's plug-in, kelvane_setup.dll (packaging/plugin): what the
# installer asks of the shell, through the SDK's interfaces. Built as the
# program is, so that the release's and the tests' installers are the same.
add_library(kelvane_setup SHARED packaging/plugin/kelvane_setup.cpp packaging/plugin/shell_start.cpp
  ${KELVANE_SETUP_DECISIONS})
set_target_properties(kelvane_setup PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugin)
target_link_libraries(kelvane_setup PRIVATE kelvane_flags kelvane_codegen kelvane_program_link
  ole32 oleaut32 uuid advapi32 shell32)
set(KELVANE_INSTALLER ${CMAKE_BINARY_DIR}/kelvane-${PROJECT_VERSION}-setup.exe)
file(CONFIGURE OUTPUT ${stage}/build.nsh CONTENT [[
; Written by packaging/installer.cmake: the build's values for kelvane.nsi.
!define KELVANE_VERSION "@PROJECT_VERSION@"
!define KELVANE_PUBLISHER "@KELVANE_PUBLISHER@"
!define KELVANE_ICON "@CMAKE_SOURCE_DIR@/resources/kelvane.ico"
!define KELVANE_FILES "@stage@/files.nsh"
!define KELVANE_PLUGINS "@stage@/plugins"
!define /ifndef KELVANE_PAYLOAD "@stage@/files"
!define /ifndef KELVANE_OUTFILE "@KELVANE_INSTALLER@"
]] @ONLY)

# With the tests, also the same installer made with KELVANE_AS_USER, which
# takes itself for a program without administrator rights but in the
# elevated copies it starts: the tests see through it what depends on the
# rights where every program has them (Wine). It is never shipped.
set(as_user "")
set(as_user_installer "")
if(KELVANE_TESTS)
  set(as_user_installer ${stage}/kelvane-as-user-setup.exe)
  set(as_user COMMAND ${MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DKELVANE_BUILD=${stage}/build.nsh -DKELVANE_AS_USER
              -DKELVANE_OUTFILE=${as_user_installer} ${CMAKE_SOURCE_DIR}/packaging/kelvane.nsi)
endif()

# Made on every build: the files' dates follow the last commit.
add_custom_target(installer ALL
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/installer-payload.sh ${CMAKE_SOURCE_DIR}
          $<TARGET_FILE:kelvane> ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/licenses ${stage}
          $<TARGET_FILE:kelvane_setup>
  COMMAND ${MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DKELVANE_BUILD=${stage}/build.nsh
          ${CMAKE_SOURCE_DIR}/packaging/kelvane.nsi
  ${as_user}
  BYPRODUCTS ${KELVANE_INSTALLER} ${as_user_installer}
  COMMENT "Making the installer, kelvane-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_dependencies(installer kelvane kelvane_setup notices)
