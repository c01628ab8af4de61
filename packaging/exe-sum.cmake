# kelvane.exe's own SHA-256, in sha256sum's format with the bare name, for the
# ZIP's folder beside it: the sum to check once the ZIP is unpacked.
#   cmake -DEXE=path/to/kelvane.exe -DOUT=path/to/SHA256SUMS -P exe-sum.cmake
file(SHA256 ${EXE} sum)
file(WRITE ${OUT} "${sum}  kelvane.exe\n")
