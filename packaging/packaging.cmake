# The Debian package (`make package`, or cpack in a build folder): the agent program, its
# desktop entry, its icon in the hicolor theme at the usual sizes, and the documents Debian
# expects. Included last by the root CMakeLists.txt, so every target is known here.
include(GNUInstallDirs)

# The product information, read from the sources the program itself is built from.
function(agent_read_constant out file name)
  file(READ ${PROJECT_SOURCE_DIR}/${file} text)
  if(NOT text MATCHES "${name}(\\[\\])? = \"([^\"]*)\"")
    message(FATAL_ERROR "packaging: cannot find ${name} in ${file}")
  endif()
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
agent_read_constant(AGENT_PRODUCT_NAME config/agent_config.hpp kProductName)
agent_read_constant(AGENT_PRODUCT_VERSION config/agent_config.hpp kProductVersion)
agent_read_constant(AGENT_AUTHORS config/app_context.cpp kAuthors)
agent_read_constant(AGENT_PACKAGE_SUMMARY config/app_context.cpp kProductDescription)
agent_read_constant(AGENT_PACKAGE_NAME config/app_context.cpp kPackageName)

# The maker's domain is the application identifier read backwards, without ".telemetry".
string(REPLACE "." ";" agent_domain_parts "${AGENT_APP_IDENTIFIER}")
list(POP_BACK agent_domain_parts)
list(REVERSE agent_domain_parts)
list(JOIN agent_domain_parts "." agent_domain)
set(AGENT_PACKAGE_CONTACT "releases@${agent_domain}" CACHE STRING
    "E-mail address of the package maintainer (the authors of the product information)")
set(AGENT_PACKAGE_MAINTAINER "${AGENT_AUTHORS} <${AGENT_PACKAGE_CONTACT}>")

set(AGENT_PROGRAM_NAME quarvel-telemetry-agent)
set(AGENT_ICON_SIZES 16 32 48 64 128 256)
set(agent_package_dir ${PROJECT_BINARY_DIR}/packaging)

# Icons: PNG renderings of the same picture as the window icon.
find_package(PNG REQUIRED)
add_executable(agent_make_png_icons ${PROJECT_SOURCE_DIR}/packaging/make_png_icons.cpp)
target_link_libraries(agent_make_png_icons PRIVATE agent_icon_picture PNG::PNG)
set(agent_icon_pngs)
foreach(size IN LISTS AGENT_ICON_SIZES)
  list(APPEND agent_icon_pngs ${agent_package_dir}/icons/${size}x${size}/apps/${AGENT_PROGRAM_NAME}.png)
endforeach()
add_custom_command(
  OUTPUT ${agent_icon_pngs}
  COMMAND agent_make_png_icons ${PROJECT_SOURCE_DIR}/icons/icon.txt ${agent_package_dir}/icons
          ${AGENT_PROGRAM_NAME} ${AGENT_ICON_SIZES}
  DEPENDS agent_make_png_icons ${PROJECT_SOURCE_DIR}/icons/icon.txt
  COMMENT "Rendering the package icons"
  VERBATIM)
add_custom_target(agent_package_icons ALL DEPENDS ${agent_icon_pngs})
foreach(size IN LISTS AGENT_ICON_SIZES)
  install(FILES ${agent_package_dir}/icons/${size}x${size}/apps/${AGENT_PROGRAM_NAME}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/agent.desktop.in
               ${agent_package_dir}/${AGENT_APP_IDENTIFIER}.desktop @ONLY)
install(FILES ${agent_package_dir}/${AGENT_APP_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The documents of every Debian package (a native one: its changelog is changelog.gz); the
# dates honour SOURCE_DATE_EPOCH.
string(TIMESTAMP AGENT_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP AGENT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${agent_package_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${agent_package_dir}/changelog @ONLY)
find_program(AGENT_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${agent_package_dir}/changelog.gz
  COMMAND ${AGENT_GZIP} -9nc ${agent_package_dir}/changelog > ${agent_package_dir}/changelog.gz
  DEPENDS ${agent_package_dir}/changelog
  VERBATIM)
add_custom_target(agent_package_changelog ALL DEPENDS ${agent_package_dir}/changelog.gz)
set(agent_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${AGENT_PACKAGE_NAME})
install(FILES ${agent_package_dir}/copyright DESTINATION ${agent_doc_dir})
install(FILES ${agent_package_dir}/changelog.gz DESTINATION ${agent_doc_dir}
        RENAME changelog.gz)

# The program and its manual page, once the program's target exists.
string(TOUPPER ${AGENT_PROGRAM_NAME} AGENT_PROGRAM_NAME_UPPER)
configure_file(${PROJECT_SOURCE_DIR}/packaging/program.1.in
               ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1 @ONLY)
add_custom_command(
  OUTPUT ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1.gz
  COMMAND ${AGENT_GZIP} -9nc ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1 >
          ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1.gz
  DEPENDS ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1
  VERBATIM)
add_custom_target(agent_package_manual ALL DEPENDS ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1.gz)
if(TARGET ${AGENT_PROGRAM_NAME})
  install(TARGETS ${AGENT_PROGRAM_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The updater's install helper, at the path the program runs it from.
  install(TARGETS agent_install_update RUNTIME DESTINATION ${AGENT_INSTALL_HELPER_DIR})
  install(FILES ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${AGENT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${AGENT_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR ${AGENT_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${AGENT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${AGENT_PACKAGE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "A tray agent for sim-racing drivers that shows the Quarvel web application\nand gives it the native services a browser cannot offer: it watches the\niRacing telemetry folder, uploads telemetry files and switches on iRacing's\ntelemetry logging.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${AGENT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${AGENT_APP_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The updater checks its manifest against the system's CA store and installs through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
