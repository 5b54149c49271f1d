# Where `cmake --install` puts things (GNU layout), and the Debian packages
# made from that by CPack: "quillomat" (the desktop program and the brand
# launchers) and "quillomat-service" (the submission service).
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QUILLOMAT_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of the service's systemd unit, under the installation prefix")
set(QUILLOMAT_SERVICE_CONFIG "/etc/quillomat/quillomat-service.conf" CACHE STRING
    "Configuration file the service's systemd unit names")
set(QUILLOMAT_SERVICE_SECRET_FILE "/etc/quillomat/quillomat-service.secret" CACHE STRING
    "File the service's systemd unit hands over as the credential \"secret\"")

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_app_id example.quillomat.Quillomat)

# The desktop program and its command-line submitter.
install(TARGETS quillomat quillomat-submit tellwave-partner tellwave-sponsor
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/assets/ReportTemplate.htm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quillomat COMPONENT client)
install(FILES ${_packaging}/${_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
configure_file(${_packaging}/${_app_id}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${_app_id}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
foreach(size 48x48 256x256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${size}/apps/quillomat.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT client)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/scalable/apps/quillomat.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)

# Each package carries its copyright file and changelog (compressed without a
# time stamp, as Debian wants it) in its own documentation folder.
# The manual pages go the same way; tellwave-sponsor shares the launchers' page.
find_program(QUILLOMAT_GZIP gzip)
set(_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set(_man_dir ${PROJECT_BINARY_DIR}/packaging/man)
set(_man_pages quillomat quillomat-submit tellwave-partner tellwave-sponsor quillomat-service)
if(QUILLOMAT_GZIP)
  set(_compressed ${_changelog_gz})
  add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND ${QUILLOMAT_GZIP} -9nc ${_packaging}/changelog > ${_changelog_gz}
    DEPENDS ${_packaging}/changelog
    COMMENT "Compressing the package changelog"
    VERBATIM)
  foreach(page ${_man_pages})
    set(source ${_packaging}/man/${page}.1)
    if(page STREQUAL "tellwave-sponsor")
      set(source ${_packaging}/man/tellwave-partner.1)
    endif()
    add_custom_command(OUTPUT ${_man_dir}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
      COMMAND ${QUILLOMAT_GZIP} -9nc ${source} > ${_man_dir}/${page}.1.gz
      DEPENDS ${source}
      VERBATIM)
    list(APPEND _compressed ${_man_dir}/${page}.1.gz)
  endforeach()
  add_custom_target(quillomat_docs ALL DEPENDS ${_compressed})
  install(FILES ${_man_dir}/quillomat.1.gz ${_man_dir}/quillomat-submit.1.gz ${_man_dir}/tellwave-partner.1.gz ${_man_dir}/tellwave-sponsor.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
endif()
file(STRINGS ${_packaging}/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "\\(${PROJECT_VERSION}\\)")
  message(WARNING "packaging/changelog does not start with version ${PROJECT_VERSION}: ${_changelog_head}")
endif()

function(quillomat_install_package_docs component package)
  install(FILES ${_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  if(QUILLOMAT_GZIP)
    install(FILES ${_changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endif()
endfunction()
quillomat_install_package_docs(client quillomat)

# The submission service.
if(QUILLOMAT_BUILD_SERVICE)
  install(TARGETS quillomat-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
  set(QUILLOMAT_SERVICE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quillomat-service)
  set(QUILLOMAT_SERVICE_EXAMPLE ${CMAKE_INSTALL_FULL_DATADIR}/doc/quillomat-service/examples/quillomat-service.conf)
  set(QUILLOMAT_SERVICE_DOC ${CMAKE_INSTALL_FULL_DATADIR}/doc/quillomat-service/README.md)
  configure_file(${_packaging}/quillomat-service.service.in
                 ${PROJECT_BINARY_DIR}/packaging/quillomat-service.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/quillomat-service.service
                ${_packaging}/quillomat-service.socket
          DESTINATION ${QUILLOMAT_SYSTEMD_UNIT_DIR} COMPONENT service)
  # The group of the service's socket, made at installation (the package's postinst).
  install(FILES ${_packaging}/quillomat-service.sysusers DESTINATION lib/sysusers.d
          RENAME quillomat-service.conf COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/service/sample.conf
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillomat-service/examples
          RENAME quillomat-service.conf COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/service/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillomat-service COMPONENT service)
  if(QUILLOMAT_GZIP)
    install(FILES ${_man_dir}/quillomat-service.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service)
  endif()
  quillomat_install_package_docs(service quillomat-service)
endif()
