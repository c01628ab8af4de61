# Run by cpack once the ZIP is written: SHA256SUMS beside it, in sha256sum's
# format, for the ZIP alone (what is published beside it); kelvane.exe's own
# sum is in the ZIP (packaging/exe-sum.cmake).
# cpack runs this before it moves the ZIP to CPACK_PACKAGE_DIRECTORY.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} package_sum)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${package_sum}  ${name}\n")
endforeach()
