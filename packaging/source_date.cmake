# The one date of a package: SOURCE_DATE_EPOCH when set, else the time of the last commit of
# the source tree, else (no git) now. Read when the package's documents are made and again when
# cpack writes the .deb, so both follow the last commit without a new configure.
function(agent_source_date out source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    find_program(agent_git git)
    if(agent_git)
      execute_process(COMMAND ${agent_git} -C ${source_dir} log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP epoch "%s" UTC)
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
