# Install layout and the Debian package.
#
#   cmake --install build [--prefix DIR]   programs in sbin, manual pages in
#                                           sections 8 and 5, the sample
#                                           kn.conf and the package notes in
#                                           share/doc/kntabledef
#   cd build && cpack -G DEB                the .deb (scripts/package.sh)
#
# No live kn.conf is installed and no service is started: the administrator
# writes /etc/Tzo/Kinu/kn.conf from the sample.
include(GNUInstallDirs)

set(KN_PACKAGE_VERSION "1.0.0" CACHE STRING "Version of the installed package")
set(KN_PACKAGE_MAINTAINER "kntabledef developers <kntabledef@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
# Directories made by the install keep the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kntabledef knpasswd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Manual pages and the changelog are installed compressed, as man and the
# Debian tools expect; -n keeps the output free of time stamps.
find_program(KN_GZIP gzip REQUIRED)
set(KN_MAN_PAGES man/kntabledef.8 man/knpasswd.8 man/kn.conf.5)
set(KN_COMPRESSED_DOCS "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/packaging)
function(kn_compress source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${KN_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set(KN_COMPRESSED_DOCS ${KN_COMPRESSED_DOCS} ${output} PARENT_SCOPE)
endfunction()
foreach(page ${KN_MAN_PAGES})
  get_filename_component(page_name ${page} NAME)
  kn_compress(${CMAKE_SOURCE_DIR}/${page} ${CMAKE_BINARY_DIR}/man/${page_name}.gz)
endforeach()
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
kn_compress(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(kn_docs ALL DEPENDS ${KN_COMPRESSED_DOCS})

install(FILES ${CMAKE_BINARY_DIR}/man/kntabledef.8.gz ${CMAKE_BINARY_DIR}/man/knpasswd.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_BINARY_DIR}/man/kn.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES kn.conf.sample packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kntabledef)
set(CPACK_PACKAGE_VERSION ${KN_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${KN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the libraries the programs link; --backup runs
# the stock mariadb-dump.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mariadb-client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "schema manager of the render-farm supervisor's MySQL storage
kntabledef creates, upgrades, erases, resets and repairs the MySQL storage
of the render-farm supervisor, and makes sure its read-only account exists.
It reads its database settings from /etc/Tzo/Kinu/kn.conf; knpasswd
enciphers the database password for that file.")
include(CPack)
