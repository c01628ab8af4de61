# Run by cpack once the ZIP is written: SHA256SUMS beside it, in sha256sum's
# format, for what is published: the ZIP and the installer, which the build
# made before (packaging/installer.cmake). kelvane.exe's own sum is in the
# ZIP (packaging/exe-sum.cmake).
# cpack runs this before it moves the ZIP to CPACK_PACKAGE_DIRECTORY.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} package_sum)
  string(APPEND sums "${package_sum}  ${name}\n")
endforeach()
set(installer ${CPACK_PACKAGE_DIRECTORY}/kelvane-${CPACK_PACKAGE_VERSION}-setup.exe)
if(EXISTS ${installer})
  file(SHA256 ${installer} installer_sum)
  string(APPEND sums "${installer_sum}  kelvane-${CPACK_PACKAGE_VERSION}-setup.exe\n")
endif()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
