# Run by cpack once the ZIP is written: SHA256SUMS beside it, in sha256sum's
# format, for the ZIP and for kelvane.exe as the ZIP holds it (the path it
# has once the ZIP is unpacked beside SHA256SUMS).
# cpack runs this before it moves the ZIP to CPACK_PACKAGE_DIRECTORY.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  get_filename_component(top ${package} NAME_WLE)
  set(unpacked ${CPACK_TOPLEVEL_DIRECTORY}/checksums)
  file(REMOVE_RECURSE ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${unpacked} PATTERNS ${top}/kelvane.exe)
  file(SHA256 ${package} package_sum)
  file(SHA256 ${unpacked}/${top}/kelvane.exe exe_sum)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${package_sum}  ${name}\n${exe_sum}  ${top}/kelvane.exe\n")
  file(REMOVE_RECURSE ${unpacked})
endforeach()
