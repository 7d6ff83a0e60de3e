# Runs at install time, after CMAKE_INSTALL_PREFIX is final. As GNUInstallDirs
# does for SYSCONFDIR: the prefix /usr keeps its configuration in /etc, any
# other prefix in <prefix>/etc. file(INSTALL) adds DESTDIR itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(config_dir /etc/kavrix)
else()
  set(config_dir ${CMAKE_INSTALL_PREFIX}/etc/kavrix)
endif()
file(INSTALL ${KAVRIX_DEFAULT_CONFIG} DESTINATION ${config_dir} RENAME default.json)

# The unit names the server and the config folder of this very prefix.
set(KAVRIX_SERVER ${CMAKE_INSTALL_PREFIX}/${KAVRIX_BINDIR}/KavrixServer)
set(KAVRIX_CONFIG_DIR ${config_dir})
set(KAVRIX_SHARE ${CMAKE_INSTALL_PREFIX}/${KAVRIX_DATADIR}/kavrix)
set(KAVRIX_DOC ${CMAKE_INSTALL_PREFIX}/${KAVRIX_DOCDIR})
configure_file(${KAVRIX_UNIT_TEMPLATE} ${KAVRIX_UNIT_STAGING}/kavrix@.service @ONLY)
file(INSTALL ${KAVRIX_UNIT_STAGING}/kavrix@.service DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
