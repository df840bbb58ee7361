# The product information, read from the sources the program itself is built from, so the
# program, its package and its tests agree on every name. The program is named after the
# package: `dpkg -L <package>` and `which <package>` find the same thing.
function(agent_read_constant out file name)
  file(READ ${PROJECT_SOURCE_DIR}/${file} text)
  if(NOT text MATCHES "${name}(\\[\\])? = \"([^\"]*)\"")
    message(FATAL_ERROR "cannot find ${name} in ${file}")
  endif()
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
agent_read_constant(AGENT_PRODUCT_NAME config/configuration.hpp kProductName)
agent_read_constant(AGENT_PRODUCT_VERSION config/configuration.hpp kProductVersion)
agent_read_constant(AGENT_AUTHORS config/context.cpp kAuthors)
agent_read_constant(AGENT_PACKAGE_SUMMARY config/context.cpp kProductDescription)
agent_read_constant(AGENT_PACKAGE_NAME config/context.cpp kPackageName)
set(AGENT_PROGRAM_NAME ${AGENT_PACKAGE_NAME})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/config/configuration.hpp ${PROJECT_SOURCE_DIR}/config/context.cpp)
