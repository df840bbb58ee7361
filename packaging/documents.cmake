# Makes the package's copyright and changelog.gz with the package's date; run at build time:
#   cmake -DSOURCE_DIR=<tree> -DOUT_DIR=<folder> -DNAMES=<names.cmake> -DGZIP=<gzip> -P documents.cmake
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
include(${NAMES})
agent_source_date(epoch ${SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # string(TIMESTAMP) reads it
string(TIMESTAMP AGENT_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP AGENT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# configure_file leaves an unchanged file alone, so the changelog is compressed only anew.
configure_file(${SOURCE_DIR}/packaging/copyright.in ${OUT_DIR}/copyright @ONLY)
configure_file(${SOURCE_DIR}/packaging/changelog.in ${OUT_DIR}/changelog @ONLY)
if(NOT EXISTS ${OUT_DIR}/changelog.gz OR ${OUT_DIR}/changelog IS_NEWER_THAN ${OUT_DIR}/changelog.gz)
  execute_process(COMMAND ${GZIP} -9nc ${OUT_DIR}/changelog OUTPUT_FILE ${OUT_DIR}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
