# Build settings of the application context and the generated window icon. Included by
# config/CMakeLists.txt.

set(AGENT_APP_HOST "app.quarvel.example" CACHE STRING
    "Host (optionally host:port) of the remote web application; the page permissions admit its https pages")
set(AGENT_RELEASE_HOST "releases.quarvel.example" CACHE STRING
    "Host (optionally host:port) of the release server that serves the update manifest")
set(AGENT_APP_IDENTIFIER "example.quarvel.telemetry" CACHE STRING
    "Application identifier: the maker's domain in reverse order followed by .telemetry")
# Only the public half is in the repository; the release signing key is kept elsewhere.
set(AGENT_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjQxOTM2M0I1QjRFN0QwMgpSV1FDZlU1Yk96WVpaUFEzS2duN1JpOVJraG9VeFZpOGdqdzdjTG9FM1g0aEU3dFVHd2p4cHY1Qgo="
    CACHE STRING "Updater public key: base64 of the whole minisign public key file (152 characters)")
# The updater's privileged install helper, where the package puts it (the package installs
# under /usr, whatever this build's own install prefix).
set(AGENT_INSTALL_HELPER_DIR libexec/qvl-telemetry-agent CACHE INTERNAL "")
set(AGENT_INSTALL_HELPER /usr/${AGENT_INSTALL_HELPER_DIR}/install-update CACHE INTERNAL "")

# The values end up in C++ string literals and URLs: refuse anything that could break either.
foreach(host_var AGENT_APP_HOST AGENT_RELEASE_HOST)
  if(NOT "${${host_var}}" MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${host_var} must be a host name, optionally with :port (got '${${host_var}}')")
  endif()
endforeach()
if(NOT AGENT_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "AGENT_APP_IDENTIFIER must be dot-separated names (got '${AGENT_APP_IDENTIFIER}')")
endif()
string(LENGTH "${AGENT_UPDATER_PUBKEY}" agent_pubkey_length)
if(NOT agent_pubkey_length EQUAL 152 OR NOT AGENT_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "AGENT_UPDATER_PUBKEY must be 152 characters of base64 (the minisign public key file)")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/config/build_settings.hpp @ONLY)

# The icon picture's reader, shared with the package icon tool (packaging/packaging.cmake).
add_library(agent_icon_picture STATIC ${PROJECT_SOURCE_DIR}/icons/icon_picture.cpp)
target_include_directories(agent_icon_picture PUBLIC ${PROJECT_SOURCE_DIR})

# One picture, two products: the packaged icon and the window icon's pixels.
add_executable(agent_make_icon ${PROJECT_SOURCE_DIR}/icons/make_icon.cpp)
target_link_libraries(agent_make_icon PRIVATE agent_icon_picture)
set(AGENT_ICON_PICTURE ${PROJECT_SOURCE_DIR}/icons/icon.txt)
set(AGENT_ICON_ICO ${PROJECT_BINARY_DIR}/icons/icon.ico)
set(agent_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/window_icon_pixels.cpp)
add_custom_command(
  OUTPUT ${AGENT_ICON_ICO} ${agent_icon_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons
  COMMAND agent_make_icon ${AGENT_ICON_PICTURE} ${AGENT_ICON_ICO} ${agent_icon_cpp}
  DEPENDS agent_make_icon ${AGENT_ICON_PICTURE}
  COMMENT "Generating icons/icon.ico and the window icon pixels"
  VERBATIM)
target_sources(agent_config PRIVATE ${agent_icon_cpp})
set_property(GLOBAL PROPERTY AGENT_ICON_ICO ${AGENT_ICON_ICO})
