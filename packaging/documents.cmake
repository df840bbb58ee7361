# Makes the package's copyright, changelog.gz and AppStream entry with the package's date; run
# at build time:
#   cmake -DSOURCE_DIR=<tree> -DOUT_DIR=<folder> -DNAMES=<names.cmake> -DGZIP=<gzip> -P documents.cmake
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
include(${NAMES})
agent_source_date(epoch ${SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # string(TIMESTAMP) reads it
string(TIMESTAMP AGENT_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP AGENT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP AGENT_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${SOURCE_DIR}/packaging/copyright.in ${OUT_DIR}/copyright @ONLY)
configure_file(${SOURCE_DIR}/packaging/metainfo.xml.in
               ${OUT_DIR}/${AGENT_APP_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${SOURCE_DIR}/packaging/changelog.in ${OUT_DIR}/changelog @ONLY)
# Compressed on every run and kept by its bytes, not by file times: those of a build folder
# say nothing of which commit's date the changelog holds.
execute_process(COMMAND ${GZIP} -9nc ${OUT_DIR}/changelog OUTPUT_FILE ${OUT_DIR}/changelog.gz.new
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${OUT_DIR}/changelog.gz.new ${OUT_DIR}/changelog.gz ONLY_IF_DIFFERENT)
file(REMOVE ${OUT_DIR}/changelog.gz.new)
