# Where an installed service keeps its files, and the Debian package built from the
# same rules (cpack -G DEB, through scripts/build-package). Included after every
# target is defined, so it can name them all.
include(GNUInstallDirs)

# Fixed places: the server reads /etc/Pyxserver whatever the prefix, and Debian keeps
# its units in /lib/systemd/system.
set(PYX_CONFIG_DIR /etc/Pyxserver)
set(PYX_UNIT_DIR /lib/systemd/system)
# Below the prefix, relative, so that cmake --install --prefix and CPack both decide.
set(PYX_HELPER_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/Pyxserver)
set(PYX_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/Pyxserver)
set(PYX_MAN8_SUBDIR ${CMAKE_INSTALL_MANDIR}/man8)
set(PYX_DOC_SUBDIR ${CMAKE_INSTALL_DATADIR}/doc/pyxserver)
set(PYX_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(PYX_STAGE ${CMAKE_BINARY_DIR}/packaging)

# The daemon and its two other names, links beside it in sbin: they are tools of the
# administrator. (Pyxclient, the users' client, has its install rules in client/.)
install(TARGETS Pyxserver RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(PROGRAMS $<TARGET_FILE_DIR:Pyxserver>/Pyxpasswd $<TARGET_FILE_DIR:Pyxserver>/Pyxuseradd
        DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The helpers are started by the server only, so they live outside PATH. The package
# makes them set-user-id root for the server's group (dpkg-statoverride); a plain
# install does so with -DPYX_HELPER_GROUP=<group>, or helpers/install-setuid.sh later.
install(TARGETS PyxrootGate Pyxverify setScheduler RUNTIME DESTINATION ${PYX_HELPER_SUBDIR})
# The maintainer scripts' tool for the server's set-user-id copies of cdrecord, cdrdao
# and mkisofs (in /var/lib/Pyxserver/bin); shipped so that a test can run it on a
# throw-away tree.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/copy-tools DESTINATION ${PYX_HELPER_SUBDIR})
set(PYX_HELPER_GROUP "" CACHE STRING "Group that may run the set-user-id helpers (empty: leave them 755)")
if(PYX_HELPER_GROUP)
  install(CODE "execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/helpers/install-setuid.sh\" \"${PYX_HELPER_GROUP}\"
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PYX_HELPER_SUBDIR}\" RESULT_VARIABLE status)
                if(NOT status EQUAL 0)
                  message(FATAL_ERROR \"install-setuid.sh failed\")
                endif()")
endif()

# The pages, templates and translation tables, once the top-level folder http/ is there.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/http/ DESTINATION ${PYX_DATA_SUBDIR}/http OPTIONAL
        PATTERN CMakeLists.txt EXCLUDE PATTERN README.md EXCLUDE)

# The configuration and the unit name installed paths, so they are written at install
# time, when the prefix is known (CPack gives /usr).
install(CODE "
  set(PYX_HELPER_DIR \"\${CMAKE_INSTALL_PREFIX}/${PYX_HELPER_SUBDIR}\")
  set(PYX_DATA_DIR \"\${CMAKE_INSTALL_PREFIX}/${PYX_DATA_SUBDIR}\")
  set(PYX_SBIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${PYX_PACKAGING}/config.in\" \"${PYX_STAGE}/config\" @ONLY)
  configure_file(\"${PYX_PACKAGING}/pyxserver.service.in\" \"${PYX_STAGE}/pyxserver.service\" @ONLY)")
install(FILES ${PYX_STAGE}/config ${PYX_PACKAGING}/config-root ${PYX_PACKAGING}/greeting
              ${PYX_PACKAGING}/waitForCD
        DESTINATION ${PYX_CONFIG_DIR})
install(FILES ${PYX_STAGE}/pyxserver.service DESTINATION ${PYX_UNIT_DIR})

# Manual pages as they are; the package compresses them (cmake/CompressManPages.cmake).
install(FILES ${PYX_PACKAGING}/man/Pyxserver.8 ${PYX_PACKAGING}/man/Pyxpasswd.8 ${PYX_STAGE}/Pyxuseradd.8
        DESTINATION ${PYX_MAN8_SUBDIR})
file(MAKE_DIRECTORY ${PYX_STAGE})
file(CREATE_LINK Pyxpasswd.8 ${PYX_STAGE}/Pyxuseradd.8 SYMBOLIC)
# The changelog, compressed as Debian keeps it.
add_custom_command(OUTPUT ${PYX_STAGE}/changelog.Debian.gz
  COMMAND gzip -9n -c ${PYX_PACKAGING}/debian/changelog > ${PYX_STAGE}/changelog.Debian.gz
  DEPENDS ${PYX_PACKAGING}/debian/changelog VERBATIM)
add_custom_target(pyx_packaging_files ALL DEPENDS ${PYX_STAGE}/changelog.Debian.gz)
install(FILES ${PYX_STAGE}/changelog.Debian.gz ${PYX_PACKAGING}/debian/copyright DESTINATION ${PYX_DOC_SUBDIR})

# The Debian package. Maintainer scripts are written for the package's own prefix.
set(PYX_PACKAGE_PREFIX /usr)
set(PYX_HELPER_DIR ${PYX_PACKAGE_PREFIX}/${PYX_HELPER_SUBDIR})
configure_file(${PYX_PACKAGING}/debian/postinst.in ${PYX_STAGE}/control/postinst @ONLY)
configure_file(${PYX_PACKAGING}/debian/postrm.in ${PYX_STAGE}/control/postrm @ONLY)
configure_file(${PYX_PACKAGING}/debian/prerm.in ${PYX_STAGE}/control/prerm @ONLY)
# wodim, cdrdao and genisoimage: the copies follow each new program.
configure_file(${PYX_PACKAGING}/debian/triggers ${PYX_STAGE}/control/triggers COPYONLY)
file(WRITE ${PYX_STAGE}/control/conffiles
  "${PYX_CONFIG_DIR}/config\n${PYX_CONFIG_DIR}/config-root\n${PYX_CONFIG_DIR}/greeting\n${PYX_CONFIG_DIR}/waitForCD\n")

set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${PYX_PACKAGE_PREFIX})
# With DESTDIR, CPack installs below this prefix, whatever the build was configured with.
set(CPACK_INSTALL_PREFIX ${PYX_PACKAGE_PREFIX})
set(CPACK_PACKAGE_NAME pyxserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pyxserver engineers <pyxserver@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network service for CD and DVD writers")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pyxserver turns a machine with CD and DVD writers into a shared writing
service on the network. Clients upload the files or audio tracks of a project
over TCP and ask for it to be written; the server queues the job for a free
writer, builds the image with genisoimage, writes it with wodim or growisofs,
verifies and ejects it. The same port serves a web interface with the status
and configuration pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adduser, wodim, genisoimage, growisofs, dvd+rw-tools, cdrdao, sox, libsox-fmt-mp3, mpg123, vorbis-tools")
# Error mails need a mail program and a mail transfer agent: a suggestion only, so
# that installing the service does not pull in a mail server.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bsd-mailx | mailx")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PYX_STAGE}/control/postinst ${PYX_STAGE}/control/prerm ${PYX_STAGE}/control/postrm ${PYX_STAGE}/control/conffiles
  ${PYX_STAGE}/control/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
include(CPack)
