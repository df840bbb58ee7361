# The Debian package (`make package`, or cpack in a build folder): the agent program, its
# desktop entry, its icon in the hicolor theme at the usual sizes, its AppStream entry, the
# install helper's polkit action, and the documents Debian expects. Included last by the root
# CMakeLists.txt, so every target is known here.
include(GNUInstallDirs)

# The maker's domain is the application identifier read backwards, without ".telemetry".
string(REPLACE "." ";" agent_domain_parts "${AGENT_APP_IDENTIFIER}")
list(POP_BACK agent_domain_parts)
list(REVERSE agent_domain_parts)
list(JOIN agent_domain_parts "." agent_domain)
set(AGENT_PACKAGE_CONTACT "releases@${agent_domain}" CACHE STRING
    "E-mail address of the package maintainer (the authors of the product information)")
set(AGENT_PACKAGE_MAINTAINER "${AGENT_AUTHORS} <${AGENT_PACKAGE_CONTACT}>")

# The package's version: a semantic version's pre-release follows "~", which dpkg orders before
# its release, as the agent's updater does (after "-" dpkg would read a Debian revision, ordered
# after the release). scripts/sign-release.sh refuses versions whose orders would differ.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" AGENT_PACKAGE_VERSION
                     "${AGENT_PRODUCT_VERSION}")
set(AGENT_PACKAGE_DESCRIPTION
    "A tray agent for sim-racing drivers that shows the Quarvel web application\nand gives it the native services a browser cannot offer: it watches the\niRacing telemetry folder, uploads telemetry files and switches on iRacing's\ntelemetry logging.")
string(REPLACE "\n" " " AGENT_PACKAGE_DESCRIPTION_TEXT "${AGENT_PACKAGE_DESCRIPTION}")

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

# The documents of every Debian package (a native one: its changelog is changelog.gz) and the
# AppStream entry with its release, dated by the last commit (source_date.cmake) so two builds
# of one commit give the same bytes. They are made on every build, as a commit changes the date
# without touching a file of the build.
find_program(AGENT_GZIP gzip REQUIRED)
file(WRITE ${agent_package_dir}/names.cmake
     "set(AGENT_PACKAGE_NAME [==[${AGENT_PACKAGE_NAME}]==])\n"
     "set(AGENT_PACKAGE_VERSION [==[${AGENT_PACKAGE_VERSION}]==])\n"
     "set(AGENT_AUTHORS [==[${AGENT_AUTHORS}]==])\n"
     "set(AGENT_PACKAGE_MAINTAINER [==[${AGENT_PACKAGE_MAINTAINER}]==])\n"
     "set(AGENT_APP_IDENTIFIER [==[${AGENT_APP_IDENTIFIER}]==])\n"
     "set(AGENT_APP_HOST [==[${AGENT_APP_HOST}]==])\n"
     "set(AGENT_PRODUCT_NAME [==[${AGENT_PRODUCT_NAME}]==])\n"
     "set(AGENT_PROGRAM_NAME [==[${AGENT_PROGRAM_NAME}]==])\n"
     "set(AGENT_PACKAGE_SUMMARY [==[${AGENT_PACKAGE_SUMMARY}]==])\n"
     "set(AGENT_PACKAGE_DESCRIPTION_TEXT [==[${AGENT_PACKAGE_DESCRIPTION_TEXT}]==])\n")
add_custom_target(agent_package_documents ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${agent_package_dir}
          -DNAMES=${agent_package_dir}/names.cmake -DGZIP=${AGENT_GZIP}
          -P ${PROJECT_SOURCE_DIR}/packaging/documents.cmake
  BYPRODUCTS ${agent_package_dir}/copyright ${agent_package_dir}/changelog
             ${agent_package_dir}/changelog.gz
             ${agent_package_dir}/${AGENT_APP_IDENTIFIER}.metainfo.xml
  COMMENT "Dating the package's changelog and copyright"
  VERBATIM)
# cpack takes the file times inside the .deb from SOURCE_DATE_EPOCH, found the same way.
file(WRITE ${agent_package_dir}/cpack_config.cmake
     "include([==[${PROJECT_SOURCE_DIR}/packaging/source_date.cmake]==])\n"
     "agent_source_date(agent_epoch [==[${PROJECT_SOURCE_DIR}]==])\n"
     "set(ENV{SOURCE_DATE_EPOCH} \${agent_epoch})\n")
set(CPACK_PROJECT_CONFIG_FILE ${agent_package_dir}/cpack_config.cmake)
set(agent_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${AGENT_PACKAGE_NAME})
install(FILES ${agent_package_dir}/copyright DESTINATION ${agent_doc_dir})
install(FILES ${agent_package_dir}/changelog.gz DESTINATION ${agent_doc_dir}
        RENAME changelog.gz)
install(FILES ${agent_package_dir}/${AGENT_APP_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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
  # The updater's install helper, at the path the program runs it from, and the polkit action
  # that gives pkexec's prompt for it the product's own message.
  install(TARGETS agent_install_update RUNTIME DESTINATION ${AGENT_INSTALL_HELPER_DIR})
  set(agent_polkit_action ${AGENT_APP_IDENTIFIER}.install-update)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/install-update.policy.in
                 ${agent_package_dir}/${agent_polkit_action}.policy @ONLY)
  install(FILES ${agent_package_dir}/${agent_polkit_action}.policy
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
  # Stripped as Debian strips programs: besides the symbols (CPACK_STRIP_FILES), the compiler
  # version notes of .comment and .note serve nobody at run time.
  foreach(agent_stripped ${CMAKE_INSTALL_BINDIR}/${AGENT_PROGRAM_NAME}
                         ${AGENT_INSTALL_HELPER_DIR}/install-update)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                    --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${agent_stripped}\"
                    COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
  install(FILES ${agent_package_dir}/${AGENT_PROGRAM_NAME}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${AGENT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${AGENT_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR ${AGENT_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${AGENT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${AGENT_PACKAGE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION "${AGENT_PACKAGE_DESCRIPTION}")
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
