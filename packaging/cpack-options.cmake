# Read by cpack each time it packages. Every file in the ZIP carries the date
# of the commit it was built from (a fixed one outside git), in UTC, so the
# same sources give the same ZIP to the byte.
execute_process(COMMAND git -C ${CPACK_KELVANE_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_status ERROR_QUIET)
if(NOT git_status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
  set(commit_time 946684800)  # 2000-01-01
endif()
set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
set(ENV{TZ} UTC)
