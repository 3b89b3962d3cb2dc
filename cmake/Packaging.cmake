# Installation and the Debian package: the client with its menu entry and icon, and
# natterly-server with its system service. `cmake --install` and `cpack -G DEB`.
include(GNUInstallDirs)

set(NATTERLY_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the natterly-server unit goes, relative to the install prefix")

if(TARGET natterly)
  install(TARGETS natterly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/natterly.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 64 128)
    install(FILES ${CMAKE_SOURCE_DIR}/assets/natterly-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME natterly.png)
  endforeach()
endif()

install(TARGETS natterly-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit names the server by its full path, which is known only at install time:
# cpack installs under /usr whatever prefix the build was configured with.
install(CODE "
  set(NATTERLY_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/natterly-server.service.in\" unit)
  string(CONFIGURE \"\${unit}\" unit @ONLY)
  set(dest \"\${CMAKE_INSTALL_PREFIX}/${NATTERLY_SYSTEMD_UNIT_DIR}/natterly-server.service\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${dest}\")
  file(WRITE \"\$ENV{DESTDIR}\${dest}\" \"\${unit}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dest}\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME natterly)
set(CPACK_PACKAGE_VENDOR "Natterly")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chat rooms for programmers: the Natterly client and server")
set(CPACK_PACKAGE_DESCRIPTION
    "Natterly is a chat-room client: members sign in to a chat server, talk in general\n\
and topic rooms, attach program code to their lines and send each other files.\n\
This package holds the client (natterly) and the chat server (natterly-server)\n\
with a systemd unit that is installed but not enabled.")
set(CPACK_PACKAGE_CONTACT "Natterly developers <dev@natterly.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the Qt platform plugins are loaded at run time,
# so nothing would name them, and without them the client cannot open a window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap (libcap2-bin) lets postinst give the client the one capability that file transfer
# on port 80 needs.
# highlight.js colours attached code; it is loaded from its Debian folder at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, qt6-qpa-plugins, libcap2-bin, libjs-highlight.js, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
