# Debian packages made by CPack from the install rules (cmake/Install.cmake):
#   quillomat_<version>_<arch>.deb          the desktop program and the brand launchers
#   quillomat-service_<version>_<arch>.deb  the submission service and its systemd unit
# Build them from a Release build configured with -DCMAKE_INSTALL_PREFIX=/usr:
#   cpack --config build/CPackConfig.cmake   (scripts/ci-package.sh does it all)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillomat")
set(CPACK_PACKAGE_VENDOR "The Quillomat authors")
set(CPACK_PACKAGE_CONTACT "The Quillomat authors <packages@quillomat.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quillomat.example/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client)
if(QUILLOMAT_BUILD_SERVICE)
  list(APPEND CPACK_COMPONENTS_ALL service)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE "quillomat")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME "quillomat")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION "web")
# Qt loads its window system plugin at run time; the shared-library scan cannot see it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-dejavu-core, xdg-utils")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "search engine submission tool\n"
    "Quillomat tells up to forty search engines and directories about a web\n"
    "site in one go, through a submission service, and shows engine by engine\n"
    "what happened in a report that opens in the web browser. The package also\n"
    "holds quillomat-submit, the same submission from the command line for\n"
    "cron jobs and deploy pipelines, and the two brandings of the Tellwave\n"
    "launcher.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME "quillomat-service")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION "net")
# The submission record is kept through Qt's SQLite driver, a plugin.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# The postinst makes the socket's group (quillomat-proxy).
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/service-deb/postinst)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "submission service for the Quillomat client\n"
    "The service answers the Quillomat desktop client: it hands out the list of\n"
    "engines and sends each submitted site through every ticked engine's own\n"
    "channel (IndexNow, XML-RPC ping, WebSub, a GET address), then answers with\n"
    "each engine's outcome. It runs as a hardened systemd service with its\n"
    "record in its state folder.")

include(CPack)
